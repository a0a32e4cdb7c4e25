// The places a port keeps for connections that have not logged in: which one is closed when they are full,
// and the line a second that reports those closes. The address holding the most places loses one, so a flood
// from one address closes only its own connections and a client elsewhere keeps its place however long its
// round trip; of that address, one that has sent nothing goes before one mid-way, so a flood of silent
// connections from many addresses closes its own before a client that speaks. Addresses that proved themselves
// lately keep a share of the places that strangers cannot take.
#pragma once

#include "UFuncoes.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fc {

// The address a peer's waiting connections count under. An IPv4 address as it is (an IPv4-mapped IPv6
// address as its IPv4 address); an IPv6 address by its first 64 bits, since one host commonly holds a
// whole /64. Text that is no address counts as one address of its own.
struct TAdmissionAddress {
    uint64_t High = 0;
    uint64_t Low = 0;
    bool operator==(const TAdmissionAddress&) const = default;
};
TAdmissionAddress AdmissionAddressOf(const String& PeerAddress);
struct TAdmissionAddressHash {
    size_t operator()(const TAdmissionAddress& a) const noexcept
    {
        return std::hash<uint64_t>()(a.High * 0x9E3779B97F4A7C15ull ^ a.Low);
    }
};

struct TWaitingConnection {
    TAdmissionAddress Address;
    uint64_t Age = 0;    // larger: waiting longer (any unit); mid-way, since its last progress
    bool MidWay = false; // it has sent something (a handshake, a login begun)
};

struct TWaitingChoice {
    int Index = -1;             // in the list given; -1: none waits
    int32_t OfItsAddress = 0;   // the places its address holds, it included
};

// The one to close, of the address holding the most places: its oldest that has sent nothing, else its one mid-way
// with no progress for longest. Between addresses holding as many, the same rule over their choices (with one
// connection an address, the port's oldest silent one goes, and one mid-way only when none is silent).
TWaitingChoice ConnectionToClose(const std::vector<TWaitingConnection>& Waiting);

// Counts events told in one line a second at most. Not locked: its owner serializes the calls.
class TLineASecond {
public:
    static constexpr uint32_t IntervalMs = 1000;

    // Counts one event at Now (a millisecond tick): the events the line due now tells, this one included; 0 when
    // the last line is less than a second old, Due telling them later.
    uint32_t Counted(uint32_t Now)
    {
        ++FUntold;
        return Due(Now);
    }
    // The events not told yet, once a second has passed since the last line; else 0.
    uint32_t Due(uint32_t Now);
    // Events not told yet, and the milliseconds until a line may tell them.
    uint32_t Untold() const { return FUntold; }
    uint32_t MsToNextLine(uint32_t Now) const;
    // When events are held back, the milliseconds until Due tells them (the owner's timer waits that long, so a
    // burst's last events are told though no other comes); none when none are.
    std::optional<uint32_t> MsToHeldLine(uint32_t Now) const;

private:
    uint32_t FUntold = 0;
    uint32_t FLineTick = 0;
    bool FLined = false;
};

// The line a second that tells the closes: "<Kind> connection from <address> closed: <reason>", naming the last
// close and counting those since the line before. Not locked: its owner serializes the calls.
class TWaitingClosesReport {
public:
    // Kind begins the line ("HTTP"); WaitingFor tells what the connections wait for ("on the HTTP port").
    TWaitingClosesReport(String Kind, String WaitingFor) : FKind(std::move(Kind)), FWaitingFor(std::move(WaitingFor)) {}

    // Counts one close at Now (a millisecond tick): the connection from PeerAddress, when Waiting connections
    // waited, OfItsAddress of them from its address. The line due now, telling this close and those since the
    // last line; empty when the last line is less than a second old: Due tells it later.
    String Closed(uint32_t Now, const String& PeerAddress, int32_t Waiting, int32_t OfItsAddress);
    // The same for a newcomer closed at once instead, because Closing connections closed for room earlier are still
    // on their way out: its address holds the most of the Waiting.
    String TurnedAway(uint32_t Now, const String& PeerAddress, int32_t Waiting, int32_t OfItsAddress, int32_t Closing);
    // The line of the closes not told yet, once a second has passed since the last line; else empty.
    String Due(uint32_t Now);
    const TLineASecond& Pace() const { return FPace; }

private:
    String Line(uint32_t Closes) const;

    const String FKind;
    const String FWaitingFor;
    TLineASecond FPace;
    // The last close not told yet.
    String FAddress;
    int32_t FWaiting = 0;
    int32_t FOfItsAddress = 0;
    int32_t FClosing = 0; // above 0: the last was a newcomer turned away
};

// The reason a close gives: "64 connections wait <Waiting>, 60 of them from its address, this its oldest",
// with ", 958 closed so since the last line" when the line tells more than this one. With Closing above 0, a
// newcomer turned away: "..., 60 of them from its address, and 64 closed for room are still closing: this its
// newest".
String WaitingCloseReason(int32_t Waiting, const String& WaitingFor, int32_t OfItsAddress, uint32_t Reported,
                          int32_t Closing = 0);

// ---- Places held, kept by address as connections come and go

struct TAddressPlacesEntry;

// What a connection holding a place carries (a connection type derives from it): its link among the places
// of its address.
class TAddressPlace {
public:
    bool HoldsPlace() const { return FEntry != nullptr; }
    bool MidWay() const { return FMidWay; }

private:
    friend class TAddressPlaces;
    TAddressPlacesEntry* FEntry = nullptr;
    TAddressPlace* FOlder = nullptr;
    TAddressPlace* FNewer = nullptr;
    uint64_t FSince = 0;  // its arrival; mid-way, its last progress
    bool FMidWay = false;
};

// The places of a port, by address: each address's count and its places in the order they go (those that have sent
// nothing oldest first, then those mid-way by their last progress), and the addresses in the order
// ConnectionToClose chooses from, kept up to date as places are taken, progress and are left, so the place a
// newcomer takes is found in time that does not grow with the places held. Not locked: its owner serializes the
// calls.
class TAddressPlaces {
public:
    TAddressPlaces();
    ~TAddressPlaces();
    TAddressPlaces(const TAddressPlaces&) = delete;
    TAddressPlaces& operator=(const TAddressPlaces&) = delete;

    // The place is taken under Address, the newest of all. It must hold no place yet. Kept: the address is one of
    // those kept apart (it proved itself), as it is from now on; else it is one no longer.
    void Take(TAddressPlace& Place, const TAdmissionAddress& Address, bool Kept = false);
    // The places Address holds are kept apart from now on.
    void Keep(const TAdmissionAddress& Address);
    // The place is given up; nothing when it holds none.
    void Leave(TAddressPlace& Place);
    // The place, held, becomes the newest of all, its address unchanged.
    void Renew(TAddressPlace& Place);
    // The place, held, has made progress: mid-way from now on, and the last to go of those mid-way.
    void Progress(TAddressPlace& Place);
    // The place of Address that goes first (its oldest, while none made progress), or none.
    TAddressPlace* OldestOf(const TAdmissionAddress& Address) const;

    int32_t Held() const { return FHeld; }
    int32_t HeldKept() const { return FHeldKept; }
    int32_t HeldBy(const TAdmissionAddress& Address) const;

    struct TChoice {
        TAddressPlace* Place = nullptr;  // none: the newcomer is turned away (or no place is held)
        int32_t OfItsAddress = 0;        // the places the address holding the most holds
    };
    // When every place is held and a newcomer from Newcomer knocks: the place it takes, the one ConnectionToClose
    // would choose, when the newcomer's address holds fewer places than the address holding the most; else none,
    // since the newcomer's own address holds the most and it is the one turned away.
    TChoice ForNewcomer(const TAdmissionAddress& Newcomer) const;
    // The place ConnectionToClose would choose among all held, whoever knocks; none when none is held.
    TChoice Top() const;
    // The same among the addresses kept apart only, or among the others only.
    TChoice Top(bool Kept) const;
    // The newest place of the address a held place is held under (of those that have sent nothing, while any has
    // not), and the place held just before one among its kind (none for the oldest): a walk from the newest end.
    static TAddressPlace* NewestBeside(const TAddressPlace& Place);
    static TAddressPlace* Older(const TAddressPlace& Place) { return Place.FOlder; }

private:
    // Takes the place out of its address's chain, oldest first; the rest of its state is left to the caller.
    static void Unlink(TAddressPlace& Place);
    // Puts it at the newest end of its kind's chain, stamped now.
    void Append(TAddressPlace& Place);
    // The keys the address is ordered by, from the place of it that goes first.
    static void KeyFirst(TAddressPlacesEntry& Entry);

    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    int32_t FHeld = 0;
    int32_t FHeldKept = 0;
    uint64_t FLastStamp = 0;
};

// ---- Addresses that proved themselves

// The addresses (as they count for places) that logged in or answered their challenge within the last hour, at
// most Capacity of them. A proof is forgotten for its age, never for room: when the table is full, a new address
// takes the place of a proof an hour old or is not remembered, so proofs from many addresses cannot push out one
// made within the hour. Each call costs the same however full the table is. A full table of the default capacity
// takes about 420 KiB. Not locked: its owner serializes the calls.
class TProvenAddresses {
public:
    static constexpr uint64_t RememberedMs = 60 * 60 * 1000;
    static constexpr size_t DefaultCapacity = 4096;

    explicit TProvenAddresses(size_t Capacity = DefaultCapacity) : FCapacity(Capacity) {}

    // Now: a millisecond tick of a clock that does not wrap. True when the proof is remembered: the address's
    // hour starts over, or it takes a free place or an old proof's; false when every place holds a younger proof.
    bool Proved(const TAdmissionAddress& Address, uint64_t Now);
    bool Proven(const TAdmissionAddress& Address, uint64_t Now);
    // Proofs held, those an hour old not forgotten yet included.
    size_t Size() const { return FIndex.size(); }

private:
    struct TProof {
        TAdmissionAddress Address;
        uint64_t At = 0;
    };
    using TOrder = std::list<TProof>;
    bool Old(const TProof& Proof, uint64_t Now) const { return Now - Proof.At >= RememberedMs; }
    void Forget(TOrder::iterator Proof);
    // Forgets the earliest proofs while they are an hour old, a few at a time.
    void ForgetOld(uint64_t Now);

    const size_t FCapacity;
    TOrder FOrder; // the earliest proof first
    std::unordered_map<TAdmissionAddress, TOrder::iterator, TAdmissionAddressHash> FIndex;
};

// ---- The places of connections that wait, when a close for room ends on another thread

// The places of a port's connections that wait for their owner's word (a login, the answer to a challenge), where a
// connection closed for room may live on another thread and give its descriptor back only when that thread gets to
// it. Past Max, a newcomer takes the place ConnectionToClose chooses, among the strangers' or among the proven
// addresses' places: the proven keep half the places (Reserved) beyond the reach of strangers' newcomers. A
// stranger's newcomer takes a stranger's place while the proven hold no more than that, and a proven newcomer
// takes a stranger's place while the proven hold less. While Max such closes are still under way, the newest place of that address whose connection can go at
// once (one accepted a moment ago, not yet with its thread) is taken instead; where none can, a newcomer of that
// address is turned away: what one address keeps open stays bounded however fast it comes back. A newcomer of
// another address takes its place in any case, up to 4 × Max closes under way. Not locked: its owner serializes the
// calls.
class TWaitingRoom {
public:
    // Closes the place's connection at once when its descriptor has not reached its thread yet: true, and it is
    // gone; else false, and its close is the owner's to begin (the entry's VictimClosing).
    using TDropNow = std::function<bool(TAddressPlace& Place)>;

    struct TEntry {
        TAddressPlace* Victim = nullptr; // the place given up for the newcomer, left already
        bool VictimClosing = false;      // its close is under way on another thread: counted until Closed
        bool TurnedAway = false;         // the newcomer goes instead, holding no place
        bool Newest = false;             // the victim (or the newcomer turned away) is its address's newest
        int32_t Waiting = 0;             // places held when the newcomer came
        int32_t OfItsAddress = 0;        // of them, held by the address that lost one
        int32_t Closing = 0;             // closes under way then
    };

    // 0: no bound.
    void SetMax(int32_t Max) { FMax = Max; }
    int32_t Max() const { return FMax; }
    // The places the proven addresses keep from strangers.
    int32_t Reserved() const { return FMax / 2; }
    // The newcomer's place, unless it is turned away; the place it takes from another. Proven: its address proved
    // itself lately.
    TEntry Enter(TAddressPlace& Newcomer, const TAdmissionAddress& Address, bool Proven, const TDropNow& DropNow);
    TEntry Enter(TAddressPlace& Newcomer, const TAdmissionAddress& Address, const TDropNow& DropNow)
    {
        return Enter(Newcomer, Address, false, DropNow);
    }
    // The place is given up (admitted, closed); nothing when it holds none.
    void Leave(TAddressPlace& Place) { FPlaces.Leave(Place); }
    // Its connection has sent something (its first bytes, a step of its handshake or login).
    void Progress(TAddressPlace& Place) { FPlaces.Progress(Place); }
    // Address has proved itself: the places it holds count among the proven ones.
    void Proved(const TAdmissionAddress& Address) { FPlaces.Keep(Address); }
    // A close Enter counted as under way has ended.
    void Closed() { --FClosing; }
    int32_t Held() const { return FPlaces.Held(); }
    int32_t HeldByProven() const { return FPlaces.HeldKept(); }
    int32_t Closing() const { return FClosing; }

private:
    // How far from its address's newest place a place that can go at once is looked for.
    static constexpr int NewestLooked = 64;

    TAddressPlaces FPlaces;
    int32_t FMax = 0;
    int32_t FClosing = 0;
};

} // namespace fc
