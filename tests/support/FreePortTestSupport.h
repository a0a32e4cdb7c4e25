// Ports that were free a moment ago, on the loopback address, for tests that must name a port before
// anything listens on it (a TLS port, which cannot be 0; an announcement group).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace fc::test {

// type: SOCK_STREAM or SOCK_DGRAM.
inline uint16_t FreeLoopbackPort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

} // namespace fc::test
