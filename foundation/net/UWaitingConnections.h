// The places a port keeps for connections that have not logged in: which one is closed when they are full,
// and the line a second that reports those closes. The address holding the most places loses its oldest,
// so a flood from one address closes only its own connections and a client elsewhere keeps its place
// however long its round trip.
#pragma once

#include "UFuncoes.h"

#include <cstdint>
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

struct TWaitingConnection {
    TAdmissionAddress Address;
    uint64_t Age = 0; // larger: waiting longer (any unit)
};

struct TWaitingChoice {
    int Index = -1;             // in the list given; -1: none waits
    int32_t OfItsAddress = 0;   // the places its address holds, it included
};

// The one to close: the oldest of the address holding the most places; between addresses holding as many,
// the oldest of them all (with one connection an address, the port's oldest goes).
TWaitingChoice ConnectionToClose(const std::vector<TWaitingConnection>& Waiting);

// When every place is held and a newcomer from Newcomer knocks: the connection whose place it takes, as
// ConnectionToClose chooses, when its address holds fewer places than the address holding the most; else
// none (Index -1), since the newcomer's own address holds the most and it is the one turned away.
TWaitingChoice PlaceForNewcomer(const std::vector<TWaitingConnection>& Held, const TAdmissionAddress& Newcomer);

// Counts the closes and lets one line a second report them. Not locked: its owner serializes the calls.
class TWaitingClosesReport {
public:
    static constexpr uint32_t IntervalMs = 1000;

    // Counts one close at Now (a millisecond tick). When a line is due, the closes it reports (this one
    // and those since the last line); else 0, the close being told in the next line.
    uint32_t Closed(uint32_t Now);

private:
    uint32_t FUnreported = 0;
    uint32_t FLineTick = 0;
    bool FLined = false;
};

// The reason a close gives: "64 connections wait <Waiting>, 60 of them from its address, this its oldest",
// with ", 958 closed so since the last line" when the line tells more than this one.
String WaitingCloseReason(int32_t Waiting, const String& WaitingFor, int32_t OfItsAddress, uint32_t Reported);

} // namespace fc
