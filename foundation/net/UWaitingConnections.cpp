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
    int Oldest = -1;
};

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
        if (tally.Oldest < 0 || Waiting[i].Age > Waiting[tally.Oldest].Age) tally.Oldest = i;
    }
    for (const auto& [address, tally] : tallies) {
        const bool more = tally.Count > choice.OfItsAddress;
        // Ties go to the earlier in the list, so the choice does not hang on the map's order.
        const bool asManyButOlder = tally.Count == choice.OfItsAddress &&
                                    (Waiting[tally.Oldest].Age > Waiting[choice.Index].Age ||
                                     (Waiting[tally.Oldest].Age == Waiting[choice.Index].Age && tally.Oldest < choice.Index));
        if (more || asManyButOlder) choice = {tally.Oldest, tally.Count};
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

struct TAddressPlacesEntry {
    TAdmissionAddress Address;
    int32_t Count = 0;
    TAddressPlace* Oldest = nullptr;
    TAddressPlace* Newest = nullptr;
    uint64_t OldestArrival = 0;  // of Oldest: the key of the order below, kept beside it
};

struct TAddressPlaces::TImpl {
    // The address holding the most first; between as many, the one whose oldest place is the oldest.
    struct TTopFirst {
        bool operator()(const TAddressPlacesEntry* a, const TAddressPlacesEntry* b) const
        {
            if (a->Count != b->Count) return a->Count > b->Count;
            return a->OldestArrival < b->OldestArrival;
        }
    };

    std::unordered_map<TAdmissionAddress, TAddressPlacesEntry, TAdmissionAddressHash> Entries;  // addresses holding places
    std::set<TAddressPlacesEntry*, TTopFirst> Order;
};

TAddressPlaces::TAddressPlaces() : FImpl(std::make_unique<TImpl>()) {}

TAddressPlaces::~TAddressPlaces() = default;

void TAddressPlaces::Take(TAddressPlace& Place, const TAdmissionAddress& Address)
{
    TAddressPlacesEntry& entry = FImpl->Entries.try_emplace(Address).first->second;
    entry.Address = Address;
    // Out of the order while its key changes; its node goes back in without a new allocation.
    auto node = entry.Count > 0 ? FImpl->Order.extract(&entry) : decltype(FImpl->Order)::node_type();
    Place.FEntry = &entry;
    Place.FArrival = ++FLastArrival;
    Place.FOlder = entry.Newest;
    Place.FNewer = nullptr;
    if (entry.Newest) {
        entry.Newest->FNewer = &Place;
    } else {
        entry.Oldest = &Place;
        entry.OldestArrival = Place.FArrival;
    }
    entry.Newest = &Place;
    ++entry.Count;
    ++FHeld;
    if (node) FImpl->Order.insert(std::move(node));
    else FImpl->Order.insert(&entry);
}

void TAddressPlaces::Unlink(TAddressPlace& Place)
{
    TAddressPlacesEntry* entry = Place.FEntry;
    (Place.FOlder ? Place.FOlder->FNewer : entry->Oldest) = Place.FNewer;
    (Place.FNewer ? Place.FNewer->FOlder : entry->Newest) = Place.FOlder;
}

void TAddressPlaces::Leave(TAddressPlace& Place)
{
    TAddressPlacesEntry* entry = Place.FEntry;
    if (!entry) return;
    auto node = FImpl->Order.extract(entry);
    Unlink(Place);
    if (entry->Oldest) entry->OldestArrival = entry->Oldest->FArrival;
    Place.FEntry = nullptr;
    Place.FOlder = Place.FNewer = nullptr;
    --entry->Count;
    --FHeld;
    if (entry->Count > 0) FImpl->Order.insert(std::move(node));
    else FImpl->Entries.erase(entry->Address);
}

void TAddressPlaces::Renew(TAddressPlace& Place)
{
    TAddressPlacesEntry* entry = Place.FEntry;
    if (!entry) return;
    // Moved within its address's own places, so nothing is allocated.
    auto node = FImpl->Order.extract(entry);
    Unlink(Place);
    Place.FArrival = ++FLastArrival;
    Place.FOlder = entry->Newest;
    Place.FNewer = nullptr;
    (entry->Newest ? entry->Newest->FNewer : entry->Oldest) = &Place;
    entry->Newest = &Place;
    entry->OldestArrival = entry->Oldest->FArrival;
    FImpl->Order.insert(std::move(node));
}

TAddressPlace* TAddressPlaces::OldestOf(const TAdmissionAddress& Address) const
{
    const auto found = FImpl->Entries.find(Address);
    return found == FImpl->Entries.end() ? nullptr : found->second.Oldest;
}

int32_t TAddressPlaces::HeldBy(const TAdmissionAddress& Address) const
{
    const auto found = FImpl->Entries.find(Address);
    return found == FImpl->Entries.end() ? 0 : found->second.Count;
}

TAddressPlaces::TChoice TAddressPlaces::Top() const
{
    if (FImpl->Order.empty()) return {};
    const TAddressPlacesEntry* top = *FImpl->Order.begin();
    return {top->Oldest, top->Count};
}

TAddressPlace* TAddressPlaces::NewestBeside(const TAddressPlace& Place)
{
    return Place.FEntry ? Place.FEntry->Newest : nullptr;
}

TAddressPlaces::TChoice TAddressPlaces::ForNewcomer(const TAdmissionAddress& Newcomer) const
{
    if (FImpl->Order.empty()) return {};
    const TAddressPlacesEntry* top = *FImpl->Order.begin();
    if (HeldBy(Newcomer) >= top->Count) return {nullptr, top->Count};
    return {top->Oldest, top->Count};
}

// ---- TWaitingRoom

TWaitingRoom::TEntry TWaitingRoom::Enter(TAddressPlace& Newcomer, const TAdmissionAddress& Address, const TDropNow& DropNow)
{
    TEntry entry;
    entry.Waiting = FPlaces.Held();
    if (FMax <= 0 || entry.Waiting < FMax) {
        FPlaces.Take(Newcomer, Address);
        return entry;
    }
    const TAddressPlaces::TChoice top = FPlaces.Top();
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
    FPlaces.Take(Newcomer, Address);
    return entry;
}

} // namespace fc
