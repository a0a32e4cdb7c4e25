// The location route end to end: requests per second and latency percentiles of
// "Interface/StartStreamingSession" over loopback HTTP, for directories of several sizes.
//
//   control_location_route [--threads N] [--seconds S] [--sizes 10,1000,100000]
//
// The server runs in this process; N client threads each send GETs on one kept-alive connection for S
// seconds and time every request. Three locations cover the phone's position; the others are scattered
// over the globe, so the answer stays small and the cost measured is the directory's lookup and the HTTP path.
#include "UFieldCasterControlHTTPServer.h"

#include "URegistryStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace fc;
using Clock = std::chrono::steady_clock;

namespace {

// The phone's position, the same as the Lat and Lng in Request; MakeDirectory keeps the scattered
// locations away from it so only the first three sit near it.
const TLatLngValues Phone{-23.551f, -46.632f};
const std::string Request =
    "GET /Interface/StartStreamingSession?Lat=-23.551&Lng=-46.632 HTTP/1.1\r\nHost: bench\r\n\r\n";

// Builds a directory of count active locations, each with a geofence radius of 5000, written
// through the registry at file. The fixed seed gives every run the same scattered positions. Ids
// carry i + 1 in hex ahead of zeros, so i = 25 gives 0000001A-0000-0000-0000-000000000000.
std::unique_ptr<TFieldCasterControlServerLocationManager> MakeDirectory(int count, const String& file)
{
    // The default store is pointed at this size's file before any location is added, so the
    // locations go to the throw-away file that main deletes after the size.
    TRegistryStore::Default().SetPath(file);
    auto directory = std::make_unique<TFieldCasterControlServerLocationManager>();
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> lat(-60.0f, 60.0f), lng(-180.0f, 180.0f);
    for (int i = 0; i < count; ++i) {
        TFieldCasterControlLocationData d;
        char id[40];
        std::snprintf(id, sizeof id, "%08X-0000-0000-0000-000000000000", i + 1);
        d.KEVA.FromString(id);
        d.Name = "Location " + std::to_string(i);
        d.Description = d.Name;
        d.Active = true;
        d.Geofence.Radius = 5000;
        if (i < 3) {
            d.Geofence.Latitude = -23.55f;
            d.Geofence.Longitude = -46.63f;
        } else {
            // Scattered; the few that would land near the phone are moved off.
            float la = lat(random), ln = lng(random);
            // A location within one degree of the phone in both latitude and longitude moves 5
            // degrees north, so -23.2 becomes -18.2, well clear of the phone.
            if (std::fabs(la - Phone.Lat) < 1 && std::fabs(ln - Phone.Lng) < 1) la += 5;
            d.Geofence.Latitude = la;
            d.Geofence.Longitude = ln;
        }
        directory->AddOrUpdateLocation(d);
    }
    return directory;
}

int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Nagle's delay is turned off so each small GET leaves at once and the timing measures the
    // server, not the batching of writes.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One answer read whole from a kept-alive connection; its body length, or -1 on failure.
long ReadAnswer(int fd, std::string& in)
{
    // Reads until the head is whole, then until the body is. Bytes past this answer stay in in for
    // the next call. With the head ending at 100 and a length of 50, it waits for 154 bytes and
    // erases those 154.
    size_t headEnd;
    char buf[65536];
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        in.append(buf, static_cast<size_t>(n));
    }
    // Only a 200 status counts; any other status, or a head without Content-Length, gives -1 and
    // the caller reconnects.
    if (in.compare(0, 12, "HTTP/1.1 200") != 0) return -1;
    const size_t at = in.find("Content-Length: ");
    if (at == std::string::npos || at > headEnd) return -1;
    // 16 skips the text "Content-Length: " itself to reach the number.
    const size_t length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
    while (in.size() < headEnd + 4 + length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        in.append(buf, static_cast<size_t>(n));
    }
    in.erase(0, headEnd + 4 + length);
    return static_cast<long>(length);
}

struct TResult {
    double Rate = 0;
    double P50 = 0, P99 = 0, Max = 0;  // microseconds
    long Body = 0;
    long Failures = 0;
};

// Each thread times into its own vector, so recording needs no lock, and the vectors are merged
// after the join. A failed request is counted, not timed, and the connection is remade with its
// buffer cleared. Rate divides the answered requests by the whole elapsed time.
TResult Run(uint16_t port, int threads, double seconds)
{
    std::atomic<bool> stop{false};
    std::atomic<long> failures{0}, body{0};
    std::vector<std::vector<float>> latencies(static_cast<size_t>(threads));
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&, t] {
            auto& mine = latencies[static_cast<size_t>(t)];
            // Room for about a million timings per thread, so push_back seldom reallocates while
            // requests are timed.
            mine.reserve(1 << 20);
            int fd = Connect(port);
            std::string in;
            while (!stop.load(std::memory_order_relaxed)) {
                const auto sent = Clock::now();
                long length = -1;
                if (fd >= 0 && ::send(fd, Request.data(), Request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Request.size()))
                    length = ReadAnswer(fd, in);
                if (length < 0) {
                    ++failures;
                    if (fd >= 0) ::close(fd);
                    fd = Connect(port);
                    in.clear();
                    continue;
                }
                // Any thread may store here; the figure kept is the last answer's body length.
                body = length;
                mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - sent).count());
            }
            if (fd >= 0) ::close(fd);
        });
    // The main thread only polls every 20 ms; the clients see stop at their next request.
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& c : clients) c.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<float> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    TResult r;
    r.Failures = failures.load();
    r.Body = body.load();
    if (all.empty()) return r;
    std::sort(all.begin(), all.end());
    r.Rate = static_cast<double>(all.size()) / elapsed;
    // For 1000 sorted timings p50 is element 500 and p99 element 990.
    r.P50 = all[all.size() / 2];
    r.P99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    r.Max = all.back();
    return r;
}

// Splits text at commas: "10,1000,100000" gives 10, 1000 and 100000, and a part that is not a
// number gives 0.
std::vector<int> ParseSizes(const char* text)
{
    std::vector<int> sizes;
    for (const char* p = text; *p;) {
        sizes.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 8;
    double seconds = 3;
    std::vector<int> sizes{10, 1000, 100000};
    // Options are read in pairs; an unknown name is skipped with its value, and a lone last
    // argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--threads")) threads = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(0.1, std::atof(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--sizes")) sizes = ParseSizes(argv[i + 1]);
    }
    // /dev/shm, where present, keeps the registry file in memory, so disk writes do not weigh on
    // the timings.
    const String base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::printf("client threads %d, %.1f s per size, %u hardware threads\n", threads, seconds,
                std::thread::hardware_concurrency());
    std::printf("%10s %12s %10s %10s %10s %8s %9s\n", "locations", "requests/s", "p50 us", "p99 us", "max us",
                "body B", "failures");
    for (const int count : sizes) {
        // The process id in the name keeps concurrent runs from sharing a file.
        const String file = base + "/fc-route-bench-" + std::to_string(::getpid()) + ".db";
        auto directory = MakeDirectory(count, file);
        TFieldCasterControlHTTPServer server(*directory);
        server.SetActive(true);
        if (!server.Active()) {
            std::fprintf(stderr, "the server did not start: %s\n", server.LastStartError().c_str());
            return 1;
        }
        const TResult r = Run(server.BoundPort(), threads, seconds);
        std::printf("%10d %12.0f %10.1f %10.1f %10.1f %8ld %9ld\n", count, r.Rate, r.P50, r.P99, r.Max, r.Body,
                    r.Failures);
        std::fflush(stdout);
        // The server is stopped before the directory it was given is destroyed, and the files with
        // their -wal and -shm companions are removed only after both.
        server.SetActive(false);
        directory.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    }
    return 0;
}
