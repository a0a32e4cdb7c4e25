// A service and its open files: the soft limit raised to the hard one at start, as servers commonly do, and
// what a listener does when the process has no descriptor left for a newcomer. It keeps one spare, gives it
// up for a moment to take the newcomer off the queue and close it (the newcomer learns at once instead of
// waiting there for a place that may never come, and the queue never fills), and tells the failures in at
// most one line a second. The port accepts again as soon as descriptors are free.
#pragma once

#include "UBaseTypes.h"
#include "UWaitingConnections.h"

#include <cstdint>
#include <functional>
#include <optional>

#include <sys/socket.h>

namespace fc {

// ---- The process's limit

struct TOpenFilesLimit {
    uint64_t Soft = 0; // RLIM_INFINITY reads as UINT64_MAX
    uint64_t Hard = 0;
};

TOpenFilesLimit OpenFilesLimit();
// Raises the soft limit to the hard one; the limits then in force.
TOpenFilesLimit RaiseOpenFilesLimit();
// "1024", or "unlimited".
String OpenFilesLimitText(uint64_t Limit);

// ---- The places the limit pays for

// What a service's ports keep open at most: the HTTP port's places, the stream port's connections waiting to
// authenticate (0: the service has no stream port), and the administration port's waiting for their login.
struct TPortPlaces {
    int32_t HTTP = 0;
    int32_t StreamWaiting = 0;
    int32_t AdminWaiting = 64;
};

// The places a port keeps for connections waiting for a login or an answer (a stream port's slots besides): a
// sixteenth of the limit of open files, from 64 to 1,024. So many that a newcomer's place outlasts its round trip
// under the churn one attacking core makes (8,000 to 25,000 connections a second measured on loopback), as far as
// the descriptors pay for them.
int32_t WaitingPlacesFor(uint64_t Limit);

struct TPlacesBudget {
    TPortPlaces Places;
    // The descriptors the wanted places take with what the service keeps besides, and a line for the service's log
    // when the limit is below them (empty when it is not).
    uint64_t Needed = 0;
    String Note;
    // The HTTP places each limit allows (the memory's only where there is one); Places.HTTP keeps the fewer.
    int32_t HTTPByOpenFiles = 0;
    std::optional<int32_t> HTTPByMemory;
    // The line that says so at start.
    String Start;
};

// The places a limit of open files pays for. Besides the places, a service keeps descriptors of its own (files,
// listeners, the loops of its threads, the spares), its waiting logins and a few administrators, a stream port's
// phones in every slot, and, for the waiting connections of a port whose connections live on other threads, as many
// again on their way out after a close for room. Where the limit is below all that, the HTTP places give way first,
// down to 64, then the stream port's waiting places, down to 16: both are then shared out by address before the
// descriptors run out, instead of one address taking the last of them.
TPlacesBudget PlacesForOpenFiles(uint64_t Limit, int32_t DeviceSlots, int32_t ReceiveThreads, TPortPlaces Wanted);

// ---- The places the memory pays for

// The most one HTTP place may cost: a TLS session in its handshake, or a TLS viewer with a 16 KiB record pending,
// with the kernel's socket buffers, which the control group charges to the service. To be tuned by measurement.
constexpr uint64_t HTTPPlaceWorstCost = 96 * 1024;
// What the service keeps besides its HTTP places: the phones' media in every slot, and the program, its threads,
// the log and the allocator's slack.
constexpr uint64_t DeviceSlotCost = 2 << 20;
constexpr uint64_t ServiceBaseCost = 64 << 20;

// The HTTP places that fit a memory limit at their worst cost beside what the service keeps besides, at least 64.
int32_t HTTPPlacesForMemory(uint64_t Limit, int32_t DeviceSlots);

// The places both limits pay for: those of the open files, with the HTTP places also within the memory limit
// (none: no limit), and the line that tells both at start.
TPlacesBudget PlacesFor(uint64_t OpenFiles, std::optional<uint64_t> Memory, int32_t DeviceSlots,
                        int32_t ReceiveThreads, TPortPlaces Wanted);

// ---- A listener out of descriptors

// Whether an accept failed for lack of descriptors, the process's (EMFILE) or the system's (ENFILE).
bool OutOfDescriptors(int Error);

// Takes a newcomer off a listener's queue (close-on-exec): its descriptor, or -1 with the reason in errno. Every
// listener of the process accepts through it, so that no accept takes the descriptor a listener's shortage frees
// for a moment to shed its own newcomer: each listener keeps its spare, and every port goes on shedding.
int AcceptNewcomer(int ListenerFd, sockaddr* Peer, socklen_t* Length);

// The spare and the report of one listening owner; used by one thread at a time (the one that accepts).
class TAcceptShortage {
public:
    TAcceptShortage();
    ~TAcceptShortage();
    TAcceptShortage(const TAcceptShortage&) = delete;
    TAcceptShortage& operator=(const TAcceptShortage&) = delete;

    // A line for the owner's log; called while the spare is given up, so that a log that opens its file
    // for each line still can (at a failure and at a held line told later).
    using TLog = std::function<void(const String& Line)>;

    // What the owner does after a failed accept.
    enum class TNext {
        AcceptNow, // a newcomer was shed, or failed on its own (it reset first): the next is taken at once
        Wait,      // out of descriptors with no newcomer waiting: the listener is waited for as usual
        TryLater   // short of memory, no descriptor to be had even for a moment, or a failure not known
    };
    // After an accept on ListenerFd (a listening socket of port Port) failed with Error. When the process is
    // out of descriptors, the next newcomer is taken off the queue and closed unserved. A shortage of
    // descriptors or memory is logged, at most a line a second; a failure of the newcomer's own is no news.
    TNext Failed(int ListenerFd, int Port, int Error, const TLog& Log);
    // The line of the failures a second held back, once it is over (Now, a millisecond tick): the owner calls it
    // when Report().MsToHeldLine says, so that a burst's last failures are told though no other comes.
    void TellHeld(uint32_t Now, const TLog& Log);
    const TLineASecond& Report() const { return FReport; }

    bool HoldsSpare() const { return FSpare >= 0; }

private:
    void Tell(uint32_t Failures, const TLog& Log) const;

    int FSpare = -1;
    TLineASecond FReport; // a line a second, whatever the failure
    // The last failure, which the next line names.
    int FPort = 0;
    int FError = 0;
    String FShed;
};

} // namespace fc
