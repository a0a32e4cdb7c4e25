// Whether a client of another address is answered in time while the HTTP places change hands.
//
//   http_places [--control] [--server PROGRAM] [--cpus LIST] [--places 8192] [--in-flight 512] [--asks 200]
//               [--seconds 120] [--connect-only] [--spread]
//
// The service (this build's streaming server, the control server with --control, or PROGRAM) is started on
// free loopback ports, on the processors of LIST when given. 127.0.0.1 takes PLACES places with keep-alive
// connections that ask once and then hold their place, IN_FLIGHT connecting at a time. Then newcomers from
// 127.0.0.2, .3 and .4 do the same, IN_FLIGHT at a time, each connecting anew when the service closes it, as fast
// as the service takes them: each takes the place of the oldest of the address holding the most, or is answered
// 503 when its own address holds the most. With --connect-only they ask nothing, and the next connects as soon as
// one is connected, accepted or not. With --spread each connection comes from an address of its own (127.1/16
// for the first, 127.2/16 for the newcomers), so each newcomer takes the port's oldest place. Meanwhile a client
// of 127.0.0.5 asks ASKS times, one after the other.
// Prints the churn's rate and the client's answers: how many, the slowest, the 99th percentile and those over
// 1 s; for the control server, also how soon after the churn's end its standard error told every close. Exit
// status 1 when the client got fewer than ASKS - 1 answers, more than 2 took over 1 s, or (control server) a
// close was not told within 5 s.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
#include "UDescriptorShortage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace fc;
using namespace fc::test;
using Clock = std::chrono::steady_clock;

namespace {

const char* const Request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const char* const LastRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A non-blocking connection from a loopback address to the port, under way; -1 when it cannot begin.
int ConnectFrom(const char* from, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!BindLoopbackSource(fd, from) ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keep-alive connections that ask once and then hold their place until the service closes them: first
// 127.0.0.1's, then newcomers of three other addresses that replace themselves as they are closed. One epoll loop.
class TCrowd {
public:
    TCrowd(uint16_t port, int places, int inFlight, bool connectOnly, bool spread)
        : FPort(port), FPlaces(places), FInFlight(inFlight), FConnectOnly(connectOnly), FSpread(spread)
    {
        FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~TCrowd()
    {
        for (const auto& [fd, c] : FConnections) ::close(fd);
        ::close(FEpoll);
    }

    // Runs until Stop; Churn starts the newcomers.
    void Run(const std::atomic<bool>& stop, const std::atomic<bool>& churn)
    {
        std::vector<epoll_event> events(1024);
        while (!stop) {
            while (!churn && FFirstOpened < FPlaces && FWaiting < FInFlight && Begin(true)) ++FFirstOpened;
            while (churn && FWaiting < FInFlight && Begin(false)) {}
            const int n = ::epoll_wait(FEpoll, events.data(), static_cast<int>(events.size()), 20);
            for (int i = 0; i < n; ++i) Handle(events[static_cast<size_t>(i)].data.fd, events[static_cast<size_t>(i)].events);
        }
    }

    std::atomic<int> Placed{0};     // connections holding a place now
    std::atomic<long> Taken{0};     // connections closed by the service after their answer
    std::atomic<long> Answered{0};  // newcomers answered with a place
    std::atomic<long> Refused{0};   // connections answered 503
    std::atomic<long> Dropped{0};   // connections closed unanswered

private:
    struct TConnection {
        bool First = false;   // of 127.0.0.1
        bool Connected = false;
        bool Done = false;    // answered
        bool Holding = false; // answered with a place
        std::string In;
    };

    bool Begin(bool first)
    {
        static const char* const NewcomerAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        // Spread: each from an address of its own, the first ones in 127.1/16, the newcomers in 127.2/16.
        const unsigned n = FNext++ % 65536;
        const std::string spread = SpreadLoopbackAddress(first ? 1 : 2, n);
        const int fd = ConnectFrom(FSpread ? spread.c_str() : first ? "127.0.0.1" : NewcomerAddresses[n % 3], FPort);
        if (fd < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
        FConnections[fd] = {};
        FConnections[fd].First = first;
        ++FWaiting;
        return true;
    }

    void Refuse(TConnection& c)
    {
        c.Holding = false;
        --Placed;
        --Answered;
        ++Refused;
    }

    void End(int fd, TConnection& c)
    {
        if (c.Holding) {
            --Placed;
            ++Taken;
        }
        if (!c.Done) {
            --FWaiting;
            ++Dropped;
        }
        ::close(fd);
        FConnections.erase(fd);
    }

    void Handle(int fd, uint32_t events)
    {
        const auto found = FConnections.find(fd);
        if (found == FConnections.end()) return;
        TConnection& c = found->second;
        if (!c.Connected && (events & EPOLLOUT)) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            const bool ask = c.First || !FConnectOnly;
            if (error != 0 || (ask && ::send(fd, Request, std::strlen(Request), MSG_NOSIGNAL) <= 0)) return End(fd, c);
            c.Connected = true;
            if (!ask) {
                // Done once connected: the next connects at once, however many wait to be accepted.
                c.Done = c.Holding = true;
                --FWaiting;
                ++Placed;
                ++Answered;
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = fd;
            ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, fd, &ev);
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
        char block[4096];
        bool ended = false;
        for (;;) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n > 0) {
                if (!c.Done) c.In.append(block, static_cast<size_t>(n));
                // Connected without asking, it is refused with 503 (its place was never taken from anyone's).
                else if (c.Holding && std::string_view(block, static_cast<size_t>(n)).starts_with("HTTP/1.1 503")) Refuse(c);
                continue;
            }
            ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));  // closed or reset
            break;
        }
        if (!c.Done && c.In.find("\r\n\r\n") != std::string::npos) {
            c.Done = true;
            --FWaiting;
            c.Holding = c.In.compare(0, 12, "HTTP/1.1 503") != 0;
            if (c.Holding) {
                ++Placed;
                ++Answered;
            } else {
                ++Refused;
            }
            c.In.clear();
        }
        if (ended) End(fd, c);
    }

    const uint16_t FPort;
    const int FPlaces;
    const int FInFlight;
    const bool FConnectOnly;
    const bool FSpread;
    int FEpoll = -1;
    std::unordered_map<int, TConnection> FConnections;
    int FFirstOpened = 0;
    int FWaiting = 0;  // connecting or waiting for their answer
    unsigned FNext = 0;
};

// One request from 127.0.0.5 on its own connection: the milliseconds until its answer's status line; -1 when
// it was closed unanswered or none came within the time-out.
double TimedAsk(uint16_t port, std::chrono::milliseconds timeout)
{
    const auto t0 = Clock::now();
    const int fd = ConnectFrom("127.0.0.5", port);
    if (fd < 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    std::string in;
    bool sent = false;
    for (;;) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t0 + timeout - Clock::now()).count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        if (!sent) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0 || ::send(fd, LastRequest, std::strlen(LastRequest), MSG_NOSIGNAL) <= 0) break;
            sent = true;
            p.events = POLLIN;
            continue;
        }
        char block[4096];
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) break;
        in.append(block, static_cast<size_t>(n));
        if (in.find("\r\n") != std::string::npos) {
            ::close(fd);
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
    }
    ::close(fd);
    return -1;
}

// The closes the lines of the text tell: one a line, or the count it gives of those since the line before.
long ClosesTold(const std::string& text)
{
    long told = 0;
    for (size_t at = text.find("HTTP connection from "); at != std::string::npos; at = text.find("HTTP connection from ", at + 1)) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t so = line.find(" closed so since the last line");
        told += so == std::string::npos ? 1 : std::atol(line.c_str() + line.rfind(", ", so) + 2);
    }
    return told;
}

} // namespace

int main(int argc, char** argv)
{
    const int places = std::stoi(BenchArg(argc, argv, "--places", "8192"));
    const int inFlight = std::stoi(BenchArg(argc, argv, "--in-flight", "512"));
    const int asks = std::stoi(BenchArg(argc, argv, "--asks", "200"));
    const int seconds = std::stoi(BenchArg(argc, argv, "--seconds", "120"));
    const uint64_t files = RaiseOpenFilesLimit().Soft;
    if (files < static_cast<uint64_t>(places + 3 * inFlight + 64)) {
        std::fprintf(stderr, "the open-file limit %lu is too low for %d places\n", static_cast<unsigned long>(files), places);
        return 1;
    }
    TBenchService service(argc, argv, false);
    if (!service.StartAndTell()) return 1;
    const uint16_t port = service.HTTPPort;

    TCrowd crowd(port, places, inFlight, BenchFlag(argc, argv, "--connect-only"), BenchFlag(argc, argv, "--spread"));
    std::atomic<bool> stop{false}, churn{false};
    std::thread driver([&] { crowd.Run(stop, churn); });
    const auto begin = Clock::now();
    const auto deadline = begin + std::chrono::seconds(seconds);
    while (crowd.Placed < places && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("%d places held by the first connections in %.1f s\n", crowd.Placed.load(),
                std::chrono::duration<double>(Clock::now() - begin).count());

    churn = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long answered0 = crowd.Answered, refused0 = crowd.Refused, dropped0 = crowd.Dropped, taken0 = crowd.Taken;
    const auto asking = Clock::now();
    std::vector<double> times;
    int unanswered = 0;
    for (int i = 0; i < asks && Clock::now() < deadline; ++i) {
        const double ms = TimedAsk(port, std::chrono::seconds(10));
        if (ms < 0) ++unanswered;
        else times.push_back(ms);
    }
    const double window = std::chrono::duration<double>(Clock::now() - asking).count();
    // The churn stops; the control server tells the closes on its standard error, each line counting those since
    // the line before: how long until they are all told.
    churn = false;
    const auto stopped = Clock::now();
    long told = 0;
    double toldAfter = -1;
    while (service.Control() && Clock::now() < stopped + std::chrono::seconds(5)) {
        service.Process->ReadAvailable(std::chrono::milliseconds(50));
        told = ClosesTold(service.Process->Err);
        if (told >= crowd.Taken) {
            toldAfter = std::chrono::duration<double>(Clock::now() - stopped).count();
            break;
        }
    }
    stop = true;
    driver.join();

    std::sort(times.begin(), times.end());
    const long overASecond = std::count_if(times.begin(), times.end(), [](double ms) { return ms > 1000; });
    const auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<size_t>(q * static_cast<double>(times.size() - 1))]; };
    std::printf("churn over %.1f s, a second: %.0f newcomers answered with a place, %.0f answered 503, %.0f closed "
                "unanswered, %.0f places taken from their holders\n",
                window, static_cast<double>(crowd.Answered - answered0) / window,
                static_cast<double>(crowd.Refused - refused0) / window, static_cast<double>(crowd.Dropped - dropped0) / window,
                static_cast<double>(crowd.Taken - taken0) / window);
    std::printf("127.0.0.5: %zu of %d answered; median %.1f ms, p99 %.1f ms, slowest %.1f ms; %ld over 1 s\n", times.size(),
                asks, at(0.5), at(0.99), times.empty() ? 0.0 : times.back(), overASecond);
    if (service.Control())
        std::printf("closes told on the standard error: %ld of %ld, %s\n", told, crowd.Taken.load(),
                    toldAfter < 0 ? "NOT ALL within 5 s of the churn's end"
                                  : ("all within " + std::to_string(static_cast<int>(toldAfter * 1000)) + " ms of the churn's end").c_str());
    const int code = service.Process->Stop(SIGTERM);
    const bool held = static_cast<int>(times.size()) >= asks - 1 && overASecond <= 2 && (!service.Control() || toldAfter >= 0);
    std::printf("%s (service exit %d)\n", held ? "held" : "NOT HELD", code);
    return held ? 0 : 1;
}
