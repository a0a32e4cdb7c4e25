// The control server's administration server: its connections are the control server's administration
// connections, and a keep-alive round every 5000 ms pings each connection that has answered recently and
// closes the silent ones.
#pragma once

#include "UFieldCasterControlAdminServerConnection.h"

namespace fc {

class TFieldCasterControlServerAdminServer : public TCustomTervalonProtocolServer {
public:
    // On the service thread: the connection class set, the keep-alive timer created and started. Inactive
    // until the owner sets Port and SSLPort and switches it on.
    TFieldCasterControlServerAdminServer();
    // Releases the keep-alive timer, then the base closes the listeners and frees the connections.
    ~TFieldCasterControlServerAdminServer() override;

    // ---- What the connections consult; the owner sets both before switching the server on, and clears
    // them before freeing either.
    void SetConfig(TFieldCasterControlServerConfig* Config) { FContext.Config = Config; }
    void SetLocations(TFieldCasterControlServerLocationManager* Locations) { FContext.Locations = Locations; }
    TFieldCasterControlServerConfig* Config() const { return FContext.Config; }
    TFieldCasterControlServerLocationManager* Locations() const { return FContext.Locations; }

    // ---- Keep-alive: under the connection lock, a Ping to each connection silent for at most MaxIdleMs,
    // a close for every other one. KeepAliveTimer runs it with the default bound.
    void KeepAlive(uint32_t MaxIdleMs = AdminMaxIdleMs);
    TSharedTimer* KeepAliveTimer;

private:
    TFieldCasterControlAdminContext FContext;
};

} // namespace fc
