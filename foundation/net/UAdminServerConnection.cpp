#include "UAdminServerConnection.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UVersion.h"

#include <openssl/crypto.h>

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
    // Those behind it in its address's line move up.
    if (FLoginWait == TLoginWait::Turn && LoginGuard()) LoginGuard()->Leave(AdmissionAddress(), *this);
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

void TAdminServerConnection::HandleLogin(const String& CNOnce, const String& Auth, const String& Version,
                                         bool Readable)
{
    if (Readable && !SameTextAZ(Version, GetProductVersionString())) {
        Close();
        return;
    }
    FCNOnce = CNOnce;
    FAuth = Auth;
    FReadable = Readable;
    if (TAdminLoginGuard* guard = LoginGuard()) {
        switch (guard->AskTurn(AdmissionAddress(), *this)) {
        case TLoginTurns::TAnswer::Now:
            break;
        case TLoginTurns::TAnswer::Wait:
            // Until this login has its answer the connection reads nothing more.
            FLoginWait = TLoginWait::Turn;
            HoldInput();
            return;
        case TLoginTurns::TAnswer::Refuse:
            Refuse("too many logins from its address", false);
            return;
        }
    }
    CheckLogin();
}

void TAdminServerConnection::TurnCame()
{
    FLoginWait = TLoginWait::None;
    // A connection closed meanwhile takes no check.
    if (Dropped()) return;
    CheckLogin();
}

void TAdminServerConnection::CheckLogin()
{
    const String cnonce = std::move(FCNOnce);
    const String auth = std::move(FAuth);
    FCNOnce.clear();
    FAuth.clear();
    String password;
    if (!FReadable) {
        Refuse("its parameters did not load", false);
        return;
    }
    if (!AdminPassword(password)) {
        Refuse("no password to check it against", false);
        return;
    }
    if (TAdminLoginGuard* guard = LoginGuard()) guard->Checked();
    const String expected = TCrypt::Hash("admin:" + password + ":" + TCrypt::Hash(NOnce + cnonce));
    // Every digest has the same length, so its check tells nothing; the bytes are compared in constant time.
    const bool right = !expected.empty() && auth.size() == expected.size() &&
                       CRYPTO_memcmp(auth.data(), expected.data(), expected.size()) == 0;
    if (!right) {
        Refuse("wrong password", true);
        return;
    }
    // Until an operator sets a password, only someone on this machine may administer it.
    if (password.empty() && !IsLoopbackAddress(Socket()->GetPeerAddr())) {
        Refuse("the password is empty, which logs in from loopback only", true);
        return;
    }
    LoggedIn = true;
    Socket()->Admit();
    SendLoginResponse();
    // After a wait for its turn; a login checked as it arrived held nothing.
    ResumeInput();
}

void TAdminServerConnection::Refuse(const String& Reason, bool Checked)
{
    LoggedIn = false;
    ++FRefusedLogins;
    if (TAdminLoginGuard* guard = LoginGuard()) guard->Refused(Socket()->GetPeerAddr(), AdmissionAddress(), Reason, Checked);
    // Until its answer leaves the connection reads nothing more: one guess per delay.
    HoldInput();
    FLoginWait = TLoginWait::Answer;
    LoginTimer->Start();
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
    if (FLoginWait == TLoginWait::Answer) {
        FLoginWait = TLoginWait::None;
        SendLoginResponse();
        // Its last refusal answered, a connection that keeps guessing is closed, and what it sent after is
        // never read. Its refusals are told already, so its close is not.
        if (FRefusedLogins >= AdminMaxRefusedLogins) {
            OnDrop = nullptr;
            Drop("refused logins", false);
        } else {
            ResumeInput();
        }
    }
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
