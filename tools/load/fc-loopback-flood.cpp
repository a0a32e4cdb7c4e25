// fc-loopback-flood: a busy neighbour on the loopback. Holds N connections (default 8,000) and opens and
// closes more at R a second (default 8,000), all to a listener of its own on 127.0.0.1, and to no other
// address. The churned connections close from the connecting side first, so each leaves its ephemeral port
// in TIME_WAIT: the ports run out and are reused as on a machine full of short-lived clients, and a port
// found free a moment ago is soon taken. Ends by itself after --seconds, or on SIGTERM/SIGINT.
//   fc-loopback-flood [--held N] [--rate R] [--seconds S] [--quiet]
#include "LoadCommon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

using namespace fc::load;

namespace {

const char* const Usage =
    "usage: fc-loopback-flood [--held N] [--rate R] [--seconds S] [--quiet]\n"
    "  --held N      connections held open the whole run (default 8000)\n"
    "  --rate R      connections opened and closed a second besides (default 8000)\n"
    "  --seconds S   run time (default 600)\n"
    "  --quiet       no line a second of figures\n";

constexpr int TicksPerSecond = 100;

struct TCounts {
    long Opened = 0;
    long Failed = 0;        // connect refused at once: no port free (EADDRNOTAVAIL) or another reason
    long NoPort = 0;
    long Accepted = 0;
};

// Room for every descriptor the run holds; the hard limit too when the process may raise it.
void RaiseFileLimit(rlim_t need)
{
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur >= need)
        return;
    rlimit want{need, std::max(need, r.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &want) != 0) {
        want = {r.rlim_max, r.rlim_max};
        setrlimit(RLIMIT_NOFILE, &want);
        std::fprintf(stderr, "fc-loopback-flood: only %lu descriptors allowed of the %lu wanted\n",
                     static_cast<unsigned long>(r.rlim_max), static_cast<unsigned long>(need));
    }
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A connect begun (or done) to the listener: the socket, or -1.
int StartConnect(const sockaddr_in& to, TCounts& counts)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ++counts.Failed;
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ++counts.Failed;
        if (errno == EADDRNOTAVAIL)
            ++counts.NoPort;
        close(fd);
        return -1;
    }
    ++counts.Opened;
    return fd;
}

// Takes every waiting connection: kept in held, or closed at once when held is null.
void AcceptAll(int listener, std::vector<int>* held, TCounts& counts)
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ++counts.Accepted;
        if (held)
            held->push_back(fd);
        else
            close(fd);
    }
}

void CloseAll(std::vector<int>& fds)
{
    for (int fd : fds)
        close(fd);
    fds.clear();
}

void SleepUntil(const timespec& at)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR && !StopAsked) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    long held = 8000, rate = 8000, seconds = 600;
    bool quiet = false;
    ReadOptions(argc, argv,
                {{"held", &held, 0, 500000}, {"rate", &rate, 0, 1000000}, {"seconds", &seconds, 1, 86400},
                 {"quiet", nullptr, 0, 0, &quiet}},
                Usage);
    CatchStop();
    // Both ends of every held connection, two ticks of churned ones and a margin.
    RaiseFileLimit(static_cast<rlim_t>(2 * held + 4 * (rate / TicksPerSecond + 1) + 64));

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at = Loopback(0);
    socklen_t len = sizeof at;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener, 65535) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        std::perror("fc-loopback-flood: listener");
        return 1;
    }
    const sockaddr_in to = Loopback(ntohs(at.sin_port));
    const TRunTime run(seconds);
    TCounts counts;

    // The held connections, both ends, opened a few at a time so the listener's queue never overflows.
    std::vector<int> heldClients, heldServers;
    while (run.Going() && static_cast<long>(heldClients.size()) < held) {
        for (int k = 0; k < 256 && static_cast<long>(heldClients.size()) < held; ++k) {
            const int fd = StartConnect(to, counts);
            if (fd >= 0)
                heldClients.push_back(fd);
        }
        usleep(1000);
        AcceptAll(listener, &heldServers, counts);
    }
    while (run.Going() && heldServers.size() < heldClients.size()) {
        usleep(1000);
        AcceptAll(listener, &heldServers, counts);
    }
    std::fprintf(stderr, "fc-loopback-flood: 127.0.0.1:%u, %zu held, churning %ld a second for %ld s\n",
                 static_cast<unsigned>(ntohs(to.sin_port)), heldClients.size(), rate, seconds);

    // The churn: each tick closes the connects of the tick before (the connecting side first), then takes
    // and closes what the listener accepted, then opens the next batch.
    std::vector<int> last, next;
    timespec tick{};
    clock_gettime(CLOCK_MONOTONIC, &tick);
    long carried = 0, second = 0;
    TCounts shown = counts;
    while (run.Going()) {
        CloseAll(last);
        AcceptAll(listener, nullptr, counts);
        carried += rate;
        for (; carried >= TicksPerSecond; carried -= TicksPerSecond) {
            const int fd = StartConnect(to, counts);
            if (fd >= 0)
                next.push_back(fd);
        }
        std::swap(last, next);
        tick.tv_nsec += 1'000'000'000L / TicksPerSecond;
        if (tick.tv_nsec >= 1'000'000'000L) {
            tick.tv_nsec -= 1'000'000'000L;
            ++tick.tv_sec;
        }
        // A machine too busy to keep the pace drops the ticks it missed rather than bursting after them.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > tick.tv_sec + 1)
            tick = now;
        SleepUntil(tick);
        if (++second == TicksPerSecond) {
            second = 0;
            if (!quiet)
                std::fprintf(stderr, "fc-loopback-flood: %ld opened, %ld failed (%ld no free port) this second\n",
                             counts.Opened - shown.Opened, counts.Failed - shown.Failed, counts.NoPort - shown.NoPort);
            shown = counts;
        }
    }
    CloseAll(last);
    AcceptAll(listener, nullptr, counts);
    CloseAll(heldClients);
    CloseAll(heldServers);
    close(listener);
    std::fprintf(stderr, "fc-loopback-flood: done: %ld connections opened, %ld failed (%ld no free port)\n",
                 counts.Opened, counts.Failed, counts.NoPort);
    return 0;
}
