// For the end-to-end test and the bench of idle stream viewers: a crowd of bare HTTP clients that each asked a
// service for a stream and read only its answer's head. Header-only; no test framework, so a bench program can
// use it too.
#pragma once

#include "FreePortTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fc::test {

// ---- Viewers that asked for a stream and then only wait

class TIdleViewers {
public:
    TIdleViewers() = default;
    ~TIdleViewers()
    {
        for (int fd : Fds)
            if (fd >= 0) ::close(fd);
    }
    TIdleViewers(const TIdleViewers&) = delete;
    TIdleViewers& operator=(const TIdleViewers&) = delete;

    // Opens `count` loopback connections to the port, from another loopback address when given, and sends each a
    // GET of the target; false when one cannot be opened or sent.
    bool Open(uint16_t port, const std::string& target, int count, const char* from = nullptr)
    {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            Fds.push_back(fd);
            if (from && !BindLoopbackSource(fd, from)) return false;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                return false;
        }
        return true;
    }

    // Reads every viewer's answer head (through its blank line); false when one closes or the deadline passes.
    // What follows the head in the same read counts as bytes received.
    bool ReadHeads(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (int fd : Fds) {
            std::string head;
            size_t blank;
            while ((blank = head.find("\r\n\r\n")) == std::string::npos) {
                if (!WaitReadable(fd, end)) return false;
                char block[4096];
                const ssize_t n = ::recv(fd, block, sizeof block, 0);
                if (n <= 0) return false;
                head.append(block, static_cast<size_t>(n));
            }
            if (head.compare(0, 12, "HTTP/1.1 200") != 0) return false;
            BodyBytes += head.size() - blank - 4;
        }
        return true;
    }

    // Waits until some viewer can read (bytes or its close); false when none can until the deadline.
    bool AnyReadable(std::chrono::milliseconds timeout) const
    {
        std::vector<pollfd> fds;
        for (int fd : Fds)
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int r = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r == 0) return false;
        }
    }

    // Reads whatever the viewers are sent until the window ends (keep-alives of an event stream); the bytes.
    size_t ReadFor(std::chrono::milliseconds window) const
    {
        std::vector<pollfd> fds;
        for (int fd : Fds)
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        size_t bytes = 0;
        const auto end = std::chrono::steady_clock::now() + window;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) return bytes;
            for (pollfd& p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char block[4096];
                const ssize_t n = ::recv(p.fd, block, sizeof block, 0);
                if (n > 0) bytes += static_cast<size_t>(n);
                else p.fd = -1; // closed: poll passes it over from now on
            }
        }
    }

    // Ends viewer i as its client leaves: a close, a reset (a close that drops the connection at once) or a
    // half close (no more requests, still reading).
    enum class TLeave { Close, Reset, HalfClose };
    void Leave(size_t i, TLeave how)
    {
        int& fd = Fds.at(i);
        if (how == TLeave::HalfClose) {
            ::shutdown(fd, SHUT_WR);
            return;
        }
        if (how == TLeave::Reset) {
            const linger now{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(fd);
        fd = -1;
    }

    // Viewers whose connection the service closed, of those still open here (their close reads as the end).
    int ClosedByPeer(std::chrono::milliseconds timeout) const
    {
        int closed = 0;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (int fd : Fds)
            if (fd >= 0 && ReadToClose(fd, end)) ++closed;
        return closed;
    }
    // Whether the service closed viewer i's connection within the timeout.
    bool ClosedByPeer(size_t i, std::chrono::milliseconds timeout) const
    {
        return Fds.at(i) >= 0 && ReadToClose(Fds[i], std::chrono::steady_clock::now() + timeout);
    }

    // Viewers whose connection the service closes within the window, whichever they are: each watched at once.
    int ClosedWithin(std::chrono::milliseconds window) const
    {
        std::vector<pollfd> open;
        for (int fd : Fds)
            if (fd >= 0) open.push_back({fd, POLLIN, 0});
        int closed = 0;
        const auto end = std::chrono::steady_clock::now() + window;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || open.empty()) return closed;
            if (::poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) continue;
            for (pollfd& p : open) {
                if (p.fd < 0 || p.revents == 0) continue;
                char block[4096];
                ssize_t n;
                while ((n = ::recv(p.fd, block, sizeof block, MSG_DONTWAIT)) > 0) {
                }
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ++closed;
                    p.fd = -1;  // poll skips it from now on
                }
            }
        }
    }

    // Every viewer has been answered, its answer or its close there to read, within the timeout.
    bool AllAnswered(std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        return std::all_of(Fds.begin(), Fds.end(), [end](int fd) { return fd < 0 || WaitReadable(fd, end); });
    }

    size_t Count() const { return Fds.size(); }
    // Bytes that came after the answers' heads.
    uint64_t BodyBytes = 0;

private:
    // Reads and drops what comes until the peer's close (true) or the deadline (false).
    static bool ReadToClose(int fd, std::chrono::steady_clock::time_point end)
    {
        for (;;) {
            if (!WaitReadable(fd, end)) return false;
            char block[4096];
            if (::recv(fd, block, sizeof block, 0) <= 0) return true;
        }
    }
    static bool WaitReadable(int fd, std::chrono::steady_clock::time_point end)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r == 0) return false;
        }
    }

    std::vector<int> Fds;
};

} // namespace fc::test
