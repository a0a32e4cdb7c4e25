// What HTTPS viewers of a live stream that never read cost the streaming server, whether it lets them go, and
// whether a client of another address is served meanwhile.
//
//   stalled_viewers [--viewers 8100] [--from 1000] [--seconds 75] [--every MS] [--memory-max MB] [--plain]
//                   [--read-every MS] [--fps 15] [--size 640x480] [--server PROGRAM] [--cpus LIST] [--load-cpus LIST]
//
// The service (this build's streaming server, or PROGRAM) is started on free loopback ports with TLS on its HTTP
// port, under 16,384 open files, on the processors of --cpus, in a memory control group of its own limited to
// MB with --memory-max (the bench must run as root). A simulated phone streams JPEG frames (--fps, --size) to
// the slot DEVICE_1. Then VIEWERS clients, from the first N addresses of 127.1.0.0/16 in turn, each with a 4 KiB
// receive buffer, make their handshake (--plain: no TLS, on the plain port), ask for the slot's live stream and
// never read a byte (with --read-every MS, each reads 1,000 bytes every MS). They are held SECONDS; every MS (5000)
// an HTTPS client of 127.0.0.1, which was answered before the viewers came, asks the status, and the viewers the
// service has let go are counted by its descriptors (a client that reads nothing may never see the close behind
// what it left unread). Tells the most
// memory the viewers added (resident, and charged to the control group), per viewer, what stays 10 s after
// they close, and when the service closed them. Exit status 1 when the service died, or the client was not
// served within 1 s at every check.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
#include "MemoryCageSupport.h"
#include "ProcessStatTestSupport.h"
#include "TLSClientTestSupport.h"
#include "UDescriptorShortage.h"
#include "UPhoneSimulator.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long MiB = 1024;  // in KiB, as /proc gives memory
double MiBOf(long kib) { return static_cast<double>(kib) / MiB; }
double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string SourceAddress(int index, int from)
{
    const unsigned n = 1 + static_cast<unsigned>(index % std::max(from, 1));
    return "127.1." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}

// A viewer that asked for the stream and reads nothing: its socket stays open until the service closes it.
int OpenViewer(uint16_t port, const std::string& from, bool tls, SSL_CTX* ctx, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool asked = false;
    if (tls) {
        SSL* ssl = SSL_new(ctx);
        asked = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
                SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size());
        // The session goes; the socket stays, unread.
        SSL_free(ssl);
        ERR_clear_error();
    } else {
        asked = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    if (!asked) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    const int viewers = std::stoi(BenchArg(argc, argv, "--viewers", "8100"));
    const int from = std::stoi(BenchArg(argc, argv, "--from", "1000"));
    const int seconds = std::stoi(BenchArg(argc, argv, "--seconds", "75"));
    const auto every = std::chrono::milliseconds(std::stoi(BenchArg(argc, argv, "--every", "5000")));
    const long memoryMax = std::stol(BenchArg(argc, argv, "--memory-max", "0"));
    const bool plain = BenchFlag(argc, argv, "--plain");
    const int readEvery = std::stoi(BenchArg(argc, argv, "--read-every", "0"));
    const double fps = std::stod(BenchArg(argc, argv, "--fps", "15"));
    const std::string size = BenchArg(argc, argv, "--size", "640x480");
    const std::string loadCpus = BenchArg(argc, argv, "--load-cpus", "");

    const uint64_t files = RaiseOpenFilesLimit().Soft;
    if (files < static_cast<uint64_t>(viewers) + 256) {
        std::fprintf(stderr, "open files limit %s, below the %d viewers\n", OpenFilesLimitText(files).c_str(), viewers);
        return 2;
    }
    TBenchService service(argc, argv, true);
    service.OpenFiles = 16384;
    if (!service.StartAndTell()) return 1;
    const pid_t pid = service.Pid();
    std::unique_ptr<TMemoryCage> cage;
    if (memoryMax > 0) {
        cage = std::make_unique<TMemoryCage>(pid, memoryMax);
        if (!cage->Caged()) {
            std::printf("row skipped: %s (the bench must run as root)\n", cage->Error.c_str());
            return 3;
        }
        std::printf("the service runs in a memory control group of its own (%s) limited to %ld MiB\n",
                    cage->Kind.c_str(), memoryMax);
    }
    const TPinnedThread pinned(loadCpus);

    TPhoneSimOptions phone;
    phone.Port = service.StreamPort;
    phone.Fps = fps;
    phone.Width = std::stoi(size.substr(0, size.find('x')));
    phone.Height = std::stoi(size.substr(size.find('x') + 1));
    TPhoneSimulator simulator(phone);
    std::thread phoneThread([&] {
        const TPinnedThread pinnedPhone(loadCpus);
        simulator.Run();
    });

    const uint16_t clientPort = service.HTTPTLSPort;
    const auto served = [&] { return HTTPSStatus(clientPort, "/Interface/Network/GetStatus", "127.0.0.1", std::chrono::seconds(5)) == 200; };
    const auto c0 = Clock::now();
    const bool servedBefore = served();
    std::printf("client before: %s in %.1f ms\n", servedBefore ? "served" : "NOT SERVED", MsSince(c0));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the phone's first frames
    const long start = service.ResidentKiB();
    const long startCharged = cage ? cage->UsageKiB() : 0;

    const std::string request = "GET /Interface/Stream/GetStream?Device=DEVICE_1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    std::vector<int> fds;
    std::mutex fdsLock;
    std::atomic<int> next{0}, failed{0};
    const uint16_t port = plain ? service.HTTPPort : service.HTTPTLSPort;
    const auto t0 = Clock::now();
    {
        std::vector<std::thread> openers;
        for (int t = 0; t < 8; ++t)
            openers.emplace_back([&] {
                const TPinnedThread pinnedOpener(loadCpus);
                const TSigPipeHeld sigPipeHeld;
                for (int i; (i = next++) < viewers;) {
                    const int fd = OpenViewer(port, SourceAddress(i, from), !plain, ctx, request);
                    if (fd < 0) {
                        ++failed;
                        continue;
                    }
                    std::lock_guard g(fdsLock);
                    fds.push_back(fd);
                }
            });
        for (std::thread& t : openers) t.join();
    }
    std::printf("%zu %s viewers from %d addresses asked for DEVICE_1's stream in %.1f s (%d could "
                "not); start RSS %.1f MiB%s\n",
                fds.size(), plain ? "HTTP" : "HTTPS", from, MsSince(t0) / 1000, failed.load(), MiBOf(start),
                readEvery > 0 ? ("; from now on each reads 1000 bytes every " + std::to_string(readEvery) + " ms").c_str() : "");
    // Each viewer holds a descriptor of the service: those it let go are the descriptors gone since.
    const int held = ProcessDescriptors(pid);
    // Slow readers: 1,000 bytes from each every readEvery ms, as a viewer on a thin link takes its stream.
    std::atomic<bool> reading{readEvery > 0};
    std::thread reader([&] {
        auto next = Clock::now();
        while (reading.load()) {
            next += std::chrono::milliseconds(std::max(readEvery, 1));
            std::this_thread::sleep_until(next);
            char block[1000];
            for (const int fd : fds) [[maybe_unused]] const ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        }
    });
    long most = 0, mostCharged = 0;
    bool alive = true;
    int checks = 0, onTime = 0;
    double slowest = 0;
    int closedAt60 = -1;
    for (auto at = Clock::now() + every; at <= t0 + std::chrono::seconds(seconds); at += every) {
        std::this_thread::sleep_until(at);
        alive = alive && Alive(pid);
        if (!alive) break;
        const long rss = service.ResidentKiB();
        most = std::max(most, rss);
        if (cage) mostCharged = std::max(mostCharged, cage->UsageKiB());
        const auto c = Clock::now();
        const bool ok = served();
        const double ms = MsSince(c);
        ++checks;
        if (ok && ms <= 1000) ++onTime;
        slowest = std::max(slowest, ms);
        const int threads = ProcessThreads(pid);
        const int closed = std::max(0, held - ProcessDescriptors(pid));
        const double since = MsSince(t0) / 1000;
        if (closedAt60 < 0 && since >= 60) closedAt60 = closed;
        std::printf("%6.1f s: RSS %6.1f MiB%s, %d threads, %d viewers let go by the service; client %s in %.1f ms\n",
                    since, MiBOf(rss),
                    cage ? (", charged " + std::to_string(cage->UsageKiB() / MiB) + " MiB").c_str() : "",
                    threads, closed, ok ? "served" : "NOT SERVED", ms);
    }
    reading.store(false);
    reader.join();
    const int closed = alive ? std::max(0, held - ProcessDescriptors(pid)) : 0;
    const double each = fds.empty() ? 0 : static_cast<double>(most - start) / static_cast<double>(fds.size());
    std::printf("the service %s; RSS at most %.1f MiB, %+.1f MiB on the start, %.1f KiB a viewer\n",
                alive ? "lives" : "DIED", MiBOf(most), MiBOf(most - start), each);
    if (cage)
        std::printf("charged to the control group at most %.1f MiB (%+.1f MiB on the start; its peak %.1f MiB)\n",
                    MiBOf(mostCharged), MiBOf(mostCharged - startCharged), MiBOf(cage->PeakKiB()));
    std::printf("viewers let go by the service (its descriptors gone): %d of %zu by the end%s\n", closed, fds.size(),
                closedAt60 >= 0 ? (", " + std::to_string(closedAt60) + " at 60 s").c_str() : "");
    for (const int fd : fds) ::close(fd);
    SSL_CTX_free(ctx);
    if (alive) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long after = service.ResidentKiB();
        std::printf("RSS 10 s after they closed %.1f MiB (%+.1f MiB on the start)\n", MiBOf(after), MiBOf(after - start));
    }
    simulator.Stop();
    phoneThread.join();
    std::printf("the phone sent %llu frames, %.1f MiB\n", static_cast<unsigned long long>(simulator.Stats().FramesSent),
                static_cast<double>(simulator.Stats().BytesSent) / (1024.0 * 1024.0));
    const bool pass = alive && checks > 0 && onTime == checks;
    std::printf("summary: %zu %s viewers, %+.1f MiB at most, %.1f KiB a viewer, client served within 1 s at %d of %d "
                "checks (slowest %.1f ms), %d let go: %s\n",
                fds.size(), plain ? "HTTP" : "HTTPS", MiBOf(most - start), each, onTime, checks, slowest, closed,
                pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
