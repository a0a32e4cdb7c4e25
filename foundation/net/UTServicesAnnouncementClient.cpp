/*
 * Listens for announcement datagrams on one UDP socket per local address and keeps a table of the
 * services heard, keyed by network, sender, service and port. A datagram goes from
 * SocketDataAvailable to ProcessPacket and then to ServiceAnnounced or ServiceWithdrawn for each
 * entry. A new entry is owned by FHeard, found through FHeardIndex by a case-folded key, and
 * counted into its TServiceNetwork in the name-sorted FNetworks. RemoveHeard is the one way out,
 * used by withdrawals and by CheckExpiry on the timer, and it undoes all three structures before
 * OnServiceRemoved fires. The constructor only creates the sockets; StartListening opens them.
 */
#include "UTServicesAnnouncementClient.h"

#include "UFuncoes.h"
#include "USharedTimer.h"

#include <algorithm>

namespace fc {

namespace {

// Lowers only the bytes 'A' to 'Z', so the folding agrees with the AZ compare functions and leaves
// every other byte, such as ANSI accented letters, as it is; "Lab-1" becomes "lab-1".
String FoldAZ(const String& text)
{
    String out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

String HeardKey(const String& network, const String& server, uint16_t port, const String& service)
{
    return FoldAZ(network) + '\x01' + FoldAZ(server) + '\x01' + FoldAZ(service) + '\x01' + std::to_string(port);
}

bool LessAZ(const String& a, const String& b)
{
    // The strict order both binary searches use; it has to agree with SameTextAZ, or the equality
    // test after lower_bound would miss an entry that is present.
    return CompareTextAZ(a, b) < 0;
}

} // namespace

// ---- TServiceNetwork ---------------------------------------------------------------------------------------

bool TServiceNetwork::ServiceExists(const String& Service, bool CompareWithoutTags) const
{
    // The wanted name is stripped once and each listed name per comparison, so "Db @SECURE"
    // matches "db" only when CompareWithoutTags is set.
    const String wanted = CompareWithoutTags ? StripServiceTags(Service) : Service;
    for (const auto& name : Services)
        if (SameTextAZ(CompareWithoutTags ? StripServiceTags(name) : name, wanted))
            return true;
    return false;
}

void TServiceNetwork::AddService(const String& Service)
{
    if (Service.empty())
        return;
    // Services stays sorted by LessAZ, so lower_bound gives both the insertion point and the only
    // place where a case-insensitive duplicate could sit.
    auto it = std::lower_bound(Services.begin(), Services.end(), Service, LessAZ);
    // A name that differs only in case is not added again; the first spelling stays.
    if (it != Services.end() && SameTextAZ(*it, Service))
        return;
    Services.insert(it, Service);
}

// ---- TServicesAnnouncementClient ----------------------------------------------------------------------------

TServicesAnnouncementClient::TServicesAnnouncementClient(const TAnnouncementEndpoint& Endpoint)
    : FReceiveBlock(SocketReceiveBlock)
{
    // The sockets are created here but not opened, so nothing is heard until StartListening.
    CreateSockets(Endpoint);
    FExpiryTimer = CreateSharedTimer();
    // The check interval equals the expiry span, so a service can stay listed for up to about
    // twice AnnouncementExpiry after its last datagram before a check finds it older than the
    // span.
    FExpiryTimer->SetInterval(AnnouncementExpiry);
    FExpiryTimer->SetOnTimer([this](TSharedTimer&) { CheckExpiry(); });
    FExpiryTimer->Start();
}

TServicesAnnouncementClient::~TServicesAnnouncementClient()
{
    // The timer goes first, before the tables its callback works on are cleared.
    ReleaseSharedTimer(FExpiryTimer);
    FSockets.clear();
    FNetworks.clear();
    FHeardIndex.clear();
    FHeard.clear();
}

void TServicesAnnouncementClient::CreateSockets(const TAnnouncementEndpoint& Endpoint)
{
    // An empty LocalAddresses means one socket for each address GetLocalIPList returns right now;
    // addresses that appear later get no socket.
    const TStringArray addresses = Endpoint.LocalAddresses.empty() ? GetLocalIPList() : Endpoint.LocalAddresses;
    for (const auto& address : addresses) {
        auto socket = std::make_unique<TUDPSocket>();
        socket->Addr = address;
        socket->LocalAddr = address;
        socket->Port = std::to_string(Endpoint.Port);
        socket->MultiCast = Endpoint.Multicast;
        socket->MultiCastAddrStr = Endpoint.Multicast ? Endpoint.GroupAddr : String();
        socket->ReuseAddr = true;
        TUDPSocket* raw = socket.get();
        // The raw pointer stays valid after the unique_ptr moves into FSockets, because moving the
        // unique_ptr does not move the socket it points to.
        socket->OnDataAvailable = [this, raw](TBaseSocket&, int error) { SocketDataAvailable(*raw, error); };
        FSockets.push_back(std::move(socket));
    }
}

void TServicesAnnouncementClient::StartListening()
{
    // FListening is set even when every Listen throws, so calling again does not retry sockets
    // that failed.
    if (FListening)
        return;
    FListening = true;
    for (auto& socket : FSockets) {
        try {
            socket->Listen();
        } catch (const std::exception&) {
            // That address stays deaf; the others listen.
        }
    }
}

size_t TServicesAnnouncementClient::ListeningSocketCount() const
{
    // Counts each socket's live state, so sockets that failed to listen or closed since then are
    // left out.
    return static_cast<size_t>(
        std::count_if(FSockets.begin(), FSockets.end(), [](const auto& s) { return s->State() == wsListening; }));
}

TAnnouncedServiceData* TServicesAnnouncementClient::Heard(int Index) const
{
    if (Index < 0 || Index >= HeardCount())
        return nullptr;
    return FHeard[static_cast<size_t>(Index)].get();
}

TServiceNetwork* TServicesAnnouncementClient::Network(int Index) const
{
    if (Index < 0 || Index >= NetworkCount())
        return nullptr;
    return FNetworks[static_cast<size_t>(Index)].get();
}

TServiceNetwork* TServicesAnnouncementClient::LocateNetwork(const String& Name) const
{
    // FNetworks is kept sorted by name with LessAZ, as NetworkAdd inserts it.
    auto it = std::lower_bound(FNetworks.begin(), FNetworks.end(), Name,
                               [](const auto& n, const String& name) { return LessAZ(n->Name, name); });
    if (it != FNetworks.end() && SameTextAZ((*it)->Name, Name))
        return it->get();
    return nullptr;
}

void TServicesAnnouncementClient::SocketDataAvailable(TUDPSocket& Socket, int ErrorCode)
{
    if (ErrorCode != 0)
        return;
    // Reads until ReceiveFrom returns zero or less, so one notification drains every datagram
    // waiting; each one is parsed straight from the shared FReceiveBlock before the next read
    // overwrites it.
    for (;;) {
        String from;
        uint16_t port = 0;
        const int32_t n = Socket.ReceiveFrom(FReceiveBlock.data(), static_cast<int32_t>(FReceiveBlock.size()), from, port);
        if (n <= 0)
            break;
        ProcessPacket(from, FReceiveBlock.data(), n);
    }
}

void TServicesAnnouncementClient::ProcessPacket(const String& Sender, const uint8_t* Data, int32_t Len)
{
    // A fresh list per datagram, so its Add rule drops any later entry in the same datagram that
    // repeats a network and service or a port.
    TAnnouncedServicesList list;
    uint8_t type = 0;
    // Zero means a short, foreign or cut datagram, and nothing from it is applied.
    if (ParseAnnouncementPacket(Data, Len, type, list) == 0)
        return;
    if (type != AnnouncementServiceList && type != AnnouncementWithdrawal)
        return;
    for (int i = 0; i < list.Count(); ++i) {
        // The entry's server is the datagram's source address, not anything inside the payload.
        const TAnnouncedService& s = *list.Items(i);
        if (type == AnnouncementServiceList)
            ServiceAnnounced(s.Network, Sender, s.Port, s.Service);
        else
            ServiceWithdrawn(s.Network, Sender, s.Port, s.Service);
    }
}

void TServicesAnnouncementClient::ServiceAnnounced(const String& Network, const String& Server, uint16_t Port,
                                                   const String& Service)
{
    const String key = HeardKey(Network, Server, Port, Service);
    // A known service only has LastSeen refreshed; no event fires, so the repeats every interval
    // stay silent.
    if (auto it = FHeardIndex.find(key); it != FHeardIndex.end()) {
        it->second->LastSeen = Now();
        return;
    }
    // A flood of made-up services must not grow the table without end.
    if (HeardCount() >= MaxHeardServices)
        return;
    auto heard = std::make_unique<TAnnouncedServiceData>();
    heard->Network = Network;
    heard->Server = Server;
    heard->Service = Service;
    heard->Port = Port;
    heard->LastSeen = Now();
    TAnnouncedServiceData* raw = heard.get();
    // FHeard owns the entry and FHeardIndex holds a borrowed pointer under the key, so the two
    // must always change together, as RemoveHeard does.
    FHeard.push_back(std::move(heard));
    FHeardIndex.emplace(key, raw);
    // The network is updated before the event, so a handler already finds the service in its
    // network.
    NetworkAdd(*raw);
    // A throwing handler is ignored so the rest of the datagram is still applied.
    try {
        if (OnServiceAdded)
            OnServiceAdded(*this, *raw);
    } catch (...) {
    }
}

void TServicesAnnouncementClient::ServiceWithdrawn(const String& Network, const String& Server, uint16_t Port,
                                                   const String& Service)
{
    auto it = FHeardIndex.find(HeardKey(Network, Server, Port, Service));
    if (it == FHeardIndex.end())
        return;
    TAnnouncedServiceData* target = it->second;
    // Linear search for the index, because RemoveHeard works by position in FHeard.
    auto pos = std::find_if(FHeard.begin(), FHeard.end(), [target](const auto& h) { return h.get() == target; });
    if (pos != FHeard.end())
        RemoveHeard(static_cast<size_t>(pos - FHeard.begin()));
}

void TServicesAnnouncementClient::RemoveHeard(size_t Index)
{
    // Ownership moves out before the erase, so the entry stays alive through the index erase,
    // NetworkRemove and OnServiceRemoved, and is freed on return.
    std::unique_ptr<TAnnouncedServiceData> owned = std::move(FHeard[Index]);
    FHeard.erase(FHeard.begin() + static_cast<ptrdiff_t>(Index));
    // Rebuilding the key from the stored fields yields the same folded key the entry was indexed
    // under.
    FHeardIndex.erase(HeardKey(owned->Network, owned->Server, owned->Port, owned->Service));
    NetworkRemove(*owned);
    try {
        if (OnServiceRemoved)
            OnServiceRemoved(*this, *owned);
    } catch (...) {
    }
}

void TServicesAnnouncementClient::CheckExpiry()
{
    const uint32_t now = Now();
    // Walks backward, so erasing index i never shifts an entry that has not been visited yet.
    for (size_t i = FHeard.size(); i-- > 0;) {
        if (i >= FHeard.size()) // a handler removed some
            continue;
        // An entry is kept at exactly AnnouncementExpiry and dropped only when the TickDiff gap is
        // greater.
        if (TickDiff(FHeard[i]->LastSeen, now) > static_cast<uint32_t>(AnnouncementExpiry))
            RemoveHeard(i);
    }
}

void TServicesAnnouncementClient::SetTickSource(TTickSource Source)
{
    FTickSource = std::move(Source);
}

uint32_t TServicesAnnouncementClient::Now() const
{
    // An empty FTickSource falls back to TickCount.
    return FTickSource ? FTickSource() : TickCount();
}

void TServicesAnnouncementClient::NetworkAdd(const TAnnouncedServiceData& Service)
{
    auto it = std::lower_bound(FNetworks.begin(), FNetworks.end(), Service.Network,
                               [](const auto& n, const String& name) { return LessAZ(n->Name, name); });
    // No network of that name yet: a new one is inserted at the lower_bound position, which keeps
    // FNetworks sorted.
    if (it == FNetworks.end() || !SameTextAZ((*it)->Name, Service.Network)) {
        auto network = std::make_unique<TServiceNetwork>();
        network->Name = Service.Network;
        it = FNetworks.insert(it, std::move(network));
    }
    TServiceNetwork& network = **it;
    // FHeardCount counts heard entries, while FUses counts them per folded service name. If two
    // servers announce "Db" in "Lab", FUses["db"] reaches 2, but Services lists "Db" once, added
    // on the first use.
    ++network.FHeardCount;
    // An empty service name still counts toward FHeardCount but never enters Services.
    if (!Service.Service.empty() && ++network.FUses[FoldAZ(Service.Service)] == 1)
        network.AddService(Service.Service);
}

void TServicesAnnouncementClient::NetworkRemove(const TAnnouncedServiceData& Service)
{
    auto it = std::lower_bound(FNetworks.begin(), FNetworks.end(), Service.Network,
                               [](const auto& n, const String& name) { return LessAZ(n->Name, name); });
    if (it == FNetworks.end() || !SameTextAZ((*it)->Name, Service.Network))
        return;
    TServiceNetwork& network = **it;
    if (!Service.Service.empty()) {
        const String key = FoldAZ(Service.Service);
        // The name leaves Services only when its last user goes; the spelling removed is whichever
        // one was added first.
        if (auto use = network.FUses.find(key); use != network.FUses.end() && --use->second <= 0) {
            network.FUses.erase(use);
            auto name = std::find_if(network.Services.begin(), network.Services.end(),
                                     [&](const String& s) { return SameTextAZ(s, Service.Service); });
            if (name != network.Services.end())
                network.Services.erase(name);
        }
    }
    // it is still valid here because nothing was inserted into FNetworks since the search. The
    // network goes with its last heard entry.
    if (--network.FHeardCount <= 0)
        FNetworks.erase(it);
}

} // namespace fc
