// The places of an HTTP port and who goes first when they are full: every connection holds one from its accept
// to its close. A newcomer is never the one refused: it takes the place of a connection that has waited longest on
// its peer (first those that have sent nothing, then by their last progress: a handshake or head not yet whole, a
// viewer that took nothing), and among the longest waiting the one whose address holds the most, so one address's
// flood loses its own first while a client that began a moment ago, from an address holding a few, is not the one
// let go. The connections that finished a request keep half the places from strangers for the hour their address
// is remembered. Locked: called from every loop of the server.
#pragma once

#include "UBaseTypes.h"
#include "UWaitingConnections.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace fc {

// What a connection holding a place carries: its link in the order of who goes first. Touched under the places'
// lock only.
class THTTPPlace {
private:
    friend class THTTPPlaces;
    THTTPPlace* FOlder = nullptr;
    THTTPPlace* FNewer = nullptr;
    int FList = -1;          // which order it is in; -1: it holds no place
    TAdmissionAddress FAddress;
    bool FVictim = false;    // its place was taken for a newcomer, its close under way
};

class THTTPPlaces {
public:
    // What a newcomer's entry gave.
    struct TEntry {
        bool TurnedAway = false;       // it goes, holding no place (closes for room already under way fill the port)
        THTTPPlace* Victim = nullptr;  // the place it took, left already: its connection is to be closed
        String Line;                   // a line for the log, at most one a second
    };

    // Looked: how many of the longest waiting the one to go is chosen from, by its address.
    explicit THTTPPlaces(int32_t Max, int Looked = 64) : FMax(Max > 0 ? Max : 1), FLooked(Looked > 0 ? Looked : 1) {}

    // Peer: the newcomer's address as text; NameOf: a held place's, for the log.
    TEntry Enter(THTTPPlace& Newcomer, const TAdmissionAddress& Address, const String& Peer,
                 const std::function<String(THTTPPlace&)>& NameOf);
    // The connection has made progress with its peer: bytes in, or bytes it took. It goes last of those mid-way.
    void Progress(THTTPPlace& Place);
    // The connection finished a request: its address is remembered for the hour, and its place is kept from strangers.
    void Proved(THTTPPlace& Place);
    // The place is given up, or, for a victim, its close has ended.
    void Leave(THTTPPlace& Place);
    // A line of closes not told yet, when due.
    String Due();
    int32_t Held();

private:
    // The orders: [kept][mid-way], each oldest first.
    struct TOrder {
        THTTPPlace* Oldest = nullptr;
        THTTPPlace* Newest = nullptr;
        int32_t Count = 0;
    };
    static int ListOf(bool Kept, bool MidWay) { return (Kept ? 2 : 0) + (MidWay ? 1 : 0); }
    void Append(THTTPPlace& Place, int List);
    void Unlink(THTTPPlace& Place);
    // Of the longest waiting among the kept places or the others, the one whose address holds the most.
    THTTPPlace* Choose(bool Kept) const;
    int32_t HeldBy(const TAdmissionAddress& Address) const;
    int32_t HeldKept() const { return FOrders[ListOf(true, false)].Count + FOrders[ListOf(true, true)].Count; }

    std::mutex FLock;
    const int32_t FMax;
    const int FLooked;
    int32_t FHeld = 0;
    int32_t FClosing = 0;
    TOrder FOrders[4];
    std::unordered_map<TAdmissionAddress, int32_t, TAdmissionAddressHash> FByAddress;
    TProvenAddresses FProven;
    TWaitingClosesReport FCloses{"HTTP", "on the HTTP port"};
};

} // namespace fc
