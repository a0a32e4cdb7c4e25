/*
 * Opens a port's listening sockets ahead of its listener, IPv4 then IPv6, and keeps them under a
 * mutex until Take hands one out by family and port; whatever is still held is closed when the
 * reservation is destroyed.
 */
#include "UPortReservation.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fc {
namespace {

// A listening socket on the wildcard address of one family, or -1 with errno set. Without IPv6 in the system
// (no such family, or no address of it) Absent is set instead.
int OpenListening(bool v6, uint16_t port, bool& absent)
{
    absent = false;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // Only an IPv6 family the system lacks counts as absent; a failed IPv4 socket is an error.
        absent = v6 && errno == EAFNOSUPPORT;
        return -1;
    }
    const int on = 1;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    if (ok && v6) ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0;
    if (ok && v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        absent = !ok && errno == EADDRNOTAVAIL;
    } else if (ok) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    if (ok) ok = ::listen(fd, SOMAXCONN) == 0;
    if (ok) return fd;
    // close may overwrite errno, so the bind or listen error is put back for the caller's
    // strerror.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

TPortReservation::~TPortReservation()
{
    for (const THeld& h : FHeld) ::close(h.Fd);
}

String TPortReservation::Reserve(int32_t Port)
{
    if (Port == 0) return {};
    if (Port < 0 || Port > 65535) return "not a port from 1 to 65535";
    std::vector<THeld> opened;
    for (const bool v6 : {false, true}) {
        bool absent = false;
        const int fd = OpenListening(v6, static_cast<uint16_t>(Port), absent);
        if (fd >= 0) {
            opened.push_back({v6, Port, fd});
            continue;
        }
        // A system without IPv6 still reserves the port on IPv4 alone.
        if (absent) continue;
        const String why = std::strerror(errno);
        // Any failure closes the sockets already opened, so a refused port holds nothing.
        for (const THeld& h : opened) ::close(h.Fd);
        return why;
    }
    std::lock_guard lock(FLock);
    FHeld.insert(FHeld.end(), opened.begin(), opened.end());
    return {};
}

int TPortReservation::Take(bool V6, int32_t Port)
{
    std::lock_guard lock(FLock);
    for (auto it = FHeld.begin(); it != FHeld.end(); ++it) {
        if (it->V6 != V6 || it->Port != Port) continue;
        const int fd = it->Fd;
        FHeld.erase(it);
        return fd;
    }
    return -1;
}

} // namespace fc
