// What each service runs of the announcement: its own (the service on its administration port, and the TLS
// twin while TLS is on) and the listening for the services others announce. Made and used on the thread
// whose message loop runs the announcement.
#pragma once

#include "UTServicesAnnouncementClient.h"
#include "UTServicesAnnouncementServer.h"

#include <memory>

namespace fc {

class TServiceAnnouncement {
public:
    // Nothing runs until the first Restart.
    TServiceAnnouncement(String Network, String Service) : FNetwork(std::move(Network)), FService(std::move(Service)) {}

    // Stops what runs, then announces the service on AdminPort (and SecureServiceName on SSLAdminPort when
    // UseSSL) and listens, both on Endpoint.
    void Restart(const TAnnouncementEndpoint& Endpoint, uint16_t AdminPort, bool UseSSL, int32_t SSLAdminPort);
    // The announcer first, then the listener; no withdrawal is sent.
    void Stop();

    // None while stopped.
    TServicesAnnouncementServer* Server() const { return FServer.get(); }
    TServicesAnnouncementClient* Client() const { return FClient.get(); }

private:
    String FNetwork;
    String FService;
    std::unique_ptr<TServicesAnnouncementServer> FServer;
    std::unique_ptr<TServicesAnnouncementClient> FClient;
};

} // namespace fc
