// The base of both services' administration connections: the login nonce, the logged-in flag, the
// login-answer timer, and the login check and keep-alive round that the two services share.
#pragma once

#include "UCustomTervalonProtocolServer.h"
#include "UFuncoes.h"
#include "USharedTimer.h"

#include <cstdint>

namespace fc {

// How long a refused login waits for its answer, how often the servers ping, and how long a connection
// may stay silent (no Pong) before the keep-alive closes it.
constexpr int32_t AdminLoginAnswerDelayMs = 3000;
constexpr int32_t AdminKeepAliveIntervalMs = 5000;
constexpr uint32_t AdminMaxIdleMs = 30000;
// The refused logins one connection may make: the answer to the last closes it.
constexpr int AdminMaxRefusedLogins = 6;

class TAdminServerConnection : public TCustomTervalonProtocolServerClientConnection, private TLoginWaiter {
public:
    explicit TAdminServerConnection(TCustomTervalonProtocolServerClientSocket* ClientSocket);
    ~TAdminServerConnection() override;
    // Sends the login request, so the client gets it before anything else.
    void AfterConstruction() override;

    // State of the login and of the connection's liveness.
    uint32_t LastActivity;    // tick of creation and of every Pong
    String NOnce;             // 32 upper-case hexadecimal characters, drawn once
    bool LoggedIn = false;
    TSharedTimer* LoginTimer; // a refusal's answer; disabled until a refused login arms it

    // Milliseconds since LastActivity.
    uint32_t GetIdleTime() const;

    // The service's login request (with NOnce and the version text) and its login answer (OK = LoggedIn).
    virtual void SendLoginRequired() = 0;
    virtual void SendLoginResponse() = 0;

    // Before a login has succeeded only the frames AcceptsBeforeLogin names become commands, so a peer that has
    // not logged in cannot make the registry build any other; every frame is still decoded and checked.
    bool AcceptsFrame(const String& Command) const override;
    // Until LoggedIn: frames of at most MaxAdminFrameSizeBeforeLogin bytes, and a place among the server's
    // MaxConnectionsAwaitingLogin.
    bool AwaitingLogin() const override;
    // The base takes every name; the services name their login and Pong.
    virtual bool AcceptsBeforeLogin(const String& Command) const;

    // The shared handling of a Pong: LastActivity becomes now.
    void HandlePong();
    // The shared login check. A Version other than this build's (ignoring case) closes the connection without
    // an answer. Otherwise the connection is held (it reads and runs nothing more) until the login's address
    // has its turn (LoginGuard), then LoggedIn = (Auth == MD5 hex of "admin:" + password + ":" + MD5 hex of
    // NOnce + CNOnce), compared exactly in constant time. An empty password logs in from loopback only.
    // Success is answered at once; a refusal keeps the connection held until its answer leaves, after the
    // delay, and the answer to the AdminMaxRefusedLogins-th closes it. Readable false: parameters that did
    // not load, a login refused the same way without a look at its Version.
    void HandleLogin(const String& CNOnce, const String& Auth, const String& Version, bool Readable = true);
    // The password logins are checked against; false when there is none (every login is then refused).
    virtual bool AdminPassword(String& Password) const = 0;

    // The delay of refused logins for connections made from now on (tests shorten it).
    static void SetLoginAnswerDelay(int32_t Milliseconds);
    static int32_t LoginAnswerDelay();

protected:
    // The delay is over: answers the refusal.
    void LoginTimerFired();

private:
    enum class TLoginWait { None, Turn, Answer };

    // The login's turn in its address's line has come.
    void TurnCame() override;
    void CheckLogin();
    // Checked: the password was compared.
    void Refuse(const String& Reason, bool Checked);

    TLoginWait FLoginWait = TLoginWait::None;
    // The login waiting for its turn in its address's line.
    String FCNOnce;
    String FAuth;
    bool FReadable = false;
    int FRefusedLogins = 0;
};

// What a service's connections take before a login: its family's login and Pong.
template <class TLogin, class TPong>
bool IsLoginOrPong(const String& Command)
{
    return SameTextAZ(Command, TLogin::ClassName()) || SameTextAZ(Command, TPong::ClassName());
}

// One keep-alive round of an administration server, under its connection lock: each administration
// connection silent for at most MaxIdleMs is sent a ping of PingClass (an empty frame), every other one is
// closed.
void KeepAliveAdminConnections(TCustomTervalonProtocolServer& Server, const TCommCommandClass& PingClass,
                               uint32_t MaxIdleMs = AdminMaxIdleMs);

} // namespace fc
