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

#include <algorithm>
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

// This process's soft limit of open files set to Soft, within the hard limit (above it: the hard one), for the
// object's life; the programs it starts meanwhile inherit it. The limit it found comes back at the end, so no
// test passes only for one that ran before it.
class TSoftOpenFilesLimit {
public:
    explicit TSoftOpenFilesLimit(uint64_t soft)
    {
        if (::getrlimit(RLIMIT_NOFILE, &FFound) != 0) return;
        rlimit set = FFound;
        set.rlim_cur = std::min(static_cast<rlim_t>(soft), FFound.rlim_max);
        FChanged = set.rlim_cur != FFound.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &set) == 0;
        FSoft = FChanged ? set.rlim_cur : FFound.rlim_cur;
    }
    ~TSoftOpenFilesLimit()
    {
        if (FChanged) ::setrlimit(RLIMIT_NOFILE, &FFound);
    }
    TSoftOpenFilesLimit(const TSoftOpenFilesLimit&) = delete;
    TSoftOpenFilesLimit& operator=(const TSoftOpenFilesLimit&) = delete;

    // The soft limit in force meanwhile, and the hard one.
    uint64_t Soft() const { return FSoft; }
    uint64_t Hard() const { return FFound.rlim_max; }

private:
    rlimit FFound{};
    uint64_t FSoft = 0;
    bool FChanged = false;
};

// The soft limit found here, or 0.
inline uint64_t SoftOpenFilesLimit()
{
    rlimit found{};
    return ::getrlimit(RLIMIT_NOFILE, &found) == 0 ? found.rlim_cur : 0;
}

// This process's soft limit of open files raised to at least Wanted for the test's life, as TSoftOpenFilesLimit.
class TOpenFiles {
public:
    explicit TOpenFiles(uint64_t wanted) : FWanted(wanted), FLimit(std::max(wanted, SoftOpenFilesLimit())) {}

    // The soft limit reaches Wanted.
    bool Enough() const { return FLimit.Soft() >= FWanted; }
    // The skip's reason when it does not.
    String Lacking() const
    {
        return MachineLacks("a hard limit of " + std::to_string(FWanted) + " open files (it is " +
                            std::to_string(FLimit.Hard()) + "; ulimit -Hn)");
    }

private:
    uint64_t FWanted;
    TSoftOpenFilesLimit FLimit;
};

} // namespace fc::test
