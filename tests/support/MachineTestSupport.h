// What a test needs of the machine beyond the usual: IPv6 on the loopback, more open files than a login
// shell's soft limit. A test that needs one the machine lacks skips with MachineLacks(...), whose words
// scripts/test looks for: such skips are listed at the end and pass a newcomer's run (CI fails on any skip).
// Header-only.
#pragma once

#include "UPlatformTypes.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace fc::test {

// The reason of a skip for what the machine lacks.
inline String MachineLacks(const String& what)
{
    return "machine lacks " + what;
}

// ---- IPv6

// Whether ::1 can be bound here, found once: a socket of the family can be made with IPv6 turned off
// (a namespace or container without it), so only a bind tells, and at once, where a connect would wait.
inline bool LoopbackIPv6()
{
    static const bool available = [] {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return bound;
    }();
    return available;
}

inline String NoLoopbackIPv6()
{
    return MachineLacks("IPv6 on the loopback (::1 cannot be bound)");
}

// ---- Open files

// Raises this process's soft limit of open files to at least Wanted, within the hard limit, for the test's
// life; the programs it starts meanwhile inherit it. The limit it found comes back at the end, so no test
// passes only for one that ran before it.
class TOpenFiles {
public:
    explicit TOpenFiles(uint64_t wanted) : FWanted(wanted)
    {
        if (::getrlimit(RLIMIT_NOFILE, &FFound) != 0) return;
        if (FFound.rlim_cur >= wanted) {
            FRaised = true;
            return;
        }
        if (FFound.rlim_max < wanted) return;
        rlimit raised = FFound;
        raised.rlim_cur = static_cast<rlim_t>(wanted);
        FRaised = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        FChanged = FRaised;
    }
    ~TOpenFiles()
    {
        if (FChanged) ::setrlimit(RLIMIT_NOFILE, &FFound);
    }
    TOpenFiles(const TOpenFiles&) = delete;
    TOpenFiles& operator=(const TOpenFiles&) = delete;

    // The soft limit reaches Wanted.
    bool Enough() const { return FRaised; }
    // The skip's reason when it does not.
    String Lacking() const
    {
        return MachineLacks("a hard limit of " + std::to_string(FWanted) + " open files (it is " +
                            std::to_string(FFound.rlim_max) + "; ulimit -Hn)");
    }

private:
    uint64_t FWanted;
    rlimit FFound{};
    bool FRaised = false;
    bool FChanged = false;
};

} // namespace fc::test
