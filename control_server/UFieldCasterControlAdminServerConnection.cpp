#include "UFieldCasterControlAdminServerConnection.h"

#include "UFuncoes.h"
#include "UVersion.h"

namespace fc {

TFieldCasterControlAdminServerConnection::TFieldCasterControlAdminServerConnection(
    TCustomTervalonProtocolServerClientSocket* ClientSocket, const TFieldCasterControlAdminContext& Context)
    : TAdminServerConnection(ClientSocket), FContext(Context)
{
}

void TFieldCasterControlAdminServerConnection::SendLoginRequired()
{
    TCommCommandFCCSLoginRequired request(NOnce, GetProductVersionString());
    SendCommCommand(request);
}

void TFieldCasterControlAdminServerConnection::SendLoginResponse()
{
    TCommCommandFCCSLoginResponse response(LoggedIn);
    SendCommCommand(response);
}

bool TFieldCasterControlAdminServerConnection::AcceptsBeforeLogin(const String& Command) const
{
    return IsLoginOrPong<TCommCommandFCCSLogin, TCommCommandFCCSPong>(Command);
}

void TFieldCasterControlAdminServerConnection::ProcessCommCommand(TCommCommand& Command)
{
    if (dynamic_cast<TCommCommandFCCSPong*>(&Command)) {
        HandlePong();
        return;
    }
    if (auto* login = dynamic_cast<TCommCommandFCCSLogin*>(&Command)) {
        HandleLogin(*login);
        return;
    }
    // The configuration answer carries the password and the commands change what phones are sent to:
    // nothing of it is for a client that has not proven it knows the password.
    if (!LoggedIn) return;
    const auto reply = [this](TCommCommand& answer) { Reply(answer); };
    if (FContext.Config && FContext.Config->ProcessCommCommand(Command, reply)) return;
    if (FContext.Locations) FContext.Locations->ProcessCommCommand(reply, Command);
}

void TFieldCasterControlAdminServerConnection::HandleLogin(const TCommCommandFCCSLogin& Login)
{
    if (Login.Loaded && FContext.Config) {
        CheckLogin(Login.CNOnce, Login.Auth, Login.Version, FContext.Config->AdminPassword());
        return;
    }
    // Without readable parameters or a password to check against, the login is refused like a wrong digest.
    RefuseLogin();
}

} // namespace fc
