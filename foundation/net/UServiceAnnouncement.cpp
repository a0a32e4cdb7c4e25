#include "UServiceAnnouncement.h"

namespace fc {

void TServiceAnnouncement::Restart(const TAnnouncementEndpoint& Endpoint, uint16_t AdminPort, bool UseSSL,
                                   int32_t SSLAdminPort)
{
    Stop();
    FServer = std::make_unique<TServicesAnnouncementServer>(Endpoint);
    FServer->AddService(FNetwork, FService, AdminPort);
    // A TLS port no listener can open would send clients nowhere, or to another program's port.
    if (UseSSL && SSLAdminPort >= 1 && SSLAdminPort <= 65535)
        FServer->AddService(FNetwork, SecureServiceName(FService), static_cast<uint16_t>(SSLAdminPort));
    FServer->StartAnnouncement();
    FClient = std::make_unique<TServicesAnnouncementClient>(Endpoint);
    FClient->StartListening();
}

void TServiceAnnouncement::Stop()
{
    FServer.reset();
    FClient.reset();
}

} // namespace fc
