#include "UDescriptorShortage.h"

#include "UFuncoes.h"
#include "UMemoryLimit.h"
#include "USocketCore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

namespace fc {

namespace {

uint64_t LimitValue(rlim_t value)
{
    return value == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(value);
}

int OpenSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The peer as the services name it elsewhere; Length as accept gave it.
String ShedPeerText(asio::ip::tcp::endpoint& Peer, socklen_t Length)
{
    const int family = Peer.data()->sa_family;
    if (Length > Peer.capacity() || (family != AF_INET && family != AF_INET6)) return "an unknown address";
    Peer.resize(Length);
    return AddressText(Peer.address());
}

// Shared by every accept, held alone by a shed: between giving up its spare and having it back, a listener's shed
// is the only accept of the process.
std::shared_mutex gAcceptLock;

// Failures that end the newcomer's own connection, the listener unharmed (see accept(2)).
bool NewcomersOwnFailure(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

bool NewcomerWaits(int listener)
{
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// The HTTP places a service keeps however short its limits: fewer would let a handful of connections shut it out.
constexpr int32_t LeastHTTP = 64;

// "20,000".
String Grouped(int32_t value)
{
    const String digits = std::to_string(value);
    String grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

} // namespace

TOpenFilesLimit OpenFilesLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    return {LimitValue(limit.rlim_cur), LimitValue(limit.rlim_max)};
}

TOpenFilesLimit RaiseOpenFilesLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return OpenFilesLimit();
}

String OpenFilesLimitText(uint64_t Limit)
{
    return Limit == UINT64_MAX ? String("unlimited") : std::to_string(Limit);
}

int32_t WaitingPlacesFor(uint64_t Limit)
{
    return static_cast<int32_t>(std::clamp<uint64_t>(Limit / 16, 64, 1024));
}

TPlacesBudget PlacesForOpenFiles(uint64_t Limit, int32_t DeviceSlots, int32_t ReceiveThreads, TPortPlaces Wanted)
{
    // The process's own: standard streams, the log, the registry, listeners, spares, watches, the announcement, and
    // each thread's loop.
    const int64_t own = 64 + 4 * int64_t(std::max(ReceiveThreads, 0));
    // Waiting logins (closed for room on the service thread, at once) and the administrators logged in.
    const int64_t admin = std::max(Wanted.AdminWaiting, 0) + 16;
    const int64_t slots = std::max(DeviceSlots, 0);
    // An HTTP connection closed for a newcomer's place keeps its descriptor until its thread ends.
    constexpr int64_t HTTPLeaving = 64;
    constexpr int64_t LeastWaiting = 16;
    const auto streamNeeds = [&](int64_t waiting) { return Wanted.StreamWaiting > 0 ? slots + 2 * waiting : 0; };

    TPlacesBudget budget;
    budget.Places = Wanted;
    budget.Needed = static_cast<uint64_t>(own + admin + streamNeeds(Wanted.StreamWaiting) + Wanted.HTTP + HTTPLeaving);
    if (Limit >= budget.Needed) return budget;

    const int64_t left = static_cast<int64_t>(std::min<uint64_t>(Limit, INT64_MAX)) - own - admin;
    int64_t waiting = Wanted.StreamWaiting;
    int64_t http = left - streamNeeds(waiting) - HTTPLeaving;
    if (http < LeastHTTP && Wanted.StreamWaiting > 0) {
        waiting = std::clamp<int64_t>((left - slots - HTTPLeaving - LeastHTTP) / 2, LeastWaiting, Wanted.StreamWaiting);
        http = left - streamNeeds(waiting) - HTTPLeaving;
    }
    budget.Places.HTTP = static_cast<int32_t>(std::clamp<int64_t>(http, LeastHTTP, Wanted.HTTP));
    budget.Places.StreamWaiting = static_cast<int32_t>(waiting);
    budget.Note = "Open files limit " + OpenFilesLimitText(Limit) + ", below the " + std::to_string(budget.Needed) +
                  " the ports' places take: the HTTP port keeps " + std::to_string(budget.Places.HTTP) + " places (not " +
                  std::to_string(Wanted.HTTP) + ")";
    if (waiting < Wanted.StreamWaiting)
        budget.Note += " and the stream port " + std::to_string(waiting) + " connections waiting to authenticate (not " +
                       std::to_string(Wanted.StreamWaiting) + ")";
    budget.Note += ", shared out by address; raise the limit (LimitNOFILE, ulimit -Hn) for more";
    return budget;
}

int32_t HTTPPlacesForMemory(uint64_t Limit, int32_t DeviceSlots)
{
    const uint64_t kept = ServiceBaseCost + DeviceSlotCost * static_cast<uint64_t>(std::max(DeviceSlots, 0));
    const uint64_t places = Limit > kept ? (Limit - kept) / HTTPPlaceWorstCost : 0;
    return static_cast<int32_t>(std::clamp<uint64_t>(places, LeastHTTP, INT32_MAX));
}

TPlacesBudget PlacesFor(uint64_t OpenFiles, std::optional<uint64_t> Memory, int32_t DeviceSlots,
                        int32_t ReceiveThreads, TPortPlaces Wanted)
{
    // What each limit allows, beyond what the port wants, so that the line tells the room either leaves.
    TPortPlaces unbounded = Wanted;
    unbounded.HTTP = INT32_MAX;
    const int32_t byFiles = PlacesForOpenFiles(OpenFiles, DeviceSlots, ReceiveThreads, unbounded).Places.HTTP;
    std::optional<int32_t> byMemory;
    if (Memory) byMemory = HTTPPlacesForMemory(*Memory, DeviceSlots);

    // The descriptors' note then speaks of the places the memory leaves, not of some it could never hold.
    TPortPlaces fitting = Wanted;
    if (byMemory) fitting.HTTP = std::min(fitting.HTTP, *byMemory);
    TPlacesBudget budget = PlacesForOpenFiles(OpenFiles, DeviceSlots, ReceiveThreads, fitting);
    budget.HTTPByOpenFiles = byFiles;
    budget.HTTPByMemory = byMemory;

    const int32_t kept = budget.Places.HTTP;
    const String byMemoryText =
        Memory ? Grouped(*byMemory) + " by the memory limit " + MemoryText(*Memory) : String("no memory limit");
    budget.Start = "HTTP places: " + Grouped(byFiles) + " by the open files limit " + OpenFilesLimitText(OpenFiles) +
                   ", " + byMemoryText + "; keeping " + Grouped(kept);
    if (kept < byFiles && (!byMemory || kept < *byMemory)) budget.Start += ", the most the port keeps";
    return budget;
}

bool OutOfDescriptors(int Error)
{
    return Error == EMFILE || Error == ENFILE;
}

int AcceptNewcomer(int ListenerFd, sockaddr* Peer, socklen_t* Length)
{
    int fd, error;
    {
        std::shared_lock accepting(gAcceptLock);
        fd = ::accept4(ListenerFd, Peer, Length, SOCK_CLOEXEC);
        error = errno;
    }
    // The callers read the reason after the lock has gone.
    errno = error;
    return fd;
}

TAcceptShortage::TAcceptShortage() : FSpare(OpenSpare()) {}

TAcceptShortage::~TAcceptShortage()
{
    if (FSpare >= 0) ::close(FSpare);
}

TAcceptShortage::TNext TAcceptShortage::Failed(int ListenerFd, int Port, int Error, const TLog& Log)
{
    const bool outOfDescriptors = OutOfDescriptors(Error);
    // A newcomer that gave up before its accept, a refusal by a filter: that connection's own end.
    if (NewcomersOwnFailure(Error)) return TNext::AcceptNow;
    if (!outOfDescriptors && Error != ENOMEM && Error != ENOBUFS) return TNext::TryLater;
    // Out of descriptors, an accept fails whether a newcomer waits or not: only one that waits is news.
    if (outOfDescriptors && !NewcomerWaits(ListenerFd)) return TNext::Wait;

    FShed.clear();
    std::unique_lock alone(gAcceptLock);
    // The spare is had back as descriptors free up, so a shortage that outlasts a shed keeps shedding.
    if (outOfDescriptors && FSpare < 0) FSpare = OpenSpare();
    const bool released = outOfDescriptors && FSpare >= 0;
    if (released) {
        ::close(FSpare);
        FSpare = -1;
        asio::ip::tcp::endpoint peer;
        socklen_t length = static_cast<socklen_t>(peer.capacity());
        const int fd = ::accept4(ListenerFd, peer.data(), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            FShed = ShedPeerText(peer, length);
            ::close(fd);
        }
    }
    FPort = Port;
    FError = Error;
    Tell(FReport.Counted(TickCount()), Log);
    if (released) FSpare = OpenSpare();
    return FShed.empty() ? TNext::TryLater : TNext::AcceptNow;
}

void TAcceptShortage::TellHeld(uint32_t Now, const TLog& Log)
{
    const uint32_t failures = FReport.Due(Now);
    if (failures == 0) return;
    // The shortage may last: the spare is given up for the line, as at a failure.
    std::unique_lock alone(gAcceptLock);
    if (FSpare >= 0) ::close(FSpare);
    FSpare = -1;
    Tell(failures, Log);
    FSpare = OpenSpare();
}

void TAcceptShortage::Tell(uint32_t Failures, const TLog& Log) const
{
    if (Failures == 0 || !Log) return;
    String line = "Accept on port " + std::to_string(FPort) + " failed: " + std::strerror(FError);
    if (OutOfDescriptors(FError)) line += " (open files limit " + OpenFilesLimitText(OpenFilesLimit().Soft) + ")";
    line += FShed.empty() ? "; trying again shortly" : "; the connection from " + FShed + " was closed unserved";
    if (Failures > 1) line += ", " + std::to_string(Failures) + " failures since the last line";
    try {
        Log(line);
    } catch (...) {
        // The log's failure closes nothing.
    }
}

} // namespace fc
