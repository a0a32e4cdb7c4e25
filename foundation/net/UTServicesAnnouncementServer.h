// The announcer: sends the list of this program's services to the announcement group from every local
// IPv4 address, at start and then every Interval ms, while the registry switch allows it. Everything runs
// on the creating thread (socket events and the resend timer); nothing is sent when it stops.
#pragma once

#include "USockets.h"
#include "UTServicesAnnouncementTypes.h"

#include <memory>
#include <vector>

namespace fc {

class TSharedTimer;

class TServicesAnnouncementServer {
public:
    explicit TServicesAnnouncementServer(const TAnnouncementEndpoint& Endpoint = {});
    // Stops without a withdrawal.
    ~TServicesAnnouncementServer();
    TServicesAnnouncementServer(const TServicesAnnouncementServer&) = delete;
    TServicesAnnouncementServer& operator=(const TServicesAnnouncementServer&) = delete;

    // The list; a new entry goes out with the next datagram. RemoveService first sends a withdrawal of
    // that one service when announcing.
    bool AddService(const String& Network, const String& Service, uint16_t Port, uint8_t DataVersion = 0,
                    const TBytes& Data = {});
    void RemoveService(TAnnouncedService* Service);
    void ClearServices();
    const TAnnouncedServicesList& Services() const { return FServices; }
    TAnnouncedServicesList& Services() { return FServices; }

    // Does nothing when already announcing or when "Activate" reads False.
    void StartAnnouncement();
    void StopAnnouncement();
    bool Announcing() const { return FAnnouncing; }

    int32_t Interval() const { return FInterval; }
    void SetInterval(int32_t Milliseconds);
    // One service-list datagram on every connected socket (the resend timer's work).
    void SendAnnouncement();
    // Sockets made at creation, one per local address.
    size_t SocketCount() const { return FSockets.size(); }

private:
    void CreateSockets(const TAnnouncementEndpoint& Endpoint);
    void SendOnAll(const TBytes& Datagram);

    TAnnouncedServicesList FServices;
    bool FAnnouncing = false;
    TSharedTimer* FResendTimer = nullptr;
    int32_t FInterval = AnnouncementInterval;
    std::vector<std::unique_ptr<TUDPSocket>> FSockets;
};

} // namespace fc
