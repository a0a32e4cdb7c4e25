// What an idle connection costs the HTTP port, plain and TLS, and what stays after such connections leave.
//
//   tls_idle [--control] [--server PROGRAM] [--cpus LIST] [--connections 2000]
//
// The service (this build's streaming server, the control server with --control, or PROGRAM) is started on
// free loopback ports with TLS on its HTTP port. First, 64 connections (as many connection threads as the port
// keeps waiting for their next connection) post a body each and leave, and as many plain, silent connections come
// at once: they land on the threads that read those bodies; then the same on the TLS port with connections that
// stay after their handshake. Then, one kind after the other, CONNECTIONS clients connect and stay: plain and
// silent, TLS and silent (no handshake begun), and TLS after their handshake. For each, the growth of the
// service's resident memory per connection while they stay (for the first two, from before the bodies were
// posted, so it holds what those left too), and its resident memory once they have left (waiting up to a minute
// for the service to give it back), against the start. Exit status 1 when an idle TLS connection of the last
// kinds costs over 30 KB, or the memory after they left is more than 50 MB over the start.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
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

enum class TKind { PlainSilent, TLSSilent, TLSHandshaken, PlainSilentReused, TLSHandshakenReused };

// The connection threads the port keeps waiting for their next connection.
constexpr int ReusedThreads = 64;
constexpr size_t PostedBody = 64 * 1024;

const char* NameOf(TKind kind)
{
    switch (kind) {
    case TKind::PlainSilent: return "plain, silent";
    case TKind::TLSSilent: return "TLS, silent";
    case TKind::TLSHandshaken: return "TLS, after the handshake";
    case TKind::PlainSilentReused: return "plain, silent, reused";
    default: return "TLS, handshaken, reused";
    }
}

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
// are there; the descriptors, or none when one could not be opened.
std::vector<int> OpenAll(TKind kind, uint16_t port, int count, SSL_CTX* ctx)
{
    constexpr int Openers = 4;
    std::vector<std::vector<int>> opened(Openers);
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> openers;
        for (int t = 0; t < Openers; ++t)
            openers.emplace_back([&, t] {
                for (int i = t; i < count && !failed; i += Openers) {
                    const int fd = ConnectLoopback(port);
                    if (fd >= 0) opened[static_cast<size_t>(t)].push_back(fd);
                    const bool handshake = kind == TKind::TLSHandshaken || kind == TKind::TLSHandshakenReused;
                    if (fd < 0 || (handshake && !Handshake(ctx, fd))) failed = true;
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

} // namespace

int main(int argc, char** argv)
{
    const int connections = std::stoi(BenchArg(argc, argv, "--connections", "2000"));
    RaiseOpenFilesLimit();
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
                             TKind::TLSHandshaken}) {
        const uint16_t port = IsTLS(kind) ? service.HTTPTLSPort : service.HTTPPort;
        const int count = IsReused(kind) ? std::min(connections, ReusedThreads) : connections;
        // The threads of the kind before have ended, so the bodies start threads of their own.
        if (IsReused(kind) && !WaitThreads(pid, baseThreads, true)) held = false;
        const long before = service.ResidentKiB();
        const auto t0 = Clock::now();
        const bool posted = !IsReused(kind) || PostBodiesAndLeave(IsTLS(kind), port, count, ctx);
        const std::vector<int> fds = posted ? OpenAll(kind, port, count, ctx) : std::vector<int>();
        const bool opened = !fds.empty() && WaitThreads(pid, baseThreads + count, false);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // What the last of them allocated settles.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long during = service.ResidentKiB();
        const double each = double(during - before) / count;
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
        std::printf("%d %-26s %s in %.1f s: RSS %ld KiB (%.1f KiB each); %.1f s after they left %ld KiB (%+ld KiB "
                    "on the start)%s\n",
                    count, NameOf(kind), opened ? "held" : "NOT ALL HELD", seconds, during, each, back, after,
                    after - start, gone ? "" : ", THREADS LEFT");
        if (!opened || !gone || (IsTLS(kind) && !IsReused(kind) && each > 30) || after - start > 50 * 1024) held = false;
    }
    SSL_CTX_free(ctx);
    const int code = service.Process->Stop(SIGTERM);
    std::printf("%s (service exit %d)\n", held ? "held" : "NOT HELD", code);
    return held ? 0 : 1;
}
