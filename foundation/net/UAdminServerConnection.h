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

class TAdminServerConnection : public TCustomTervalonProtocolServerClientConnection {
public:
    explicit TAdminServerConnection(TCustomTervalonProtocolServerClientSocket* ClientSocket);
    ~TAdminServerConnection() override;
    // Sends the login request, so the client gets it before anything else.
    void AfterConstruction() override;

    // State of the login and of the connection's liveness.
    uint32_t LastActivity;    // tick of creation and of every Pong
    String NOnce;             // 32 upper-case hexadecimal characters, drawn once
    bool LoggedIn = false;
    TSharedTimer* LoginTimer; // disabled until a refused login arms it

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
    // The shared login check. A Version other than this build's (ignoring case) closes the connection
    // without an answer. Otherwise LoggedIn = (Auth == MD5 hex of "admin:" + Password + ":" + MD5 hex of
    // NOnce + CNOnce), compared exactly; success is answered at once, a refusal when LoginTimer fires.
    void CheckLogin(const String& CNOnce, const String& Auth, const String& Version, const String& Password);
    // A login that cannot be checked (no password to check it against, parameters that did not load) is
    // refused like a wrong digest: LoggedIn false, answered when LoginTimer fires.
    void RefuseLogin();

    // The delay of refused logins for connections made from now on (tests shorten it).
    static void SetLoginAnswerDelay(int32_t Milliseconds);
    static int32_t LoginAnswerDelay();

protected:
    // Disables LoginTimer, then answers the login.
    void LoginTimerFired();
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
