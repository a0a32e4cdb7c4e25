// Whether opening authentication sessions stays as cheap while thousands live and while they expire.
//
//   auth_sessions [--control] [--server PROGRAM] [--cpus LIST] [--clients 3] [--seconds 30] [--watch 75]
//                 [--spread N]
//
// The service (this build's streaming server, the control server with --control, or PROGRAM) is started on
// free loopback ports, on the processors of LIST ("0,1") when given. First CLIENTS keep-alive connections ask
// "GET /CreateAuthSession" as fast as they are answered for SECONDS: the sessions made each second, and the
// rate of the first and the last 5 s. With --spread the sessions come from N addresses of 127.3/16 in turn: a
// connection opens the address's share of a full table and the next leaves from the next address,
// so the table fills with sessions of N owners.
// The service's resident memory is told before the flood and once 65,536 sessions (the most that live) are
// made. Then one connection asks for a session every 10 ms for WATCH seconds,
// through the minute after which the flood's sessions expire and are swept out: the slowest answer and how
// many took over 100 ms. Exit status 1 when the last 5 s made fewer than half the sessions a second of the
// first 5 s, or an answer of the watch took over 100 ms.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
#include "HTTPTestClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;
using Clock = std::chrono::steady_clock;

namespace {

bool SessionMade(THTTPTestConnection& c)
{
    const THTTPTestResponse r = c.Get("/CreateAuthSession");
    return r.Status == 200 && r.Body.rfind("ID=", 0) == 0;
}

// The most sessions that live at once.
constexpr long TableFull = 65536;

double RateOf(const std::vector<std::atomic<long>>& perSecond, size_t from, size_t to)
{
    long made = 0;
    for (size_t s = from; s < to; ++s) made += perSecond[s];
    return static_cast<double>(made) / static_cast<double>(to - from);
}

} // namespace

int main(int argc, char** argv)
{
    const int clients = std::stoi(BenchArg(argc, argv, "--clients", "3"));
    const int seconds = std::max(10, std::stoi(BenchArg(argc, argv, "--seconds", "30")));
    const int watch = std::stoi(BenchArg(argc, argv, "--watch", "75"));
    const unsigned spread = static_cast<unsigned>(std::stoul(BenchArg(argc, argv, "--spread", "0")));
    // The sessions one connection opens when they come from many addresses.
    const long batch = spread > 0 ? std::max(TableFull / spread, 1L) : 0;
    TBenchService service(argc, argv, false);
    if (!service.StartAndTell()) return 1;
    const uint16_t port = service.HTTPPort;
    const long startKiB = service.ResidentKiB();

    std::vector<std::atomic<long>> perSecond(static_cast<size_t>(seconds));
    std::atomic<long> failed{0}, made{0}, fullKiB{0};
    std::atomic<unsigned> nextSource{0};
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    {
        std::vector<std::jthread> flood;
        for (int i = 0; i < clients; ++i)
            flood.emplace_back([&] {
                std::string from;
                std::unique_ptr<THTTPTestConnection> c;
                for (long opened = 0; Clock::now() < end; ++opened) {
                    if (!c || (spread > 0 && opened % batch == 0)) {
                        if (spread > 0) from = SpreadLoopbackAddress(3, nextSource++ % spread);
                        c = std::make_unique<THTTPTestConnection>(port, spread > 0 ? from.c_str() : nullptr);
                    }
                    if (!SessionMade(*c)) {
                        ++failed;
                        return;
                    }
                    const auto second = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
                    if (second < seconds) ++perSecond[static_cast<size_t>(second)];
                    if (++made == TableFull) fullKiB = service.ResidentKiB();
                }
            });
    }
    long total = 0;
    std::printf("sessions made each second:");
    for (const auto& made : perSecond) {
        total += made;
        std::printf(" %ld", made.load());
    }
    const double first = RateOf(perSecond, 0, 5);
    const double last = RateOf(perSecond, static_cast<size_t>(seconds - 5), static_cast<size_t>(seconds));
    std::printf("\n%ld sessions in %d s by %d clients from %u address(es) (%ld failed); first 5 s %.0f/s, last 5 s "
                "%.0f/s (%.2f of the first); service RSS %ld KiB\n",
                total, seconds, clients, std::max(spread, 1u), failed.load(), first, last, last / first,
                service.ResidentKiB());
    if (fullKiB > 0)
        std::printf("service RSS %ld KiB before the flood, %ld KiB once %ld sessions were made (+%ld KiB)\n", startKiB,
                    fullKiB.load(), TableFull, fullKiB - startKiB);
    else
        std::printf("service RSS %ld KiB before the flood; fewer than %ld sessions made\n", startKiB, TableFull);

    // The flood's sessions expire 60 s after they were made; the sweep runs every 5 s.
    THTTPTestConnection probe(port);
    double slowest = 0;
    long slow = 0, asked = 0, unanswered = 0;
    const auto watchEnd = Clock::now() + std::chrono::seconds(watch);
    while (Clock::now() < watchEnd) {
        const auto t0 = Clock::now();
        if (!SessionMade(probe)) ++unanswered;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++asked;
        slowest = std::max(slowest, ms);
        if (ms > 100) ++slow;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("while they expire: %ld asked, %ld unanswered, %ld over 100 ms, slowest %.1f ms; service RSS %ld KiB\n",
                asked, unanswered, slow, slowest, service.ResidentKiB());
    const int code = service.Process->Stop(SIGTERM);
    const bool held = last >= first / 2 && slow == 0 && unanswered == 0 && failed == 0 && code == 0;
    std::printf("%s (service exit %d)\n", held ? "held" : "NOT HELD", code);
    return held ? 0 : 1;
}
