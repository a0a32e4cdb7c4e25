#include "UHTTPPlaces.h"

#include "UFuncoes.h"

#include <chrono>

namespace fc {

namespace {

uint64_t SteadyMillis()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

THTTPPlaces::TEntry THTTPPlaces::Enter(THTTPPlace& Newcomer, const TAdmissionAddress& Address, const String& Peer,
                                       const std::function<String(TAddressPlace&)>& NameOf)
{
    TEntry entry;
    std::lock_guard g(FLock);
    // Every close here is posted to the victim's loop: none goes at once.
    const TWaitingRoom::TEntry room =
        FRoom.Enter(Newcomer, Address, FProven.Proven(Address, SteadyMillis()), [](TAddressPlace&) { return false; });
    entry.TurnedAway = room.TurnedAway;
    // Every place here is a connection's.
    entry.Victim = static_cast<THTTPPlace*>(room.Victim);
    if (entry.Victim) entry.Victim->FVictim = true;
    if (room.TurnedAway || room.Victim)
        entry.Line = room.TurnedAway ? FCloses.TurnedAway(TickCount(), Peer, room.Waiting, room.OfItsAddress, room.Closing)
                                     : FCloses.Closed(TickCount(), NameOf(*room.Victim), room.Waiting, room.OfItsAddress);
    return entry;
}

void THTTPPlaces::Progress(TAddressPlace& Place)
{
    std::lock_guard g(FLock);
    if (Place.HoldsPlace()) FRoom.Progress(Place);
}

void THTTPPlaces::Proved(const TAdmissionAddress& Address)
{
    std::lock_guard g(FLock);
    FProven.Proved(Address, SteadyMillis());
    FRoom.Proved(Address);
}

void THTTPPlaces::Leave(THTTPPlace& Place)
{
    std::lock_guard g(FLock);
    FRoom.Leave(Place);
    if (Place.FVictim) FRoom.Closed();
    Place.FVictim = false;
}

String THTTPPlaces::Due()
{
    std::lock_guard g(FLock);
    return FCloses.Due(TickCount());
}

int32_t THTTPPlaces::Held()
{
    std::lock_guard g(FLock);
    return FRoom.Held();
}

} // namespace fc
