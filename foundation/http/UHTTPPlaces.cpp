#include "UHTTPPlaces.h"

#include "UFuncoes.h"

#include <algorithm>
#include <chrono>

namespace fc {

namespace {

constexpr int32_t MinClosing = 64;

uint64_t SteadyMillis()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

void THTTPPlaces::Append(THTTPPlace& Place, int List)
{
    TOrder& order = FOrders[List];
    Place.FList = List;
    Place.FOlder = order.Newest;
    Place.FNewer = nullptr;
    if (order.Newest) order.Newest->FNewer = &Place;
    else order.Oldest = &Place;
    order.Newest = &Place;
    ++order.Count;
}

void THTTPPlaces::Unlink(THTTPPlace& Place)
{
    TOrder& order = FOrders[Place.FList];
    if (Place.FOlder) Place.FOlder->FNewer = Place.FNewer;
    else order.Oldest = Place.FNewer;
    if (Place.FNewer) Place.FNewer->FOlder = Place.FOlder;
    else order.Newest = Place.FOlder;
    --order.Count;
    Place.FOlder = Place.FNewer = nullptr;
    Place.FList = -1;
}

int32_t THTTPPlaces::HeldBy(const TAdmissionAddress& Address) const
{
    const auto it = FByAddress.find(Address);
    return it == FByAddress.end() ? 0 : it->second;
}

THTTPPlace* THTTPPlaces::Choose(bool Kept) const
{
    THTTPPlace* chosen = nullptr;
    int32_t most = 0;
    int looked = 0;
    // Those that have sent nothing go before those mid-way; the oldest first, and the first of the most held wins.
    for (const bool midWay : {false, true}) {
        for (THTTPPlace* p = FOrders[ListOf(Kept, midWay)].Oldest; p && looked < FLooked; p = p->FNewer, ++looked) {
            const int32_t held = HeldBy(p->FAddress);
            if (held > most) {
                most = held;
                chosen = p;
            }
        }
    }
    return chosen;
}

THTTPPlaces::TEntry THTTPPlaces::Enter(THTTPPlace& Newcomer, const TAdmissionAddress& Address, const String& Peer,
                                       const std::function<String(THTTPPlace&)>& NameOf)
{
    TEntry entry;
    std::lock_guard g(FLock);
    const bool proven = FProven.Proven(Address, SteadyMillis());
    const int32_t waiting = FHeld;
    if (FHeld >= FMax) {
        // Closes already under way keep their descriptors until their loops get to them: past as many as the places
        // (and a few more, for a port of few places), newcomers go instead, so the descriptors stay bounded however
        // fast places change hands.
        if (FClosing >= std::max<int32_t>(FMax, MinClosing)) {
            entry.TurnedAway = true;
            entry.Line = FCloses.TurnedAway(TickCount(), Peer, waiting, HeldBy(Address), FClosing);
            return entry;
        }
        // The kept places stay the kept ones' while they hold no more than half; a kept newcomer takes a stranger's
        // place while they hold less.
        const int32_t kept = HeldKept();
        const bool fromKept = kept > 0 && (kept == FHeld || (proven ? kept >= FMax / 2 : kept > FMax / 2));
        THTTPPlace* victim = Choose(fromKept);
        if (!victim) victim = Choose(!fromKept);
        if (victim) {
            const int32_t ofItsAddress = HeldBy(victim->FAddress);
            entry.Line = FCloses.Closed(TickCount(), NameOf(*victim), waiting, ofItsAddress);
            Unlink(*victim);
            if (--FByAddress[victim->FAddress] <= 0) FByAddress.erase(victim->FAddress);
            --FHeld;
            victim->FVictim = true;
            ++FClosing;
            entry.Victim = victim;
        }
    }
    Newcomer.FAddress = Address;
    Newcomer.FVictim = false;
    Append(Newcomer, ListOf(proven, false));
    ++FByAddress[Address];
    ++FHeld;
    return entry;
}

void THTTPPlaces::Progress(THTTPPlace& Place)
{
    std::lock_guard g(FLock);
    if (Place.FList < 0) return;
    const bool kept = Place.FList >= 2;
    Unlink(Place);
    Append(Place, ListOf(kept, true));
}

void THTTPPlaces::Proved(THTTPPlace& Place)
{
    std::lock_guard g(FLock);
    FProven.Proved(Place.FAddress, SteadyMillis());
    if (Place.FList < 0) return;
    Unlink(Place);
    Append(Place, ListOf(true, true));
}

void THTTPPlaces::Leave(THTTPPlace& Place)
{
    std::lock_guard g(FLock);
    if (Place.FVictim) {
        --FClosing;
        Place.FVictim = false;
    }
    if (Place.FList < 0) return;
    Unlink(Place);
    if (--FByAddress[Place.FAddress] <= 0) FByAddress.erase(Place.FAddress);
    --FHeld;
}

String THTTPPlaces::Due()
{
    std::lock_guard g(FLock);
    return FCloses.Due(TickCount());
}

int32_t THTTPPlaces::Held()
{
    std::lock_guard g(FLock);
    return FHeld;
}

} // namespace fc
