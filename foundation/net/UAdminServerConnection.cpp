#include "UAdminServerConnection.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UVersion.h"

#include <atomic>

namespace fc {

namespace {

std::atomic<int32_t> LoginAnswerDelayMs{AdminLoginAnswerDelayMs};

} // namespace

TAdminServerConnection::TAdminServerConnection(TCustomTervalonProtocolServerClientSocket* ClientSocket)
    : TCustomTervalonProtocolServerClientConnection(ClientSocket),
      LastActivity(TickCount()),
      NOnce(CreateRandomToken()),
      LoginTimer(CreateSharedTimer())
{
    LoginTimer->SetInterval(LoginAnswerDelayMs.load());
    LoginTimer->SetOnTimer([this](TSharedTimer&) { LoginTimerFired(); });
}

TAdminServerConnection::~TAdminServerConnection()
{
    ReleaseSharedTimer(LoginTimer);
}

void TAdminServerConnection::AfterConstruction()
{
    SendLoginRequired();
}

uint32_t TAdminServerConnection::GetIdleTime() const
{
    return TickElapsed(LastActivity);
}

bool TAdminServerConnection::AcceptsFrame(const String& Command) const
{
    return LoggedIn || AcceptsBeforeLogin(Command);
}

bool TAdminServerConnection::AwaitingLogin() const
{
    return !LoggedIn;
}

bool TAdminServerConnection::AcceptsBeforeLogin(const String& Command) const
{
    (void)Command;
    return true;
}

void TAdminServerConnection::HandlePong()
{
    LastActivity = TickCount();
}

void TAdminServerConnection::CheckLogin(const String& CNOnce, const String& Auth, const String& Version,
                                        const String& Password)
{
    if (!SameTextAZ(Version, GetProductVersionString())) {
        Close();
        return;
    }
    const String expected = TCrypt::Hash("admin:" + Password + ":" + TCrypt::Hash(NOnce + CNOnce));
    LoggedIn = !expected.empty() && Auth == expected;
    if (!LoggedIn) {
        RefuseLogin();
        return;
    }
    LoginTimer->Stop();
    SendLoginResponse();
}

void TAdminServerConnection::RefuseLogin()
{
    LoggedIn = false;
    LoginTimer->Stop();
    LoginTimer->Start(); // a refusal leaves only after the delay, which slows guessing
}

void TAdminServerConnection::SetLoginAnswerDelay(int32_t Milliseconds)
{
    LoginAnswerDelayMs.store(Milliseconds);
}

int32_t TAdminServerConnection::LoginAnswerDelay()
{
    return LoginAnswerDelayMs.load();
}

void TAdminServerConnection::LoginTimerFired()
{
    LoginTimer->Stop();
    SendLoginResponse();
}

void KeepAliveAdminConnections(TCustomTervalonProtocolServer& Server, const TCommCommandClass& PingClass,
                               uint32_t MaxIdleMs)
{
    TConnectionsLock lock(Server);
    for (int i = 0; i < Server.GetConnectionCount(); ++i) {
        auto* connection = dynamic_cast<TAdminServerConnection*>(Server.GetConnection(i));
        if (!connection) continue;
        if (connection->GetIdleTime() <= MaxIdleMs)
            connection->SendCommCommand(PingClass);
        else
            connection->Close();
    }
}

} // namespace fc
