// One administration connection of the control server: the login with the control server's password, the
// keep-alive answers, and the configuration and location commands handed to their owners.
#pragma once

#include "UAdminServerConnection.h"
#include "UFieldCasterControlServerConfig.h"
#include "UFieldCasterControlServerLocationManager.h"

namespace fc {

// What the connections consult at each command: the configuration (the administration password and the
// configuration commands) and the location directory. The owner sets them; while one is none, its
// commands go unanswered and logins are refused.
struct TFieldCasterControlAdminContext {
    TFieldCasterControlServerConfig* Config = nullptr;
    TFieldCasterControlServerLocationManager* Locations = nullptr;
};

class TFieldCasterControlAdminServerConnection : public TAdminServerConnection {
public:
    // The context belongs to the server and outlives its connections.
    TFieldCasterControlAdminServerConnection(TCustomTervalonProtocolServerClientSocket* ClientSocket,
                                             const TFieldCasterControlAdminContext& Context);

    // The login request (the nonce and the version text) and the login answer (OK = LoggedIn).
    void SendLoginRequired() override;
    void SendLoginResponse() override;

    // First match: Pong (a sign of life), Login; then, once logged in, the configuration's commands and the
    // location directory's. Anything else, and everything but Login and Pong before a login has succeeded,
    // is dropped without an answer.
    void ProcessCommCommand(TCommCommand& Command) override;
    // The login and Pong.
    bool AcceptsBeforeLogin(const String& Command) const override;
    // The configuration's; none without a configuration.
    bool AdminPassword(String& Password) const override;

private:
    void Reply(TCommCommand& Answer) { SendCommCommand(Answer); }

    const TFieldCasterControlAdminContext& FContext;
};

} // namespace fc
