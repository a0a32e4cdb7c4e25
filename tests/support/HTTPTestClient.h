// A small HTTP/1.1 client over a raw loopback socket for the route tests: one request per call on a
// kept-alive connection, or one request on its own connection. Every wait is bounded by a deadline.
#pragma once

#include "FreePortTestSupport.h"
#include "ThreadTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace fc::test {

struct THTTPTestResponse {
    int Status = 0;  // 0: no answer (closed or timed out)
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string Body;

    std::string Header(const std::string& name) const
    {
        const auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
};

class THTTPTestConnection {
public:
    // From is a loopback address to leave from ("127.0.0.2"); none: the system's choice.
    explicit THTTPTestConnection(uint16_t port, const char* from = nullptr) : FFd(ConnectLoopback(port, from))
    {
        Ok = FFd >= 0;
        int one = 1;
        if (Ok) ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~THTTPTestConnection()
    {
        if (FFd >= 0) ::close(FFd);
    }
    THTTPTestConnection(const THTTPTestConnection&) = delete;
    THTTPTestConnection& operator=(const THTTPTestConnection&) = delete;

    bool Ok = false;

    bool SendRaw(const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(FFd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // A GET on this connection, kept alive for the next one.
    THTTPTestResponse Get(const std::string& target)
    {
        if (!SendRaw("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n")) return {};
        return ReadResponse();
    }

    // Reads until text has arrived and drops everything up to its end (an interim "100 Continue" answer);
    // false at the close or the deadline.
    bool Skip(const std::string& text, std::chrono::milliseconds timeout = Deadline)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        size_t at = std::string::npos;
        while ((at = FIn.find(text)) == std::string::npos)
            if (!ReadMore(end)) return false;
        FIn.erase(0, at + text.size());
        return true;
    }

    // One answer: the head, then Content-Length bytes, or everything up to the close without a length.
    THTTPTestResponse ReadResponse(std::chrono::milliseconds timeout = Deadline)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        THTTPTestResponse r;
        size_t headEnd = std::string::npos;
        while ((headEnd = FIn.find("\r\n\r\n")) == std::string::npos)
            if (!ReadMore(end)) return r;
        const std::string head = FIn.substr(0, headEnd);
        FIn.erase(0, headEnd + 4);
        if (head.size() < 12 || head.rfind("HTTP/", 0) != 0) return r;
        r.Status = std::atoi(head.substr(9, 3).c_str());
        size_t pos = head.find("\r\n");
        while (pos != std::string::npos && pos < head.size()) {
            const size_t next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                r.Headers[name] = line.substr(v);
            }
            pos = next;
        }
        const std::string length = r.Header("content-length");
        if (!length.empty()) {
            const size_t len = std::stoul(length);
            while (FIn.size() < len)
                if (!ReadMore(end)) break;
            r.Body = FIn.substr(0, std::min(len, FIn.size()));
            FIn.erase(0, r.Body.size());
        } else {
            while (ReadMore(end)) {
            }
            r.Body = FIn;
            FIn.clear();
        }
        return r;
    }

private:
    // False at the close, an error or the deadline.
    bool ReadMore(std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[16384];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        FIn.append(buf, static_cast<size_t>(n));
        return true;
    }

    int FFd = -1;
    std::string FIn;
};

// One GET on its own connection.
inline THTTPTestResponse HTTPGet(uint16_t port, const std::string& target)
{
    THTTPTestConnection c(port);
    if (!c.SendRaw("GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")) return {};
    return c.ReadResponse();
}

} // namespace fc::test
