#include "UWaitingConnections.h"

#include <arpa/inet.h>

#include <set>
#include <unordered_map>

namespace fc {

namespace {

uint64_t BigEndian64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

struct TTally {
    int32_t Count = 0;
    int First = -1; // the one that goes first
};

// Whether a goes before b, both of one address or each its address's first: one that has sent nothing before one
// mid-way, then the one waiting (or stalled) longer.
bool GoesBefore(const TWaitingConnection& a, const TWaitingConnection& b)
{
    if (a.MidWay != b.MidWay) return !a.MidWay;
    return a.Age > b.Age;
}

} // namespace

TAdmissionAddress AdmissionAddressOf(const String& PeerAddress)
{
    // Text past a '%' names the interface of a link-local address.
    const String text = PeerAddress.substr(0, PeerAddress.find('%'));
    uint8_t bytes[16] = {};
    // IPv4 as its mapped form, so both spellings of one address meet.
    if (::inet_pton(AF_INET, text.c_str(), bytes + 12) == 1) {
        bytes[10] = bytes[11] = 0xFF;
        return {0, BigEndian64(bytes + 8)};
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        const uint64_t high = BigEndian64(bytes);
        const uint64_t low = BigEndian64(bytes + 8);
        if (high == 0 && (low >> 32) == 0xFFFF) return {0, low};
        return {high, 0};
    }
    // No address leaves Low at all ones, which neither form above gives.
    return {~uint64_t{0}, ~uint64_t{0}};
}

TWaitingChoice ConnectionToClose(const std::vector<TWaitingConnection>& Waiting)
{
    std::unordered_map<TAdmissionAddress, TTally, TAdmissionAddressHash> tallies;
    TWaitingChoice choice;
    for (int i = 0; i < static_cast<int>(Waiting.size()); ++i) {
        TTally& tally = tallies[Waiting[i].Address];
        ++tally.Count;
        if (tally.First < 0 || GoesBefore(Waiting[i], Waiting[tally.First])) tally.First = i;
    }
    for (const auto& [address, tally] : tallies) {
        const bool more = tally.Count > choice.OfItsAddress;
        // Ties go to the earlier in the list, so the choice does not hang on the map's order.
        const bool asManyButBefore =
            tally.Count == choice.OfItsAddress &&
            (GoesBefore(Waiting[tally.First], Waiting[choice.Index]) ||
             (!GoesBefore(Waiting[choice.Index], Waiting[tally.First]) && tally.First < choice.Index));
        if (more || asManyButBefore) choice = {tally.First, tally.Count};
    }
    return choice;
}

uint32_t TLineASecond::MsToNextLine(uint32_t Now) const
{
    // Modular, so a tick that wraps still counts the time between.
    const uint32_t since = Now - FLineTick;
    return !FLined || since >= IntervalMs ? 0 : IntervalMs - since;
}

std::optional<uint32_t> TLineASecond::MsToHeldLine(uint32_t Now) const
{
    if (FUntold == 0) return std::nullopt;
    return MsToNextLine(Now);
}

uint32_t TLineASecond::Due(uint32_t Now)
{
    if (FUntold == 0 || MsToNextLine(Now) > 0) return 0;
    FLined = true;
    FLineTick = Now;
    const uint32_t told = FUntold;
    FUntold = 0;
    return told;
}

String TWaitingClosesReport::Closed(uint32_t Now, const String& PeerAddress, int32_t Waiting, int32_t OfItsAddress)
{
    return TurnedAway(Now, PeerAddress, Waiting, OfItsAddress, 0);
}

String TWaitingClosesReport::TurnedAway(uint32_t Now, const String& PeerAddress, int32_t Waiting, int32_t OfItsAddress,
                                        int32_t Closing)
{
    FAddress = PeerAddress;
    FWaiting = Waiting;
    FOfItsAddress = OfItsAddress;
    FClosing = Closing;
    return Line(FPace.Counted(Now));
}

String TWaitingClosesReport::Due(uint32_t Now)
{
    return Line(FPace.Due(Now));
}

String TWaitingClosesReport::Line(uint32_t Closes) const
{
    if (Closes == 0) return {};
    return FKind + " connection from " + FAddress + " closed: " +
           WaitingCloseReason(FWaiting, FWaitingFor, FOfItsAddress, Closes, FClosing);
}

String WaitingCloseReason(int32_t Waiting, const String& WaitingFor, int32_t OfItsAddress, uint32_t Reported,
                          int32_t Closing)
{
    String reason = std::to_string(Waiting) + " connections wait " + WaitingFor + ", " + std::to_string(OfItsAddress) +
                    " of them from its address, ";
    reason += Closing > 0 ? "and " + std::to_string(Closing) + " closed for room are still closing: this its newest"
                          : String("this its oldest");
    if (Reported > 1) reason += ", " + std::to_string(Reported) + " closed so since the last line";
    return reason;
}

// ---- TAddressPlaces

// An address's places of one kind (sent nothing, or mid-way), the first to go first.
struct TPlaceChain {
    TAddressPlace* Oldest = nullptr;
    TAddressPlace* Newest = nullptr;
};

struct TAddressPlacesEntry {
    TAdmissionAddress Address;
    int32_t Count = 0;
    bool Kept = false;
    TPlaceChain Silent;
    TPlaceChain MidWay;
    // Of the place that goes first: the keys of the order below, kept beside it.
    bool FirstMidWay = false;
    uint64_t FirstSince = 0;

    TPlaceChain& ChainOf(const TAddressPlace& Place) { return Place.MidWay() ? MidWay : Silent; }
    TAddressPlace* First() const { return Silent.Oldest ? Silent.Oldest : MidWay.Oldest; }
    TAddressPlace* Newest() const { return Silent.Newest ? Silent.Newest : MidWay.Newest; }
};

struct TAddressPlaces::TImpl {
    // The address holding the most first; between as many, the one whose first to go goes before the other's.
    struct TTopFirst {
        bool operator()(const TAddressPlacesEntry* a, const TAddressPlacesEntry* b) const
        {
            if (a->Count != b->Count) return a->Count > b->Count;
            if (a->FirstMidWay != b->FirstMidWay) return !a->FirstMidWay;
            return a->FirstSince < b->FirstSince;
        }
    };
    using TOrder = std::set<TAddressPlacesEntry*, TTopFirst>;

    std::unordered_map<TAdmissionAddress, TAddressPlacesEntry, TAdmissionAddressHash> Entries;  // addresses holding places
    TOrder Order[2]; // of the addresses not kept, and of those kept

    TOrder& OrderOf(const TAddressPlacesEntry& entry) { return Order[entry.Kept ? 1 : 0]; }
};

void TAddressPlaces::KeyFirst(TAddressPlacesEntry& Entry)
{
    const TAddressPlace* first = Entry.First();
    Entry.FirstMidWay = first->FMidWay;
    Entry.FirstSince = first->FSince;
}

TAddressPlaces::TAddressPlaces() : FImpl(std::make_unique<TImpl>()) {}

TAddressPlaces::~TAddressPlaces() = default;

void TAddressPlaces::Append(TAddressPlace& Place)
{
    TPlaceChain& chain = Place.FEntry->ChainOf(Place);
    Place.FSince = ++FLastStamp;
    Place.FOlder = chain.Newest;
    Place.FNewer = nullptr;
    (chain.Newest ? chain.Newest->FNewer : chain.Oldest) = &Place;
    chain.Newest = &Place;
}

void TAddressPlaces::Take(TAddressPlace& Place, const TAdmissionAddress& Address, bool Kept)
{
    TAddressPlacesEntry& entry = FImpl->Entries.try_emplace(Address).first->second;
    entry.Address = Address;
    // Out of the order while its key changes; its node goes back in without a new allocation.
    auto node = entry.Count > 0 ? FImpl->OrderOf(entry).extract(&entry) : TImpl::TOrder::node_type();
    if (entry.Kept) FHeldKept -= entry.Count;
    entry.Kept = Kept;
    Place.FEntry = &entry;
    Place.FMidWay = false;
    Append(Place);
    KeyFirst(entry);
    ++entry.Count;
    ++FHeld;
    if (entry.Kept) FHeldKept += entry.Count;
    if (node) FImpl->OrderOf(entry).insert(std::move(node));
    else FImpl->OrderOf(entry).insert(&entry);
}

void TAddressPlaces::Keep(const TAdmissionAddress& Address)
{
    const auto found = FImpl->Entries.find(Address);
    if (found == FImpl->Entries.end() || found->second.Kept) return;
    TAddressPlacesEntry& entry = found->second;
    auto node = FImpl->OrderOf(entry).extract(&entry);
    entry.Kept = true;
    FHeldKept += entry.Count;
    FImpl->OrderOf(entry).insert(std::move(node));
}

void TAddressPlaces::Unlink(TAddressPlace& Place)
{
    TPlaceChain& chain = Place.FEntry->ChainOf(Place);
    (Place.FOlder ? Place.FOlder->FNewer : chain.Oldest) = Place.FNewer;
    (Place.FNewer ? Place.FNewer->FOlder : chain.Newest) = Place.FOlder;
}

void TAddressPlaces::Leave(TAddressPlace& Place)
{
    TAddressPlacesEntry* entry = Place.FEntry;
    if (!entry) return;
    auto node = FImpl->OrderOf(*entry).extract(entry);
    Unlink(Place);
    Place.FEntry = nullptr;
    Place.FOlder = Place.FNewer = nullptr;
    Place.FMidWay = false;
    --entry->Count;
    --FHeld;
    if (entry->Kept) --FHeldKept;
    if (entry->Count > 0) {
        KeyFirst(*entry);
        FImpl->OrderOf(*entry).insert(std::move(node));
    } else {
        FImpl->Entries.erase(entry->Address);
    }
}

void TAddressPlaces::Renew(TAddressPlace& Place)
{
    TAddressPlacesEntry* entry = Place.FEntry;
    if (!entry) return;
    // Moved within its address's own places, so nothing is allocated.
    auto node = FImpl->OrderOf(*entry).extract(entry);
    Unlink(Place);
    Append(Place);
    KeyFirst(*entry);
    FImpl->OrderOf(*entry).insert(std::move(node));
}

void TAddressPlaces::Progress(TAddressPlace& Place)
{
    TAddressPlacesEntry* entry = Place.FEntry;
    if (!entry) return;
    auto node = FImpl->OrderOf(*entry).extract(entry);
    Unlink(Place);
    Place.FMidWay = true;
    Append(Place);
    KeyFirst(*entry);
    FImpl->OrderOf(*entry).insert(std::move(node));
}

TAddressPlace* TAddressPlaces::OldestOf(const TAdmissionAddress& Address) const
{
    const auto found = FImpl->Entries.find(Address);
    return found == FImpl->Entries.end() ? nullptr : found->second.First();
}

int32_t TAddressPlaces::HeldBy(const TAdmissionAddress& Address) const
{
    const auto found = FImpl->Entries.find(Address);
    return found == FImpl->Entries.end() ? 0 : found->second.Count;
}

TAddressPlaces::TChoice TAddressPlaces::Top() const
{
    const TImpl::TOrder& strangers = FImpl->Order[0];
    const TImpl::TOrder& kept = FImpl->Order[1];
    if (kept.empty()) return Top(false);
    if (strangers.empty()) return Top(true);
    return Top(TImpl::TTopFirst()(*kept.begin(), *strangers.begin()));
}

TAddressPlaces::TChoice TAddressPlaces::Top(bool Kept) const
{
    const TImpl::TOrder& order = FImpl->Order[Kept ? 1 : 0];
    if (order.empty()) return {};
    const TAddressPlacesEntry* top = *order.begin();
    return {top->First(), top->Count};
}

TAddressPlace* TAddressPlaces::NewestBeside(const TAddressPlace& Place)
{
    return Place.FEntry ? Place.FEntry->Newest() : nullptr;
}

TAddressPlaces::TChoice TAddressPlaces::ForNewcomer(const TAdmissionAddress& Newcomer) const
{
    const TChoice top = Top();
    if (top.Place && HeldBy(Newcomer) >= top.OfItsAddress) return {nullptr, top.OfItsAddress};
    return top;
}

// ---- TProvenAddresses

void TProvenAddresses::Forget(TOrder::iterator Proof)
{
    FIndex.erase(Proof->Address);
    FOrder.erase(Proof);
}

void TProvenAddresses::ForgetOld(uint64_t Now)
{
    // Two a call outpace the one a proof adds, so the old ones go without a call ever walking the table.
    for (int i = 0; i < 2 && !FOrder.empty() && Old(FOrder.front(), Now); ++i) Forget(FOrder.begin());
}

bool TProvenAddresses::Proved(const TAdmissionAddress& Address, uint64_t Now)
{
    if (FCapacity == 0) return false;
    ForgetOld(Now);
    if (const auto found = FIndex.find(Address); found != FIndex.end()) {
        // Its proof is the latest now: moved to the end, nothing allocated.
        found->second->At = Now;
        FOrder.splice(FOrder.end(), FOrder, found->second);
        return true;
    }
    // The earliest proof is the oldest: when it is younger than an hour, so are all, and none gives way.
    if (FIndex.size() >= FCapacity) {
        if (!Old(FOrder.front(), Now)) return false;
        Forget(FOrder.begin());
    }
    if (FIndex.empty()) FIndex.reserve(FCapacity);
    FOrder.push_back({Address, Now});
    FIndex.emplace(Address, std::prev(FOrder.end()));
    return true;
}

bool TProvenAddresses::Proven(const TAdmissionAddress& Address, uint64_t Now)
{
    ForgetOld(Now);
    const auto found = FIndex.find(Address);
    if (found == FIndex.end()) return false;
    if (!Old(*found->second, Now)) return true;
    Forget(found->second);
    return false;
}

// ---- TWaitingRoom

TWaitingRoom::TEntry TWaitingRoom::Enter(TAddressPlace& Newcomer, const TAdmissionAddress& Address, bool Proven,
                                         const TDropNow& DropNow)
{
    TEntry entry;
    entry.Waiting = FPlaces.Held();
    if (FMax <= 0 || entry.Waiting < FMax) {
        FPlaces.Take(Newcomer, Address, Proven);
        return entry;
    }
    // The proven keep their reserve from strangers, and take strangers' places until they hold it.
    const int32_t kept = FPlaces.HeldKept();
    const bool fromKept =
        kept > 0 && (kept == entry.Waiting || (Proven ? kept >= Reserved() : kept > Reserved()));
    const TAddressPlaces::TChoice top = FPlaces.Top(fromKept);
    TAddressPlace* victim = top.Place;
    bool gone = false;
    if (FClosing >= FMax) {
        // The closes under way keep that many descriptors already: one that goes at once is taken instead.
        TAddressPlace* place = TAddressPlaces::NewestBeside(*victim);
        for (int looked = 0; place && looked < NewestLooked && !gone; ++looked) {
            if (DropNow(*place)) {
                victim = place;
                gone = true;
            } else {
                place = TAddressPlaces::Older(*place);
            }
        }
        const int32_t own = FPlaces.HeldBy(Address);
        if (!gone && (own >= top.OfItsAddress || FClosing >= 4 * FMax)) {
            entry.TurnedAway = true;
            entry.Newest = true;
            entry.OfItsAddress = own;
            entry.Closing = FClosing;
            return entry;
        }
        entry.Newest = gone;
        entry.Closing = FClosing;
    }
    if (!gone) gone = DropNow(*victim);
    FPlaces.Leave(*victim);
    entry.Victim = victim;
    entry.OfItsAddress = top.OfItsAddress;
    if (!gone) {
        entry.VictimClosing = true;
        ++FClosing;
    }
    FPlaces.Take(Newcomer, Address, Proven);
    return entry;
}

} // namespace fc
