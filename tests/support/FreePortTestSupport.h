// Loopback ports for tests that must name a port before anything listens on it (a TLS port, which cannot be
// 0; a port where nothing listens; an announcement group), and a plain connection to a port there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace fc::test {

// A TCP port held for the object's life by a socket bound to it without listening: no other socket takes it
// meanwhile (a churned connection's local port, another program's free port), and a connection to it is
// refused. A listener that reuses addresses, as every one here does, still opens on it. A port picked free
// and closed again can be taken before the listener comes. Held on the wildcard address, as the servers listen
// there: a port free on 127.0.0.1 may be held on 127.0.0.2 by a test's client, and a listener on 0.0.0.0 then
// cannot open it.
class TReservedPort {
public:
    TReservedPort()
    {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            FPort = ntohs(addr.sin_port);
    }
    ~TReservedPort() { ::close(FFd); }
    TReservedPort(const TReservedPort&) = delete;
    TReservedPort& operator=(const TReservedPort&) = delete;

    uint16_t Port() const { return FPort; }
    operator uint16_t() const { return FPort; }

private:
    int FFd = -1;
    uint16_t FPort = 0;
};

// A port another program listens on, so no listener of ours can open it: 0.0.0.0 on a free port and, with
// BothFamilies where the system has IPv6, :: (IPv6 only) on the same port.
class TListeningHolder {
public:
    explicit TListeningHolder(bool BothFamilies)
    {
        FFds.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (::bind(FFds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FFds[0], 1) != 0 ||
            ::getsockname(FFds[0], reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPort = ntohs(a.sin_port);
        if (!BothFamilies) return;
        const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (v6 < 0) return;
        FFds.push_back(v6);
        const int on = 1;
        ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_addr = in6addr_any;
        b.sin6_port = htons(FPort);
        if (::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) ::listen(v6, 1);
    }
    ~TListeningHolder()
    {
        for (const int fd : FFds)
            if (fd >= 0) ::close(fd);
    }
    TListeningHolder(const TListeningHolder&) = delete;
    TListeningHolder& operator=(const TListeningHolder&) = delete;

    uint16_t Port() const { return FPort; }
    operator uint16_t() const { return FPort; }

private:
    std::vector<int> FFds;
    uint16_t FPort = 0;
};

// A UDP port that was free a moment ago, for an announcement group: its senders and listeners share the one
// port, so it cannot be 0. Datagrams have their own ports; no TCP traffic takes it.
inline uint16_t FreeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Binds a socket that is to connect to a loopback address ("127.1.0.9"), so that it leaves from there: one host
// stands for many peers, as the whole of 127/8 is the host's own. False when the text is no address or the bind
// fails.
inline bool BindLoopbackSource(int fd, const char* from)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    return ::inet_pton(AF_INET, from, &local.sin_addr) == 1 &&
           ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// The N-th of 65,536 loopback addresses of 127.Net/16 ("127.Net.N/256.N%256"), each a peer of its own.
inline std::string SpreadLoopbackAddress(unsigned net, unsigned n)
{
    n %= 65536;
    return "127." + std::to_string(net) + "." + std::to_string(n >> 8) + "." + std::to_string(n & 0xFF);
}

// A blocking TCP socket connected to the port on the loopback address, leaving from another loopback
// address when given one (a second peer address on the one host); -1 when nothing listens there.
inline int ConnectLoopback(uint16_t port, const char* from = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from && !BindLoopbackSource(fd, from)) {
        ::close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Of these client ends, those the server closed: their end reads at once, without waiting.
inline int ClosedByTheServer(const std::vector<int>& fds)
{
    int closed = 0;
    for (const int fd : fds) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        closed += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    return closed;
}

} // namespace fc::test
