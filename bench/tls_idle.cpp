// What an idle connection costs the HTTP port, plain and TLS, and what stays after such connections leave.
//
//   tls_idle [--control] [--server PROGRAM] [--cpus LIST] [--connections 2000] [--stall-bytes N]
//   tls_idle --stalled-closes RUNS [--control] [--server PROGRAM] [--cpus LIST] [--connections 8000] [--stall-bytes 6]
//
// The service (this build's streaming server, the control server with --control, or PROGRAM) is started on
// free loopback ports with TLS on its HTTP port. First, 64 connections (as many connection threads as the port
// keeps waiting for their next connection) post a body each and leave, and as many plain, silent connections come
// at once: they land on the threads that read those bodies; then the same on the TLS port with connections that
// stay after their handshake. Then, one kind after the other, CONNECTIONS clients connect and stay: plain and
// silent, TLS and silent (no handshake begun), TLS after their handshake, and TLS stalled in their ClientHello (from
// 127.0.0.2, each sending the first N bytes of its ClientHello, by default all but the last, and held within the
// handshake's deadline), while an HTTPS request from 127.0.0.1 is timed. For each kind, the service's threads and
// the growth of its resident memory per connection while they stay (for the first two, from before the bodies
// were posted, so it holds what those left too), and its resident memory once they have left (waiting up to a
// minute for the service to give it back), against the start. Exit status 1 when an idle TLS connection of the last kinds costs over
// 30 KB, a stalled handshake holds more than one thread, the HTTPS request is not
// answered, or the memory after they left is more than 50 MB over the start.
//
// With --stalled-closes, RUNS times over, each on a service of its own: CONNECTIONS handshakes stall after the
// first N bytes of their ClientHello (by default 8,000 after 6) and are closed all at once, as soon as the service
// has read them. For each run, the service's threads then, its resident memory at the start, at its peak, and
// 20 s after the closes, and how soon after them it came within 60 MB of the start. Exit status 1 when a run is
// more than 60 MB over its start 20 s after the closes.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
#include "TLSClientTestSupport.h"
#include "UDescriptorShortage.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;
using Clock = std::chrono::steady_clock;

namespace {

enum class TKind { PlainSilent, TLSSilent, TLSHandshaken, TLSStalled, PlainSilentReused, TLSHandshakenReused };

// The connection threads the port keeps waiting for their next connection.
constexpr int ReusedThreads = 64;
constexpr size_t PostedBody = 64 * 1024;

const char* NameOf(TKind kind)
{
    switch (kind) {
    case TKind::PlainSilent: return "plain, silent";
    case TKind::TLSSilent: return "TLS, silent";
    case TKind::TLSHandshaken: return "TLS, after the handshake";
    case TKind::TLSStalled: return "TLS, stalled in its ClientHello";
    case TKind::PlainSilentReused: return "plain, silent, reused";
    default: return "TLS, handshaken, reused";
    }
}

// What an idle TLS connection may cost, its thread included: one past its handshake keeps its session, one whose
// ClientHello is not whole yet has none (a whole one then silence costs more: port_floods --tls-stall).
constexpr double MostKiBEach = 30;

bool IsTLS(TKind kind) { return kind != TKind::PlainSilent && kind != TKind::PlainSilentReused; }
bool IsReused(TKind kind) { return kind == TKind::PlainSilentReused || kind == TKind::TLSHandshakenReused; }

// Waits until the service runs `threads` threads or more (at least, when Fewer: at most); false after 60 s.
bool WaitThreads(pid_t pid, int threads, bool fewer)
{
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (fewer ? ProcessThreads(pid) > threads : ProcessThreads(pid) < threads) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits until the service has accepted every connection and read what each sent; false after 60 s.
bool WaitTaken(const std::vector<int>& fds)
{
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!AllReadByTheService(fds)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A connection that completed its handshake; the client's own TLS state is freed at once, so only the service
// holds one. False when the handshake failed.
bool Handshake(SSL_CTX* ctx, int fd)
{
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const bool ok = SSL_connect(ssl) == 1;
    ERR_clear_error();
    SSL_free(ssl);
    return ok;
}

// Posts a body on the connection (over ssl when given) and reads the head of its answer; false on a failure.
bool PostBody(int fd, SSL* ssl)
{
    const std::string request = "POST /bench HTTP/1.1\r\nHost: bench\r\nContent-Length: " + std::to_string(PostedBody) +
                                "\r\n\r\n" + std::string(PostedBody, 'x');
    for (size_t at = 0; at < request.size();) {
        const int n = ssl ? SSL_write(ssl, request.data() + at, static_cast<int>(request.size() - at))
                          : static_cast<int>(::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL));
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        char chunk[4096];
        const int n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
        if (n <= 0) return false;
        answer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// Count connections post a body each, all at once, then leave together, so that as many connection threads of
// the service have read a body and wait for their next connection; false when one failed.
bool PostBodiesAndLeave(bool tls, uint16_t port, int count, SSL_CTX* ctx)
{
    std::vector<int> fds(static_cast<size_t>(count), -1);
    std::vector<SSL*> sessions(static_cast<size_t>(count), nullptr);
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> posters;
        for (size_t i = 0; i < fds.size(); ++i)
            posters.emplace_back([&, i] {
                fds[i] = ConnectLoopback(port);
                if (fds[i] >= 0 && tls) {
                    sessions[i] = SSL_new(ctx);
                    SSL_set_fd(sessions[i], fds[i]);
                    if (SSL_connect(sessions[i]) != 1) failed = true;
                }
                if (fds[i] < 0 || failed || !PostBody(fds[i], sessions[i])) failed = true;
                ERR_clear_error();
            });
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        if (sessions[i]) SSL_free(sessions[i]);
        if (fds[i] >= 0) ::close(fds[i]);
    }
    // Their threads hear them leave; the next connections come well within the second the threads wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !failed;
}

// Opens the connections of one kind from a few threads at once, so that the first are still waiting when the last
// are there; the descriptors, or none when one could not be opened. A stalled handshake's client sends the first
// StallBytes of its ClientHello, 0: all but the last.
std::vector<int> OpenAll(TKind kind, uint16_t port, int count, SSL_CTX* ctx, size_t stallBytes)
{
    constexpr int Openers = 4;
    std::vector<std::vector<int>> opened(Openers);
    std::atomic<bool> failed{false};
    std::string stall;
    if (kind == TKind::TLSStalled) {
        stall = ClientHelloBytes();
        if (stall.size() < 2) return {};
        stall.resize(stallBytes > 0 ? std::min(stallBytes, stall.size() - 1) : stall.size() - 1);
    }
    {
        std::vector<std::jthread> openers;
        for (int t = 0; t < Openers; ++t)
            openers.emplace_back([&, t] {
                for (int i = t; i < count && !failed; i += Openers) {
                    const int fd = ConnectLoopback(port, kind == TKind::TLSStalled ? "127.0.0.2" : nullptr);
                    if (fd >= 0) opened[static_cast<size_t>(t)].push_back(fd);
                    const bool handshake = kind == TKind::TLSHandshaken || kind == TKind::TLSHandshakenReused;
                    if (fd < 0 || (handshake && !Handshake(ctx, fd)) ||
                        (!stall.empty() && ::send(fd, stall.data(), stall.size(), MSG_NOSIGNAL) <= 0))
                        failed = true;
                }
            });
    }
    std::vector<int> fds;
    for (const auto& some : opened) fds.insert(fds.end(), some.begin(), some.end());
    if (failed) {
        for (const int fd : fds) ::close(fd);
        fds.clear();
    }
    return fds;
}

// Samples the service's resident memory every 100 ms for Seconds after Since; the sample at the end, and in
// FirstWithin the seconds after Since at which it first came within Within KiB of Start (-1: never).
long WatchResident(const TBenchService& service, Clock::time_point since, int seconds, long start, long within,
                   double& firstWithin)
{
    firstWithin = -1;
    long now = service.ResidentKiB();
    for (;;) {
        const double at = std::chrono::duration<double>(Clock::now() - since).count();
        if (firstWithin < 0 && now - start <= within) firstWithin = at;
        if (at >= seconds) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = service.ResidentKiB();
    }
}

// Stalled handshakes closed all at once, RUNS times on fresh services; 0 when every run came within 60 MB of
// its start 20 s after the closes.
int StalledCloses(int argc, char** argv, int runs)
{
    constexpr int AfterSeconds = 20;
    constexpr long WithinKiB = 60 * 1024;
    const int connections = std::stoi(BenchArg(argc, argv, "--connections", "8000"));
    const auto stallBytes = static_cast<size_t>(std::stoul(BenchArg(argc, argv, "--stall-bytes", "6")));
    int within = 0;
    for (int run = 1; run <= runs; ++run) {
        TBenchService service(argc, argv, true);
        if (!service.StartAndTell()) return 1;
        const pid_t pid = service.Pid();
        const long start = service.ResidentKiB();
        const auto t0 = Clock::now();
        const std::vector<int> fds = OpenAll(TKind::TLSStalled, service.HTTPTLSPort, connections, nullptr, stallBytes);
        // Closed as soon as the service has read every one: on a loaded machine the first may reach their
        // handshake's deadline before the last have their threads.
        const bool held = !fds.empty() && WaitTaken(fds);
        const double opening = std::chrono::duration<double>(Clock::now() - t0).count();
        const int threads = ProcessThreads(pid);
        const long peak = PeakResidentKilobytes(pid);
        const auto closed = Clock::now();
        for (const int fd : fds) ::close(fd);
        double firstWithin;
        const long after = WatchResident(service, closed, AfterSeconds, start, WithinKiB, firstWithin);
        const bool back = after - start <= WithinKiB;
        within += back;
        char when[64] = "never";
        if (firstWithin >= 0) std::snprintf(when, sizeof when, "%.1f s after", firstWithin);
        std::printf("run %d: %d stalled %s in %.1f s (%d threads); RSS start %ld KiB, peak %ld KiB, %d s after the "
                    "closes %ld KiB (%+ld KiB), within 60 MB %s%s\n",
                    run, connections, held ? "held" : "NOT ALL HELD", opening, threads, start, peak, AfterSeconds,
                    after, after - start, when, back ? "" : ", NOT BACK");
        std::fflush(stdout);
        service.Process->Stop(SIGTERM);
    }
    std::printf("%d of %d runs within 60 MB of their start %d s after the closes\n", within, runs, AfterSeconds);
    return within == runs ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    RaiseOpenFilesLimit();
    if (const int runs = std::stoi(BenchArg(argc, argv, "--stalled-closes", "0")); runs > 0)
        return StalledCloses(argc, argv, runs);
    const int connections = std::stoi(BenchArg(argc, argv, "--connections", "2000"));
    const auto stallBytes = static_cast<size_t>(std::stoul(BenchArg(argc, argv, "--stall-bytes", "0")));
    TBenchService service(argc, argv, true);
    if (!service.StartAndTell()) return 1;
    const pid_t pid = service.Pid();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);

    const long start = service.ResidentKiB();
    const int baseThreads = ProcessThreads(pid);
    std::printf("start: RSS %ld KiB, %d threads\n", start, baseThreads);
    bool held = true;
    // The reused kinds first, while the allocator holds none of the thousands of connections' leftovers, which it
    // may give back at any later allocation.
    for (const TKind kind : {TKind::PlainSilentReused, TKind::TLSHandshakenReused, TKind::PlainSilent, TKind::TLSSilent,
                             TKind::TLSHandshaken, TKind::TLSStalled}) {
        const uint16_t port = IsTLS(kind) ? service.HTTPTLSPort : service.HTTPPort;
        const int count = IsReused(kind) ? std::min(connections, ReusedThreads) : connections;
        // The threads of the kind before have ended, so the bodies start threads of their own.
        if (IsReused(kind) && !WaitThreads(pid, baseThreads, true)) held = false;
        const long before = service.ResidentKiB();
        const auto t0 = Clock::now();
        const bool posted = !IsReused(kind) || PostBodiesAndLeave(IsTLS(kind), port, count, ctx);
        const std::vector<int> fds = posted ? OpenAll(kind, port, count, ctx, stallBytes) : std::vector<int>();
        // A stalled handshake is held once the service has read what its client sent.
        const bool opened = !fds.empty() && WaitThreads(pid, baseThreads + count, false) &&
                            (kind != TKind::TLSStalled || WaitTaken(fds));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // What the last of them allocated settles.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long during = service.ResidentKiB();
        const double each = double(during - before) / count;
        const double threadsEach = double(ProcessThreads(pid) - baseThreads) / count;
        std::string answered;
        if (kind == TKind::TLSStalled) {
            // Another address is served meanwhile: any answer will do, the two services' routes differ.
            const auto asked = Clock::now();
            const int status = HTTPSStatus(port, "/", "127.0.0.1");
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            char text[96];
            std::snprintf(text, sizeof text, "; HTTPS from 127.0.0.1 %s in %.0f ms", status ? "answered" : "NOT ANSWERED", ms);
            answered = text;
            if (status == 0 || threadsEach > 1.5) held = false;
        }
        for (const int fd : fds) ::close(fd);
        // Threads that served them wait a second for a next connection before they end.
        const bool gone = WaitThreads(pid, baseThreads + ReusedThreads, true);
        // The service gives freed memory back at most 1% of the time: it may come back a while after they left.
        const auto left = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        long after = service.ResidentKiB();
        while (after - start > 50 * 1024 && Clock::now() - left < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            after = service.ResidentKiB();
        }
        const double back = std::chrono::duration<double>(Clock::now() - left).count();
        std::printf("%d %-29s %s in %.1f s: %.2f threads and %.1f KiB each (RSS %ld KiB)%s; %.1f s after they left "
                    "%ld KiB (%+ld KiB on the start)%s\n",
                    count, NameOf(kind), opened ? "held" : "NOT ALL HELD", seconds, threadsEach, each, during,
                    answered.c_str(), back, after, after - start, gone ? "" : ", THREADS LEFT");
        if (!opened || !gone || (IsTLS(kind) && !IsReused(kind) && each > MostKiBEach) || after - start > 50 * 1024)
            held = false;
    }
    SSL_CTX_free(ctx);
    const int code = service.Process->Stop(SIGTERM);
    std::printf("%s (service exit %d)\n", held ? "held" : "NOT HELD", code);
    return held ? 0 : 1;
}
