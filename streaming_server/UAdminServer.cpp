/*
 * Wires the administration server together. Each accepted socket becomes an admin connection that
 * shares the handlers. A shared timer, started at construction, runs the keep-alive round. Listen
 * restarts the listeners on new ports.
 */
#include "UAdminServer.h"

#include "USharedTimer.h"

namespace fc {

TFieldCasterServerAdminServer::TFieldCasterServerAdminServer()
{
    // Copies the shared pointer into the factory, so every connection keeps the handlers alive
    // after this object's members are gone.
    SetClientConnectionClass([handlers = FHandlers](TCustomTervalonProtocolServerClientSocket* socket) {
        return std::unique_ptr<TCustomTervalonProtocolServerClientConnection>(
            new TFieldCasterAdminServerConnection(socket, handlers));
    });
    FKeepAliveTimer = CreateSharedTimer();
    FKeepAliveTimer->SetInterval(AdminKeepAliveIntervalMs);
    FKeepAliveTimer->SetOnTimer([this](TSharedTimer&) { KeepAlive(); });
    FKeepAliveTimer->Start();
}

TFieldCasterServerAdminServer::~TFieldCasterServerAdminServer()
{
    ReleaseSharedTimer(FKeepAliveTimer);
}

void TFieldCasterServerAdminServer::Listen(int32_t port, int32_t sslPort)
{
    // Listeners go off before the ports change, so the new ports take effect when they switch back
    // on.
    SetActive(false);
    Port = port;
    SSLPort = sslPort;
    SetActive(true);
}

void TFieldCasterServerAdminServer::KeepAlive()
{
    KeepAliveAdminConnections(*this, CommandClassOf<TCommCommandFCSPing>(), MaxIdleMs);
}

} // namespace fc
