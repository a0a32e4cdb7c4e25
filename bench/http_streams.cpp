// How many long-lived multipart streams one HTTP API server holds, and what each costs.
//
//   http_streams [--streams N] [--readers M] [--seconds S] [--frame BYTES] [--fps F]
//
// Phase 1 opens N idle streams (a part at the start, then nothing but the route's periodic check of
// its client) and reports the memory per connection. Phase 2 opens M readers that each receive every
// frame of a shared 25 fps source for S seconds and reports the parts delivered and the memory per
// reader. The clients live in this process too, drained by one epoll thread; their sockets cost kernel
// memory, not resident memory, so the resident growth is the server's.
#include "UBaseHTTPApiServer.h"
#include "UDescriptorShortage.h"
#include "UFuncoes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace fc;
using Clock = std::chrono::steady_clock;

namespace {

// Reads /proc/self/status and returns the number after the first line that starts with key, or 0
// when no line does; atol skips the spaces after the key and stops at the unit, so "VmRSS:   5120
// kB" gives 5120.
long StatusKiB(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}
long RssKiB() { return StatusKiB("VmRSS:"); }
// The same parse gives the process's thread count, which is a plain count rather than KiB.
long Threads() { return StatusKiB("Threads:"); }

// The server: "Hold" is an idle event stream, "Feed" a live media stream of a shared source.
class TBenchServer : public TBaseHTTPApiServer {
public:
    // Raises the connection cap to 100000 so that thousands of streams can be held at once;
    // AuthRequired is off so the bench's bare requests carry no credentials.
    TBenchServer()
    {
        AuthRequired = false;
        Tuning.MaxConnections = 100000;
    }
    ~TBenchServer() override
    {
        // Released goes first so every handler waiting in its stream loop leaves it and returns
        // before the server is deactivated.
        Release();
        SetActive(false);
    }

    void Release()
    {
        Released = true;
        // Each shard's lock is taken before notifying, so a handler that has just checked its
        // predicate under that lock cannot miss the wake-up.
        for (auto& s : Shards) {
            std::lock_guard g(s.Lock);
            s.Changed.notify_all();
        }
    }
    // Like a media buffer per stream input: each shard has its own lock, so a frame does not wake every
    // reader through one mutex.
    void PublishFrame()
    {
        // Every shard gets the same running number, and readers compare it with the one they last
        // saw; frames are not queued. If a reader saw 5 and two frames are published before it
        // wakes, it finds 7 and writes one part.
        const uint64_t no = ++FrameNo;
        for (auto& s : Shards) {
            std::lock_guard g(s.Lock);
            s.FrameNo = no;
            s.Changed.notify_all();
        }
    }
    bool WaitStreams(int n, std::chrono::seconds timeout)
    {
        // Polls every 5 ms until at least n handlers are inside their stream loop; with n of 0 it
        // returns true at once.
        const auto end = Clock::now() + timeout;
        while (Streams.load() < n)
            if (Clock::now() >= end) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }

    // The body of each image part; main fills it with frameSize bytes. PartsSent counts every part
    // attempted, including writes that failed.
    TBytes Frame;
    std::atomic<uint64_t> PartsSent{0};

protected:
    bool HandleRequest(const String& Segment, TStringArray&, THTTPResponseInfo& Response, THTTPRequestInfo&,
                       THTTPContext& Context) override
    {
        // Any segment other than Feed or Hold returns false at once, as the /Nowhere probe does.
        const bool feed = SameTextAZ(Segment, "Feed");
        if (!feed && !SameTextAZ(Segment, "Hold")) return false;
        WriteMultipartHeader(Context, Response);
        WriteMultipartPart("application/event", "EventType=KEEP_ALIVE\r\n", Response, Context, 22);
        // Streams are dealt round-robin over the 64 shards, so the 65th stream shares shard 0 with
        // the first.
        TShard& shard = Shards[NextShard++ % Shards.size()];
        // Counted only after the header and first part are written, so WaitStreams reports streams
        // whose client already has bytes.
        ++Streams;
        std::unique_lock l(shard.Lock);
        // Starting from the shard's current number means a new reader never sends a frame
        // published before it arrived.
        uint64_t seen = shard.FrameNo;
        while (!Released) {
            // Waits for the next frame (or, idle, for its one-second check of the client).
            shard.Changed.wait_for(l, std::chrono::seconds(1), [&] { return Released || (feed && shard.FrameNo != seen); });
            if (Released) break;
            // Decided while the lock is still held, before seen is updated.
            const bool fresh = feed && shard.FrameNo != seen;
            seen = shard.FrameNo;
            // The lock is released around the connection check and the write so a slow client does
            // not stall PublishFrame or the shard's other readers.
            l.unlock();
            bool ok = Context.Connected();
            if (ok && fresh) {
                ok = WriteMultipartPart("image/jpeg", Frame, Response, Context);
                ++PartsSent;
            }
            // Taken again because the next wait_for needs it held; a dropped client or failed
            // write ends the loop with the lock held and it is released when l goes out of scope.
            l.lock();
            if (!ok) break;
        }
        --Streams;
        return true;
    }

private:
    struct TShard {
        std::mutex Lock;
        std::condition_variable Changed;
        uint64_t FrameNo = 0;
    };
    // Sixty-four shards, each with its own mutex and condition variable.
    std::array<TShard, 64> Shards;
    std::atomic<size_t> NextShard{0};
    std::atomic<bool> Released{false};
    std::atomic<int> Streams{0};
    std::atomic<uint64_t> FrameNo{0};
};

// The clients' side: non-blocking sockets drained by one epoll thread.
class TClients {
public:
    // Epoll, Lock, Fds, Received and Stop are declared before Thread, so they exist before Drain
    // starts running.
    TClients() : Epoll(epoll_create1(0)), Thread([this] { Drain(); }) {}
    ~TClients()
    {
        // Drain sees Stop within its 100 ms epoll time-out, so joining takes at most about that
        // long.
        Stop = true;
        Thread.join();
        for (int fd : Fds) ::close(fd);
        ::close(Epoll);
    }

    // Blocking connect and send on loopback; each socket's index in Fds is its epoll data, which
    // Drain uses to find its byte counter. Returns false on failure so callers can add the result
    // to a count.
    bool Open(uint16_t port, const std::string& request)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::close(fd);
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = Fds.size();
        std::lock_guard g(Lock);
        Fds.push_back(fd);
        Received.push_back(0);
        ::epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &ev);
        return true;
    }
    void CloseAll()
    {
        // Under Lock, so Drain never receives on a descriptor being closed; after the clear the
        // next Open starts again at index 0.
        std::lock_guard g(Lock);
        for (int& fd : Fds) {
            ::epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
        }
        Fds.clear();
        Received.clear();
    }
    // The least and most bytes any client received.
    std::pair<uint64_t, uint64_t> Spread()
    {
        std::lock_guard g(Lock);
        // lo starts at the largest value so any client lowers it; with no clients the result is
        // {0, 0}.
        uint64_t lo = UINT64_MAX, hi = 0;
        for (uint64_t r : Received) {
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        return {Received.empty() ? 0 : lo, hi};
    }

private:
    void Drain()
    {
        // Level-triggered: up to 64 KiB per ready socket per wake, and anything left is reported
        // again on the next epoll_wait.
        std::vector<epoll_event> events(256);
        std::vector<char> sink(64 * 1024);
        while (!Stop) {
            const int n = ::epoll_wait(Epoll, events.data(), static_cast<int>(events.size()), 100);
            std::lock_guard g(Lock);
            for (int i = 0; i < n; ++i) {
                const size_t index = events[static_cast<size_t>(i)].data.u64;
                // Skips events for slots already removed by CloseAll.
                if (index >= Fds.size()) continue;
                const ssize_t r = ::recv(Fds[index], sink.data(), sink.size(), MSG_DONTWAIT);
                if (r > 0) Received[index] += static_cast<uint64_t>(r);
                else if (r == 0) ::epoll_ctl(Epoll, EPOLL_CTL_DEL, Fds[index], nullptr);
            }
        }
    }

    int Epoll;
    std::mutex Lock;
    std::vector<int> Fds;
    std::vector<uint64_t> Received;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// The integer after name, or def when name is absent or is the last argument; atoi gives 0 for
// text that is not a number.
int Arg(int argc, char** argv, const char* name, int def)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return def;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv)
{
    const int streams = Arg(argc, argv, "--streams", 2000);
    const int readers = Arg(argc, argv, "--readers", 2000);
    const int seconds = Arg(argc, argv, "--seconds", 5);
    const int frameSize = Arg(argc, argv, "--frame", 8 * 1024);
    const int fps = Arg(argc, argv, "--fps", 25);

    // Each connection takes two descriptors here (client and server side).
    const TOpenFilesLimit limit = RaiseOpenFilesLimit();
    std::printf("descriptor limit %lu, thread stack %zu KiB\n", static_cast<unsigned long>(limit.Soft),
                THTTPServerSettings().ThreadStackSize / 1024);

    TBenchServer server;
    server.Frame.assign(static_cast<size_t>(frameSize), 0x5A);
    server.SetActive(true);
    if (!server.Active()) {
        std::fprintf(stderr, "server did not start: %s\n", server.LastStartError().c_str());
        return 1;
    }
    const uint16_t port = server.BoundPort();
    // Baseline taken after the server starts and before any client, so growth is charged to the
    // streams.
    const long baseRss = RssKiB();
    const long baseThreads = Threads();
    std::printf("server on port %u, RSS %ld KiB, %ld threads\n", port, baseRss, baseThreads);

    // Phase 1: idle streams.
    {
        TClients clients;
        const auto start = Clock::now();
        int opened = 0;
        // opened counts only the clients whose connect and send succeeded, and WaitStreams waits
        // for exactly that many handlers.
        for (int i = 0; i < streams; ++i) opened += clients.Open(port, "GET /Hold HTTP/1.1\r\nHost: b\r\n\r\n");
        const bool all = server.WaitStreams(opened, std::chrono::seconds(120));
        const auto took = Clock::now() - start;
        const long rss = RssKiB();
        std::printf("\nidle streams: %d of %d held (%s) in %.0f ms, %d connections served\n", opened, streams,
                    all ? "all" : "NOT ALL", Ms(took), server.ConnectionCount());
        std::printf("  RSS %ld KiB (+%ld), %.1f KiB per stream; threads %ld\n", rss, rss - baseRss,
                    opened ? double(rss - baseRss) / opened : 0.0, Threads());
        // Still answering while they are held.
        TClients probe;
        const auto p0 = Clock::now();
        probe.Open(port, "GET /Nowhere HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n");
        while (probe.Spread().second == 0 && Clock::now() - p0 < std::chrono::seconds(5)) std::this_thread::yield();
        std::printf("  a new request meanwhile answered in %.2f ms\n", Ms(Clock::now() - p0));
        clients.CloseAll();
        const auto c0 = Clock::now();
        server.WaitStreams(0, std::chrono::seconds(0));
        while (server.ConnectionCount() > 0 && Clock::now() - c0 < std::chrono::seconds(30)) std::this_thread::yield();
        std::printf("  all closed by clients: server connections back to %d in %.0f ms\n", server.ConnectionCount(),
                    Ms(Clock::now() - c0));
    }

    // Phase 2: live readers of a shared source.
    {
        // Re-baselined so phase 2 growth leaves out whatever phase 1 left resident.
        const long rss0 = RssKiB();
        TClients clients;
        int opened = 0;
        for (int i = 0; i < readers; ++i) opened += clients.Open(port, "GET /Feed HTTP/1.1\r\nHost: b\r\n\r\n");
        const bool all = server.WaitStreams(opened, std::chrono::seconds(120));
        std::printf("\nreaders: %d of %d streaming (%s), %d bytes per frame at %d fps\n", opened, readers,
                    all ? "all" : "NOT ALL", frameSize, fps);
        const uint64_t sent0 = server.PartsSent.load();
        const auto start = Clock::now();
        // 25 fps gives 40000 µs between frames.
        const auto period = std::chrono::microseconds(1000000 / std::max(1, fps));
        long peakRss = 0;
        int frames = 0;
        // next advances by whole periods from start, so a late publish does not delay the ones
        // after it; 5 s at 25 fps gives about 125 frames.
        for (auto next = start; Clock::now() - start < std::chrono::seconds(seconds); next += period) {
            std::this_thread::sleep_until(next);
            server.PublishFrame();
            ++frames;
            // RSS is sampled once every fps frames, about once a second, so the peak is the
            // largest of those samples.
            if (frames % fps == 0) peakRss = std::max(peakRss, RssKiB());
        }
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        // The expected count is frames times readers; fewer parts mean some readers woke only
        // after two publishes and skipped one.
        const uint64_t parts = server.PartsSent.load() - sent0;
        const auto [lo, hi] = clients.Spread();
        std::printf("  %d frames published; %llu parts written (%.0f parts/s, %.1f MB/s); expected %llu\n", frames,
                    static_cast<unsigned long long>(parts), parts / secs, parts * double(frameSize) / secs / 1e6,
                    static_cast<unsigned long long>(frames) * static_cast<unsigned long long>(opened));
        std::printf("  bytes per reader: least %llu, most %llu\n", static_cast<unsigned long long>(lo),
                    static_cast<unsigned long long>(hi));
        std::printf("  peak RSS %ld KiB (+%ld), %.1f KiB per reader; threads %ld\n", peakRss, peakRss - rss0,
                    opened ? double(peakRss - rss0) / opened : 0.0, Threads());
        clients.CloseAll();
    }

    const auto s0 = Clock::now();
    // Times deactivation once both phases' clients have been closed.
    server.SetActive(false);
    std::printf("\nserver stopped in %.0f ms\n", Ms(Clock::now() - s0));
    return 0;
}
