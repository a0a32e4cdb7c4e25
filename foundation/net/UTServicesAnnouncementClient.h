// The listener: hears the announcement group on every local IPv4 address and keeps the table of the
// services others announce (at most MaxHeardServices), grouped by network; a service silent for more than
// AnnouncementExpiry ms is dropped. Everything runs on the creating thread.
#pragma once

#include "USockets.h"
#include "UTServicesAnnouncementTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace fc {

class TSharedTimer;

// One heard service.
class TAnnouncedServiceData {
public:
    String Network;
    String Server;   // the sender's IPv4 address, dotted
    String Service;
    uint16_t Port = 0;
    uint32_t LastSeen = 0; // tick
};

// The names of the services heard in one network.
class TServiceNetwork {
public:
    String Name;
    TStringArray Services; // sorted without regard to case

    // Compares without regard to case; with CompareWithoutTags, the StripServiceTags forms.
    bool ServiceExists(const String& Service, bool CompareWithoutTags) const;
    // Adds the name when not present (an empty name is ignored), keeping the order.
    void AddService(const String& Service);

private:
    friend class TServicesAnnouncementClient;
    // Heard services behind the network and behind each name (A to Z folded), so that adding or removing
    // one touches only its own network.
    int FHeardCount = 0;
    std::map<String, int> FUses;
};

class TServicesAnnouncementClient {
public:
    using TServiceEvent = std::function<void(TServicesAnnouncementClient& Sender, TAnnouncedServiceData& Service)>;
    using TTickSource = std::function<uint32_t()>;

    static constexpr int MaxHeardServices = 1024;

    explicit TServicesAnnouncementClient(const TAnnouncementEndpoint& Endpoint = {});
    ~TServicesAnnouncementClient();
    TServicesAnnouncementClient(const TServicesAnnouncementClient&) = delete;
    TServicesAnnouncementClient& operator=(const TServicesAnnouncementClient&) = delete;

    TServiceEvent OnServiceAdded;
    TServiceEvent OnServiceRemoved;

    // Opens every socket on the first call; a socket that cannot be opened stays closed.
    void StartListening();
    bool Listening() const { return FListening; }
    size_t SocketCount() const { return FSockets.size(); }
    size_t ListeningSocketCount() const;

    // The table.
    int HeardCount() const { return static_cast<int>(FHeard.size()); }
    TAnnouncedServiceData* Heard(int Index) const; // null out of range
    int NetworkCount() const { return static_cast<int>(FNetworks.size()); }
    TServiceNetwork* Network(int Index) const;     // null out of range; sorted by name
    TServiceNetwork* LocateNetwork(const String& Name) const;

    // Applying a datagram from Sender (dotted IPv4); an invalid one is dropped whole.
    void ProcessPacket(const String& Sender, const uint8_t* Data, int32_t Len);
    void ServiceAnnounced(const String& Network, const String& Server, uint16_t Port, const String& Service);
    void ServiceWithdrawn(const String& Network, const String& Server, uint16_t Port, const String& Service);
    // Drops every service silent for more than AnnouncementExpiry ms (the expiry timer's work).
    void CheckExpiry();
    // The clock LastSeen and the expiry read; TickCount by default.
    void SetTickSource(TTickSource Source);

private:
    void CreateSockets(const TAnnouncementEndpoint& Endpoint);
    void SocketDataAvailable(TUDPSocket& Socket, int ErrorCode);
    void RemoveHeard(size_t Index);
    void NetworkAdd(const TAnnouncedServiceData& Service);
    void NetworkRemove(const TAnnouncedServiceData& Service);
    uint32_t Now() const;

    std::vector<std::unique_ptr<TUDPSocket>> FSockets;
    std::vector<uint8_t> FReceiveBlock;
    std::vector<std::unique_ptr<TAnnouncedServiceData>> FHeard;
    std::unordered_map<String, TAnnouncedServiceData*> FHeardIndex; // by lower-case network, server, service, port
    std::vector<std::unique_ptr<TServiceNetwork>> FNetworks;
    TSharedTimer* FExpiryTimer = nullptr;
    bool FListening = false;
    TTickSource FTickSource;
};

} // namespace fc
