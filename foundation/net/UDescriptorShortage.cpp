#include "UDescriptorShortage.h"

#include "UFuncoes.h"
#include "USocketCore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool NewcomerWaits(int listener)
{
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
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

bool OutOfDescriptors(int Error)
{
    return Error == EMFILE || Error == ENFILE;
}

TAcceptShortage::TAcceptShortage() : FSpare(OpenSpare()) {}

TAcceptShortage::~TAcceptShortage()
{
    if (FSpare >= 0) ::close(FSpare);
}

bool TAcceptShortage::Failed(int ListenerFd, int Port, int Error, const TLog& Log)
{
    const bool outOfDescriptors = OutOfDescriptors(Error);
    // A newcomer that gave up before its accept, a refusal by a filter: that connection's own end.
    if (!outOfDescriptors && Error != ENOMEM && Error != ENOBUFS) return false;
    // Out of descriptors, an accept fails whether a newcomer waits or not: only one that waits is news.
    if (outOfDescriptors && !NewcomerWaits(ListenerFd)) return false;

    FShed.clear();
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
    return !FShed.empty();
}

void TAcceptShortage::TellHeld(uint32_t Now, const TLog& Log)
{
    const uint32_t failures = FReport.Due(Now);
    if (failures == 0) return;
    // The shortage may last: the spare is given up for the line, as at a failure.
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
