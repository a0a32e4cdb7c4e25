// TLS 1.2 clients for the tests and benches of a TLS port: the first flight a client sends (for a peer that
// stalls or trickles its handshake), an HTTPS request that tells its answer's status, SIGPIPE held back while a
// client writes to a connection the server may have closed, and how much of what a connection sent the server has
// not read yet, to know that it has. Header-only.
#pragma once

#include "FreePortTestSupport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// What the service has not read yet of what this loopback IPv4 connection sent: its own socket's receive queue,
// asked of the kernel for that one socket by its addresses (sock_diag), never by a walk of the system's connections.
// Bytes of a connection not yet accepted count too. 0 once the service has read all; -1 when it cannot be asked.
inline long UnreadByTheService(int fd)
{
    sockaddr_in local{}, remote{};
    socklen_t localLen = sizeof local, remoteLen = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0 || local.sin_family != AF_INET)
        return -1;
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return -1;
    struct {
        nlmsghdr Head;
        inet_diag_req_v2 Request;
    } ask{};
    ask.Head.nlmsg_len = sizeof ask;
    ask.Head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.Head.nlmsg_flags = NLM_F_REQUEST;
    ask.Request.sdiag_family = AF_INET;
    ask.Request.sdiag_protocol = IPPROTO_TCP;
    ask.Request.idiag_states = ~0U;
    // The service's side: its source is this side's destination.
    ask.Request.id.idiag_sport = remote.sin_port;
    ask.Request.id.idiag_dport = local.sin_port;
    ask.Request.id.idiag_src[0] = remote.sin_addr.s_addr;
    ask.Request.id.idiag_dst[0] = local.sin_addr.s_addr;
    ask.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    long unread = -1;
    alignas(nlmsghdr) char answer[1024];
    if (::send(nl, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        const ssize_t n = ::recv(nl, answer, sizeof answer, 0);
        const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
        if (n > 0 && NLMSG_OK(head, static_cast<unsigned>(n)) && head->nlmsg_type == SOCK_DIAG_BY_FAMILY)
            unread = static_cast<long>(static_cast<const inet_diag_msg*>(NLMSG_DATA(head))->idiag_rqueue);
    }
    ::close(nl);
    return unread;
}

// Whether the service has read all that each of the connections sent.
inline bool AllReadByTheService(const std::vector<int>& fds)
{
    return std::all_of(fds.begin(), fds.end(), [](int fd) { return UnreadByTheService(fd) == 0; });
}

} // namespace fc::test
