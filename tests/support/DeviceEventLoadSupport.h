// Load on the streaming server's device events and positions, for its end-to-end test and its bench: a phone
// whose description is as large as asked, watchers of a slot's event stream that read it or never read, and
// position requests asked in parallel. Header-only, without the test framework; links the phone simulator.
#pragma once

#include "HTTPTestClient.h"
#include "ThreadTestSupport.h"
#include "UPhoneSimulator.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fc::test {

// A phone streaming small frames into the first free slot, its description's notes notesBytes long, until it is
// destroyed (which ends its session).
class TDescribedPhone {
public:
    TDescribedPhone(uint16_t streamPort, size_t notesBytes)
    {
        TPhoneSimOptions o;
        o.Port = streamPort;
        o.UserNotes.assign(notesBytes, 'n');
        o.Fps = 2;
        o.Width = o.Height = PhoneSimMinSide;
        FSim = std::make_unique<TPhoneSimulator>(std::move(o));
        FThread = std::thread([this] { FSim->Run(); });
    }
    ~TDescribedPhone()
    {
        FSim->Stop();
        FThread.join();
    }
    TDescribedPhone(const TDescribedPhone&) = delete;
    TDescribedPhone& operator=(const TDescribedPhone&) = delete;

private:
    std::unique_ptr<TPhoneSimulator> FSim;
    std::thread FThread;
};

// Watchers of one slot's event stream, each on its own connection. Reading ones are drained on one thread, which
// counts each one's whole parts by event type; the others keep a small receive window and never read, so the
// server's writes to them block.
class TEventWatchers {
public:
    struct TSeen {
        int Parts = 0;
        int Starts = 0;
        int Ends = 0;
    };

    TEventWatchers(uint16_t httpPort, const std::string& device, int count, bool reading)
    {
        const std::string request =
            "GET /Interface/Devices/MonitorEvents?Device=" + device + " HTTP/1.1\r\nHost: t\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            auto w = std::make_unique<TWatcher>();
            w->Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (!reading) {
                int small = 4096;
                ::setsockopt(w->Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(httpPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            Ok = Ok && ::connect(w->Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 ::send(w->Fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
            FWatchers.push_back(std::move(w));
        }
        if (reading) FThread = std::thread([this] { Drain(); });
    }
    ~TEventWatchers()
    {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        // A close with unread bytes resets the connection, which ends a write the server is blocked in.
        for (auto& w : FWatchers) ::close(w->Fd);
    }
    TEventWatchers(const TEventWatchers&) = delete;
    TEventWatchers& operator=(const TEventWatchers&) = delete;

    bool Ok = true;

    // Waits until every watcher has seen what the condition asks; false at the deadline.
    template <class F>
    bool WaitEach(F condition, std::chrono::milliseconds timeout = Deadline)
    {
        std::unique_lock l(FLock);
        return FChanged.wait_for(l, timeout, [&] {
            for (const auto& w : FWatchers)
                if (!condition(w->Seen)) return false;
            return true;
        });
    }
    std::vector<TSeen> Seen()
    {
        std::lock_guard g(FLock);
        std::vector<TSeen> all;
        for (const auto& w : FWatchers) all.push_back(w->Seen);
        return all;
    }

private:
    struct TWatcher {
        int Fd = -1;
        bool Open = true;
        std::string Head;       // the part head being read (the answer's own head is read as one)
        size_t BodyLeft = 0;
        std::string BodyStart;  // enough of the body to tell the event type
        TSeen Seen;
    };

    void Drain()
    {
        std::vector<char> block(1 << 16);
        while (!FStop) {
            std::vector<pollfd> fds;
            std::vector<TWatcher*> whose;
            for (auto& w : FWatchers)
                if (w->Open) {
                    fds.push_back({w->Fd, POLLIN, 0});
                    whose.push_back(w.get());
                }
            if (fds.empty() || ::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const ssize_t n = ::recv(fds[i].fd, block.data(), block.size(), MSG_DONTWAIT);
                if (n <= 0) {
                    whose[i]->Open = n < 0 && (errno == EAGAIN || errno == EINTR);
                    continue;
                }
                std::lock_guard g(FLock);
                Feed(*whose[i], block.data(), static_cast<size_t>(n));
                FChanged.notify_all();
            }
        }
    }

    static void Feed(TWatcher& w, const char* p, size_t n)
    {
        while (n > 0) {
            if (w.BodyLeft == 0) {
                w.Head.push_back(*p++);
                --n;
                if (w.Head.size() < 4 || w.Head.compare(w.Head.size() - 4, 4, "\r\n\r\n") != 0) continue;
                const size_t at = w.Head.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : std::strtoull(w.Head.c_str() + at + 16, nullptr, 10);
                w.Head.clear();
                w.BodyStart.clear();
                w.BodyLeft = length;
                if (length == 0 && at != std::string::npos) PartDone(w);
                continue;
            }
            const size_t take = std::min(n, w.BodyLeft);
            if (w.BodyStart.size() < 64) w.BodyStart.append(p, std::min<size_t>(take, 64 - w.BodyStart.size()));
            p += take;
            n -= take;
            w.BodyLeft -= take;
            if (w.BodyLeft == 0) PartDone(w);
        }
    }

    static void PartDone(TWatcher& w)
    {
        ++w.Seen.Parts;
        if (w.BodyStart.rfind("EventType=START_STREAMING", 0) == 0) ++w.Seen.Starts;
        if (w.BodyStart.rfind("EventType=END_STREAMING", 0) == 0) ++w.Seen.Ends;
    }

    std::vector<std::unique_ptr<TWatcher>> FWatchers;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::condition_variable FChanged;
};

// clients connections at once, each asking the slot's position rounds times: how many answers told a position.
inline int ParallelPositionRequests(uint16_t httpPort, const std::string& device, int clients, int rounds)
{
    std::atomic<int> told{0};
    TGate go;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            THTTPTestConnection connection(httpPort);
            go.Wait();
            for (int r = 0; r < rounds && connection.Ok; ++r)
                if (connection.Get("/Interface/Devices/GetGPS?Device=" + device).Body.find("GET_GPS=TRUE") !=
                    std::string::npos)
                    ++told;
        });
    go.Open();
    for (auto& t : threads) t.join();
    return told;
}

} // namespace fc::test
