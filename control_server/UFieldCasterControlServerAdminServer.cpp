/*
 * Sets up the administration server so that each accepted socket gets an administration connection
 * sharing the server's FContext. A shared timer runs KeepAlive every AdminKeepAliveIntervalMs from
 * construction until the destructor releases it.
 */
#include "UFieldCasterControlServerAdminServer.h"

namespace fc {

TFieldCasterControlServerAdminServer::TFieldCasterControlServerAdminServer() : KeepAliveTimer(CreateSharedTimer())
{
    SetClientConnectionClass([this](TCustomTervalonProtocolServerClientSocket* socket) {
        return std::unique_ptr<TCustomTervalonProtocolServerClientConnection>(
            new TFieldCasterControlAdminServerConnection(socket, FContext));
    });
    KeepAliveTimer->SetInterval(AdminKeepAliveIntervalMs);
    KeepAliveTimer->SetOnTimer([this](TSharedTimer&) { KeepAlive(); });
    KeepAliveTimer->Start();
}

TFieldCasterControlServerAdminServer::~TFieldCasterControlServerAdminServer()
{
    // Releasing the timer here stops its ticks from calling KeepAlive once this server is being
    // destroyed.
    ReleaseSharedTimer(KeepAliveTimer);
}

void TFieldCasterControlServerAdminServer::KeepAlive(uint32_t MaxIdleMs)
{
    KeepAliveAdminConnections(*this, CommandClassOf<TCommCommandFCCSPing>(), MaxIdleMs);
}

} // namespace fc
