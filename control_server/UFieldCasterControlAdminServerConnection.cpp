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
        HandleLogin(login->CNOnce, login->Auth, login->Version, login->Loaded);
        return;
    }
    // The configuration answer carries the password and the commands change what phones are sent to:
    // nothing of it is for a client that has not proven it knows the password.
    if (!LoggedIn) return;
    const auto reply = [this](TCommCommand& answer) { Reply(answer); };
    if (FContext.Config && FContext.Config->ProcessCommCommand(Command, reply)) return;
    if (FContext.Locations) FContext.Locations->ProcessCommCommand(reply, Command);
}

bool TFieldCasterControlAdminServerConnection::AdminPassword(String& Password) const
{
    // A stored password that could not be read checks no login: its default, empty, would let loopback in.
    return FContext.Config && FContext.Config->LoginPassword(Password);
}

} // namespace fc
