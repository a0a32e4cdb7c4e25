// TLS 1.2 clients for the tests and benches of a TLS port: the first flight a client sends (for a peer that
// stalls or trickles its handshake), an HTTPS request that tells its answer's status, SIGPIPE held back while a
// client writes to a connection the server may have closed, and how much a port's sockets have not taken yet, to
// know that a server has read what its peers sent. Header-only.
#pragma once

#include "FreePortTestSupport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fc::test {

// The bytes a TLS 1.2 client sends first: its ClientHello, one record; with UpTo13, one that offers TLS 1.3 too,
// padded to 512 bytes as common clients pad theirs (a record of 517). Empty when the TLS library made none.
inline std::string ClientHelloBytes(bool UpTo13 = false)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return {};
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, UpTo13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    if (UpTo13) SSL_CTX_set_options(ctx, SSL_OP_TLSEXT_PADDING);
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    std::string hello;
    if (ssl && in && out) {
        SSL_set_bio(ssl, in, out);
        in = out = nullptr;
        // Nothing comes back from the memory buffer, so the client stops after writing its hello.
        SSL_connect(ssl);
        char* data = nullptr;
        const long n = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
        if (n > 0) hello.assign(data, static_cast<size_t>(n));
    }
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return hello;
}

// SIGPIPE held back from the calling thread for the object's life, and one raised meanwhile dropped: the TLS
// library writes with write(), so a client's handshake or request to a connection the server closed would end
// the program instead of failing.
class TSigPipeHeld {
public:
    TSigPipeHeld()
    {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
    }
    ~TSigPipeHeld()
    {
        if (!sigismember(&FOld, SIGPIPE)) {
            const timespec now{};
            while (::sigtimedwait(&FPipe, nullptr, &now) == SIGPIPE) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TSigPipeHeld(const TSigPipeHeld&) = delete;
    TSigPipeHeld& operator=(const TSigPipeHeld&) = delete;

private:
    sigset_t FPipe;
    sigset_t FOld;
};

// An HTTPS GET of the target on the loopback port, leaving from the address when given one, with every wait
// bounded by the time-out; the status of its answer, 0 when none came (no connection, a failed handshake, a close
// or the time-out).
inline int HTTPSStatus(uint16_t port, const std::string& target, const char* from = nullptr,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const int fd = ConnectLoopback(port, from);
    if (fd < 0) return 0;
    const TSigPipeHeld sigPipeHeld;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    int status = 0;
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        std::string answer;
        if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            char chunk[4096];
            int n;
            while (answer.find("\r\n") == std::string::npos && (n = SSL_read(ssl, chunk, sizeof chunk)) > 0)
                answer.append(chunk, static_cast<size_t>(n));
        }
        if (answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12) status = std::atoi(answer.c_str() + 9);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    ::close(fd);
    return status;
}

// What the IPv4 sockets on the local port have not taken yet: the bytes waiting in its connections and the
// connections waiting in its listener to be accepted (in this network namespace, from /proc/net/tcp). 0 once the
// server there accepted every connection and read what each sent; -1 when the table cannot be read.
inline long UntakenOnPort(uint16_t port)
{
    FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table) return -1;
    long untaken = 0;
    char line[512];
    std::fgets(line, sizeof line, table);  // the column names
    while (std::fgets(line, sizeof line, table)) {
        unsigned localPort = 0;
        unsigned long inQueue = 0;
        // "sl: local:port remote:port state tx_queue:rx_queue ..."; a listener's rx_queue is its accept backlog.
        if (std::sscanf(line, " %*u: %*x:%x %*x:%*x %*x %*x:%lx", &localPort, &inQueue) == 2 &&
            localPort == port)
            untaken += static_cast<long>(inQueue);
    }
    std::fclose(table);
    return untaken;
}

} // namespace fc::test
