// The places of an HTTP port and who goes first when they are full: every connection holds one from its accept
// to its close. A newcomer is never the one refused while someone waits on their peer: it takes the place of the
// connection that has waited longest on its peer (silent first, then by its last progress: a handshake or head
// not yet whole, a viewer that took nothing) of the address holding the most, and the addresses that finished a
// request lately keep half the places from strangers. Locked: called from every loop of the server.
#pragma once

#include "UBaseTypes.h"
#include "UWaitingConnections.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace fc {

// What a connection holding a place carries.
class THTTPPlace : public TAddressPlace {
private:
    friend class THTTPPlaces;
    bool FVictim = false;  // under the places' lock: its place was taken for a newcomer, its close under way
};

class THTTPPlaces {
public:
    // What a newcomer's entry gave.
    struct TEntry {
        bool TurnedAway = false;        // it goes, holding no place
        THTTPPlace* Victim = nullptr;  // the place it took, left already: its connection is to be closed
        String Line;                    // a line for the log, at most one a second
    };

    explicit THTTPPlaces(int32_t Max) { FRoom.SetMax(Max); }

    // Peer: the newcomer's address as text; NameOf: a held place's, for the log.
    TEntry Enter(THTTPPlace& Newcomer, const TAdmissionAddress& Address, const String& Peer,
                 const std::function<String(TAddressPlace&)>& NameOf);
    // The connection has made progress with its peer: bytes in, or bytes it took.
    void Progress(TAddressPlace& Place);
    // The address finished a request: it keeps places from strangers for the next hour.
    void Proved(const TAdmissionAddress& Address);
    // The place is given up, or, for a victim, its close has ended.
    void Leave(THTTPPlace& Place);
    // A line of closes not told yet, when due.
    String Due();
    int32_t Held();

private:
    std::mutex FLock;
    TWaitingRoom FRoom;
    TProvenAddresses FProven;
    TWaitingClosesReport FCloses{"HTTP", "on the HTTP port"};
};

} // namespace fc
