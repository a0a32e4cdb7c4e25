// The streaming server's administration server: the administration listener whose connections speak the
// streaming server's command family, and the keep-alive round that pings live clients and closes silent ones.
// Created, switched and freed on the service thread.
#pragma once

#include "UCustomTervalonProtocolServer.h"
#include "UFieldCasterAdminServerConnection.h"

#include <memory>

namespace fc {

class TSharedTimer;

class TFieldCasterServerAdminServer : public TCustomTervalonProtocolServer {
public:
    // Inactive, with the keep-alive timer running (AdminKeepAliveIntervalMs).
    TFieldCasterServerAdminServer();
    ~TFieldCasterServerAdminServer() override;

    // What the commands act on; the owner fills it before switching the server on and keeps the objects it
    // points to alive as long as the server.
    TFieldCasterAdminHandlers& Handlers() { return *FHandlers; }

    // Switches the listeners off, takes the ports (sslPort 0: no TLS listener) and switches them on again;
    // the connected clients stay.
    void Listen(int32_t port, int32_t sslPort);

    // One keep-alive round: a ping to every connection heard from within MaxIdleMs, a close for the others.
    void KeepAlive();
    uint32_t MaxIdleMs = AdminMaxIdleMs;
    TSharedTimer* KeepAliveTimer() const { return FKeepAliveTimer; }

private:
    // Shared with the connections, which the base frees after this class's members are gone.
    std::shared_ptr<TFieldCasterAdminHandlers> FHandlers = std::make_shared<TFieldCasterAdminHandlers>();
    TSharedTimer* FKeepAliveTimer = nullptr;
};

} // namespace fc
