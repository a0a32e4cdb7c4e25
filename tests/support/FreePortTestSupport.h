// Ports that were free a moment ago, on the loopback address, for tests that must name a port before
// anything listens on it (a TLS port, which cannot be 0; an announcement group); and a plain connection to
// a port there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace fc::test {

// type: SOCK_STREAM or SOCK_DGRAM. Taken on the wildcard address, as the servers listen there: a port free
// on 127.0.0.1 may be held on 127.0.0.2 by a test's client, and a listener on 0.0.0.0 then cannot open it.
inline uint16_t FreeLoopbackPort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline uint16_t FreeTcpPort()
{
    return FreeLoopbackPort(SOCK_STREAM);
}

inline uint16_t FreeUdpPort()
{
    return FreeLoopbackPort(SOCK_DGRAM);
}

// A blocking TCP socket connected to the port on the loopback address, leaving from another loopback
// address when given one (a second peer address on the one host); -1 when nothing listens there.
inline int ConnectLoopback(uint16_t port, const char* from = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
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

} // namespace fc::test
