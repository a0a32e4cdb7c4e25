/*
 * Announces this program's services by sending service-list datagrams from one UDP socket per
 * local address. StartAnnouncement enables the resend timer and connects each socket;
 * OnSessionConnected sends each socket's first datagram, and the timer calls SendAnnouncement
 * every FInterval ms while FAnnouncing is set. RemoveService sends a one-entry withdrawal before
 * the entry goes. StopAnnouncement disables the timer and closes every socket, and only a new
 * StartAnnouncement opens them again.
 */
#include "UTServicesAnnouncementServer.h"

#include "USharedTimer.h"
#include "UTConfig.h"

namespace fc {

TServicesAnnouncementServer::TServicesAnnouncementServer(const TAnnouncementEndpoint& Endpoint)
{
    CreateSockets(Endpoint);
    FResendTimer = CreateSharedTimer();
    FResendTimer->SetInterval(FInterval);
    FResendTimer->SetOnTimer([this](TSharedTimer&) {
        // A tick that arrives after StopAnnouncement sends nothing.
        if (FAnnouncing)
            SendAnnouncement();
    });
}

TServicesAnnouncementServer::~TServicesAnnouncementServer()
{
    // Stopping first clears FAnnouncing, so the ClearServices below sends no withdrawals.
    StopAnnouncement();
    ReleaseSharedTimer(FResendTimer);
    ClearServices();
    FSockets.clear();
}

void TServicesAnnouncementServer::CreateSockets(const TAnnouncementEndpoint& Endpoint)
{
    const TStringArray addresses = Endpoint.LocalAddresses.empty() ? GetLocalIPList() : Endpoint.LocalAddresses;
    for (const auto& address : addresses) {
        auto socket = std::make_unique<TUDPSocket>();
        socket->LocalAddr = address;
        socket->Addr = Endpoint.GroupAddr;
        socket->Port = std::to_string(Endpoint.Port);
        socket->MultiCast = Endpoint.Multicast;
        socket->MultiCastAddrStr = Endpoint.Multicast ? Endpoint.GroupAddr : String();
        // A multicast TTL of 1 keeps the datagrams on the local subnet.
        socket->MultiCastIpTTL = 1;
        socket->ReuseAddr = true;
        socket->SetNoReceiveLoop(true);
        TUDPSocket* raw = socket.get();
        socket->OnSessionConnected = [this, raw](TBaseSocket&, int error) {
            if (error != 0 || !FAnnouncing)
                return;
            // Built from the list as it is at connect time, so services added before the
            // connection completes are in the first datagram.
            const TBytes datagram = BuildAnnouncementPacket(AnnouncementServiceList, FServices);
            raw->Send(datagram.data(), static_cast<int32_t>(datagram.size()));
        };
        FSockets.push_back(std::move(socket));
    }
}

bool TServicesAnnouncementServer::AddService(const String& Network, const String& Service, uint16_t Port,
                                             uint8_t DataVersion, const TBytes& Data)
{
    return FServices.Add(Network, Service, Port, DataVersion, Data);
}

void TServicesAnnouncementServer::RemoveService(TAnnouncedService* Service)
{
    if (!Service)
        return;
    if (FAnnouncing) {
        TAnnouncedServicesList one;
        // The entry is copied into a one-entry list because BuildAnnouncementPacket takes a whole
        // list, and this happens before Remove frees the entry.
        one.Add(Service->Network, Service->Service, Service->Port, Service->DataVersion, Service->Data);
        SendOnAll(BuildAnnouncementPacket(AnnouncementWithdrawal, one));
    }
    // Remove frees the entry; the caller's pointer is dangling afterward.
    FServices.Remove(Service);
}

void TServicesAnnouncementServer::ClearServices()
{
    // Backward, so each removal leaves the indexes still to visit unchanged.
    for (int i = FServices.Count() - 1; i >= 0; --i)
        RemoveService(FServices.Items(i));
}

void TServicesAnnouncementServer::StartAnnouncement()
{
    // The switch is read again at each start, with true as the default passed in.
    if (FAnnouncing || !ReadMachineOrUserBoolean(AnnouncementConfigPath, AnnouncementActivateValue, true))
        return;
    FAnnouncing = true;
    FResendTimer->SetEnabled(true);
    // Each socket sends its first datagram as soon as it is connected.
    for (auto& socket : FSockets) {
        try {
            socket->Connect();
        } catch (const std::exception&) {
            // An address that cannot be used now is skipped; the others announce.
        }
    }
}

void TServicesAnnouncementServer::StopAnnouncement()
{
    if (!FAnnouncing)
        return;
    FAnnouncing = false;
    FResendTimer->SetEnabled(false);
    for (auto& socket : FSockets)
        socket->Close();
}

void TServicesAnnouncementServer::SetInterval(int32_t Milliseconds)
{
    FInterval = Milliseconds;
    // The new interval goes to the timer at once; FInterval keeps it for Interval().
    FResendTimer->SetInterval(Milliseconds);
}

void TServicesAnnouncementServer::SendAnnouncement()
{
    // The full current list goes out, capped at 255 entries by BuildAnnouncementPacket.
    SendOnAll(BuildAnnouncementPacket(AnnouncementServiceList, FServices));
}

void TServicesAnnouncementServer::SendOnAll(const TBytes& Datagram)
{
    // A datagram a socket cannot send is lost; the next tick sends again.
    for (auto& socket : FSockets)
        if (socket->State() == wsConnected)
            socket->Send(Datagram.data(), static_cast<int32_t>(Datagram.size()));
}

} // namespace fc
