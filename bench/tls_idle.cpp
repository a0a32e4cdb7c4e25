// What an idle connection costs the HTTP port, plain and TLS, and what stays after such connections leave.
//
//   tls_idle [--control] [--server PROGRAM] [--cpus LIST] [--connections 2000]
//
// The service (this build's streaming server, the control server with --control, or PROGRAM) is started on
// free loopback ports with TLS on its HTTP port. Then, one kind after the other, CONNECTIONS clients connect and
// stay: plain and silent, TLS and silent (no handshake begun), and TLS after their handshake. For each, the
// growth of the service's resident memory per connection while they stay, and its resident memory once they
// have left (waiting up to a minute for the service to give it back), against the start. Exit status 1 when an
// idle TLS connection costs over 30 KB, or the memory after they left is more than 50 MB over the start.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
#include "UDescriptorShortage.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;
using Clock = std::chrono::steady_clock;

namespace {

enum class TKind { PlainSilent, TLSSilent, TLSHandshaken };

const char* NameOf(TKind kind)
{
    switch (kind) {
    case TKind::PlainSilent: return "plain, silent";
    case TKind::TLSSilent: return "TLS, silent";
    default: return "TLS, after the handshake";
    }
}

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
                    if (fd < 0 || (kind == TKind::TLSHandshaken && !Handshake(ctx, fd))) failed = true;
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
    for (const TKind kind : {TKind::PlainSilent, TKind::TLSSilent, TKind::TLSHandshaken}) {
        const long before = service.ResidentKiB();
        const auto t0 = Clock::now();
        const std::vector<int> fds =
            OpenAll(kind, kind == TKind::PlainSilent ? service.HTTPPort : service.HTTPTLSPort, connections, ctx);
        const bool opened = !fds.empty() && WaitThreads(pid, baseThreads + connections, false);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // What the last of them allocated settles.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long during = service.ResidentKiB();
        const double each = double(during - before) / connections;
        for (const int fd : fds) ::close(fd);
        // Threads that served them wait a second for a next connection before they end.
        const bool gone = WaitThreads(pid, baseThreads + 64, true);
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
                    connections, NameOf(kind), opened ? "held" : "NOT ALL HELD", seconds, during, each, back, after,
                    after - start, gone ? "" : ", THREADS LEFT");
        if (!opened || !gone || (kind != TKind::PlainSilent && each > 30) || after - start > 50 * 1024) held = false;
    }
    SSL_CTX_free(ctx);
    const int code = service.Process->Stop(SIGTERM);
    std::printf("%s (service exit %d)\n", held ? "held" : "NOT HELD", code);
    return held ? 0 : 1;
}
