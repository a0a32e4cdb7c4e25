// A loopback TCP peer whose behaviour a test scripts: it accepts connections one after another on its
// own thread and runs the script on each (read a request, answer in fragments down to one byte, close or
// reset). Every wait is bounded by a deadline.
#pragma once

#include "ThreadTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace fc::test {

class TPeerConnection {
public:
    // stopFd: readable when the peer stops, which ends every wait.
    TPeerConnection(int fd, int stopFd) : FFd(fd), FStopFd(stopFd)
    {
        int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TPeerConnection()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TPeerConnection(const TPeerConnection&) = delete;
    TPeerConnection& operator=(const TPeerConnection&) = delete;

    // The next header block (up to and with its empty line); empty at the close or the deadline.
    std::string ReadRequest()
    {
        const auto end = std::chrono::steady_clock::now() + Deadline;
        size_t at;
        while ((at = FIn.find("\r\n\r\n")) == std::string::npos)
            if (!ReadMore(end)) return {};
        std::string head = FIn.substr(0, at + 4);
        FIn.erase(0, at + 4);
        return head;
    }
    // Exactly n bytes (fewer at the close or the deadline).
    std::string ReadBytes(size_t n)
    {
        const auto end = std::chrono::steady_clock::now() + Deadline;
        while (FIn.size() < n)
            if (!ReadMore(end)) break;
        std::string out = FIn.substr(0, n);
        FIn.erase(0, out.size());
        return out;
    }
    // Sends data in pieces of at most fragment bytes (0: at once), each its own send.
    bool Write(const std::string& data, size_t fragment = 0)
    {
        const size_t step = fragment == 0 ? data.size() : fragment;
        for (size_t at = 0; at < data.size(); at += step) {
            const std::string piece = data.substr(at, step);
            size_t sent = 0;
            while (sent < piece.size()) {
                const ssize_t n = ::send(FFd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            }
        }
        return true;
    }
    // Orderly close.
    void Close()
    {
        EndSending();
        ::close(FFd);
        FFd = -1;
    }
    // Orderly end of what this side sends; reading goes on, so WaitClosed sees the other side let go.
    void EndSending() { ::shutdown(FFd, SHUT_WR); }
    // Ends with a reset instead of an orderly close.
    void Reset()
    {
        linger l{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(FFd);
        FFd = -1;
    }
    // Whether the other side closed (or reset) within the deadline; what arrived meanwhile is kept.
    bool WaitClosed()
    {
        const auto end = std::chrono::steady_clock::now() + Deadline;
        while (ReadMore(end)) {
        }
        return std::chrono::steady_clock::now() < end;
    }
    const std::string& Unread() const { return FIn; }

private:
    bool ReadMore(std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || FFd < 0) return false;
        pollfd p[2] = {{FFd, POLLIN, 0}, {FStopFd, POLLIN, 0}};
        if (::poll(p, 2, static_cast<int>(left.count())) <= 0 || (p[1].revents & POLLIN)) return false;
        char buf[65536];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        FIn.append(buf, static_cast<size_t>(n));
        return true;
    }

    int FFd;
    int FStopFd;
    std::string FIn;
};

class TScriptedPeer {
public:
    using TScript = std::function<void(TPeerConnection& Connection, int Index)>;

    // Index counts the connections from 0. On 127.0.0.1, or on [::1] with ipv6.
    explicit TScriptedPeer(TScript script, bool ipv6 = false) : FScript(std::move(script))
    {
        FFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage a{};
        socklen_t len;
        if (ipv6) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
            a6.sin6_family = AF_INET6;
            a6.sin6_addr = in6addr_loopback;
            len = sizeof a6;
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(a);
            a4.sin_family = AF_INET;
            a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof a4;
        }
        ::bind(FFd, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(FFd, 16);
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port : reinterpret_cast<sockaddr_in&>(a).sin_port);
        if (::pipe(FStop) != 0) FStop[0] = FStop[1] = -1;
        FThread = std::thread([this] { Serve(); });
    }
    ~TScriptedPeer()
    {
        char c = 0;
        if (::write(FStop[1], &c, 1) < 0) {
        }
        FThread.join();
        ::close(FFd);
        ::close(FStop[0]);
        ::close(FStop[1]);
    }
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    uint16_t Port() const { return FPort; }
    // Connections whose script has ended.
    TCounter Served;

private:
    void Serve()
    {
        for (int index = 0;; ++index) {
            pollfd p[2] = {{FFd, POLLIN, 0}, {FStop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
            const int fd = ::accept(FFd, nullptr, nullptr);
            if (fd < 0) return;
            {
                TPeerConnection c(fd, FStop[0]);
                FScript(c, index);
            }
            Served.Add();
        }
    }

    TScript FScript;
    int FFd = -1;
    int FStop[2] = {-1, -1};
    uint16_t FPort = 0;
    std::thread FThread;
};

} // namespace fc::test
