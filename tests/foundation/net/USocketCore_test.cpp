// The receive path of plain stream sockets: what the owner takes inside a data event may come straight
// from the system into its buffer; the order of the bytes, the events and the counts must not notice.
#include "USockets.h"

#include "UBuffer.h"
#include "ULibrary.h"
#include "UMessageLoop.h"
#include "UTTrafego.h"

#include "SocketTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Gives the byte expected at stream offset i. The writer and InOrder both call it, so a match at
// every index means each byte landed at its own offset. Folding the higher bits of i in makes the
// value depend on more than the low eight bits of the offset.
uint8_t PatternByte(size_t i)
{
    return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ 0x5a);
}

// Port 0 lets bind pick any free port. Address and port are both stored in network byte order.
sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A blocking peer socket whose writes give up after the test deadline instead of hanging a failed test.
int BoundedFd(int fd)
{
    // Only whole seconds of Deadline are used; any fraction is dropped. With these limits, a
    // blocked send or recv returns an error once the time runs out, and the write loop below
    // treats that error as the end.
    timeval limit{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(Deadline).count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return fd;
}

int ConnectRaw(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto a = Loopback(port);
    // On failure the socket is closed before -1 goes back, so callers only ever hold a connected,
    // bounded descriptor.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return BoundedFd(fd);
}

// A listening socket on a free loopback port.
int ListenRaw(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding port 0 lets the kernel choose. getsockname then reads the chosen port back for the
    // caller. A backlog of 1 is enough because the peer thread accepts a single connection and
    // then closes the listener.
    auto a = Loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    ::listen(fd, 1);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Writes Total pattern bytes in uneven chunks, then ends the stream in order.
void WritePatternAndClose(int fd, size_t total)
{
    // The sizes are used in turn and wrap around. One round is 390646 bytes. For the 1572864-byte
    // stream that gives four full rounds (1562584), then 1 and 1000, and then a 70000 trimmed to
    // the 9279 still owed.
    static const size_t chunks[] = {1, 1000, 70000, 13, 250000, 4096, 65536};
    size_t sent = 0;
    // Sized to the largest chunk, so every chunk fits in it.
    std::vector<uint8_t> data(250000);
    for (size_t c = 0; sent < total; ++c) {
        const size_t n = std::min(chunks[c % std::size(chunks)], total - sent);
        // Each byte comes from its absolute offset sent + i, so chunk boundaries leave no mark in
        // the data.
        for (size_t i = 0; i < n; ++i)
            data[i] = PatternByte(sent + i);
        size_t done = 0;
        // send may take only part of a chunk, so it is called again on the rest. MSG_NOSIGNAL
        // turns a write to a gone peer into an error instead of SIGPIPE.
        while (done < n) {
            const ssize_t w = ::send(fd, data.data() + done, n - done, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        // A short chunk stops the writing, but the stream is still shut down and closed. The
        // receiver then sees fewer bytes and a close, and the test's counts fail instead of
        // hanging.
        if (done < n)
            break;
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// How the owner takes bytes in each data event: sizes in turn (carried over from event to event), until a
// Receive gives nothing or, without Loop, once per event; PendingFirst takes exactly what is pending first.
struct TTakePlan {
    const char* Name;
    // Cycled through by TReceiver::Next. It must not be empty, because the TReceiver constructor
    // takes its largest element.
    std::vector<int32_t> Sizes;
    // False means one Receive per data event, so bytes still pending must come back in a later
    // event.
    bool Loop = true;
    // Before the sized takes, one Receive into a TBuffer takes everything that is pending.
    bool PendingFirst = false;
};

// 1572864 bytes: four full rounds of the writer's chunk sizes plus a trimmed fifth.
constexpr size_t StreamBytes = 1536 * 1024;

// Records what one receiving socket gets and when.
struct TReceiver {
    TTakePlan Plan;
    std::vector<uint8_t> Received;
    // Scratch space for the sized takes. Received grows only by what each Receive reports.
    std::vector<uint8_t> Area;
    // Kept across events, so the cycle of sizes goes on from the last event instead of restarting.
    size_t Next = 0;
    int Events = 0;
    // Any event after the close counts here; the test requires zero.
    int EventsAfterClose = 0;
    int Closes = 0;
    int CloseCode = -1;
    // Received.size() at the moment Closed runs. Comparing it with StreamBytes shows every byte
    // came before the close event, not after it.
    size_t ReceivedAtClose = 0;

    explicit TReceiver(TTakePlan plan) : Plan(std::move(plan))
    {
        // Sized to the largest plan size so any take fits. Dereferencing max_element needs a
        // non-empty Sizes.
        Area.resize(static_cast<size_t>(*std::max_element(Plan.Sizes.begin(), Plan.Sizes.end())));
    }

    template <class S>
    void Take(S& s)
    {
        ++Events;
        if (Closes > 0)
            ++EventsAfterClose;
        // A positive count means the TBuffer holds that many bytes; they are appended before any
        // sized take.
        if (Plan.PendingFirst) {
            TBuffer pending;
            if (s.Receive(&pending) > 0)
                Received.insert(Received.end(), pending.Data.data(), pending.Data.data() + pending.GetSize());
        }
        for (int32_t n;;) {
            // Next++ wraps through Sizes. For MixedSizes, a first event might take 1, 65536 and 3,
            // and the next event then starts at 150000.
            n = s.Receive(Area.data(), Plan.Sizes[Next++ % Plan.Sizes.size()]);
            if (n > 0)
                Received.insert(Received.end(), Area.data(), Area.data() + n);
            // A result of 0 or less ends the event's reading. Without Loop, the event also ends
            // after one take, so what is left must raise another event.
            if (n <= 0 || !Plan.Loop)
                break;
        }
    }

    void Closed(int code)
    {
        ++Closes;
        CloseCode = code;
        ReceivedAtClose = Received.size();
    }

    // An empty Received counts as in order, which is why the test checks the sizes separately.
    bool InOrder() const
    {
        for (size_t i = 0; i < Received.size(); ++i)
            if (Received[i] != PatternByte(i))
                return false;
        return true;
    }
};

class SocketCoreTest : public LoopSocketTest {
protected:
    // The traffic counters are process-wide, so the tests compare a difference taken around their
    // own transfer.
    uint64_t InputTotal()
    {
        uint64_t in = 0, out = 0;
        ProcessTrafficTotals(in, out);
        return in;
    }

    // A server whose one accepted connection feeds r.
    void Serve(TSocketServer& server, TReceiver& r)
    {
        // The handlers hold r by reference, so r must outlive the server. They are set inside
        // OnClientConnect, before the connection's first data event.
        server.OnClientConnect = [&r](TSocketServer&, TServerSocketClient& c, int) {
            c.OnDataAvailable = [&r](TServerSocketClient& s, int) { r.Take(s); };
            c.OnSessionClosed = [&r](TServerSocketClient&, int code) { r.Closed(code); };
        };
        server.StartListen();
    }
};

// Each plan shapes the takes. OneTakePerEvent takes 1000, then 70000 in the next event, and so on,
// leaving the rest pending. MoreThanEverythingSent asks for 1000 bytes more than the whole stream
// in every take.
const std::vector<TTakePlan> TakePlans = {
    {"SmallTakes", {7}},
    {"WhatIsPendingThenMore", {200 * 1024}, true, true},
    {"MoreThanOneReadArea", {100 * 1024 + 3}},
    {"MoreThanEverythingSent", {static_cast<int32_t>(StreamBytes) + 1000}},
    {"MixedSizes", {1, 65536, 3, 150000, 4096, 65535}},
    {"OneTakePerEvent", {1000, 70000}, false},
    {"OnePendingTakePerEvent", {1}, false, true},
};

// ---- Accepted connections and client sockets --------------------------------------------------------------

TEST_F(SocketCoreTest, EveryByteArrivesInOrderBeforeOneClosedEventWhateverTheOwnerTakes)
{
    for (const bool accepted : {true, false}) {
        for (const auto& plan : TakePlans) {
            // Both the accepted side of a TSocketServer and a connecting TTCPSocket run every
            // plan, each with a fresh TReceiver.
            SCOPED_TRACE(std::string(plan.Name) + (accepted ? " (accepted connection)" : " (client socket)"));
            TReceiver r(plan);
            const uint64_t in0 = InputTotal();
            // Declared before server and client, so on an early return it is destroyed after them
            // and joins its writer last.
            std::jthread peer;
            TSocketServer server;
            TTCPSocket client;
            if (accepted) {
                Serve(server, r);
                const int fd = ConnectRaw(server.BoundPort());
                ASSERT_GE(fd, 0);
                peer = std::jthread([fd] { WritePatternAndClose(fd, StreamBytes); });
            } else {
                int port = 0;
                const int listener = ListenRaw(port);
                // The peer accepts the socket's connect, closes the listener and writes the same
                // pattern stream.
                peer = std::jthread([listener] {
                    const int fd = ::accept(listener, nullptr, nullptr);
                    ::close(listener);
                    if (fd >= 0)
                        WritePatternAndClose(BoundedFd(fd), StreamBytes);
                });
                client.Addr = "127.0.0.1";
                client.Port = std::to_string(port);
                client.OnDataAvailable = [&r, &client](TBaseSocket&, int) { r.Take(client); };
                client.OnSessionClosed = [&r](TBaseSocket&, int code) { r.Closed(code); };
                client.Connect();
            }
            // Waits only for the close event; the byte checks below show whether everything
            // arrived before it.
            ASSERT_TRUE(RunUntil([&] { return r.Closes > 0; }));
            peer.join();
            // One more turn of the loop, so an event queued behind the close would be caught by
            // EventsAfterClose.
            Loop->ProcessMessages();
            EXPECT_EQ(r.ReceivedAtClose, StreamBytes);
            EXPECT_EQ(r.Received.size(), StreamBytes);
            EXPECT_TRUE(r.InOrder());
            EXPECT_EQ(r.Closes, 1);
            EXPECT_EQ(r.CloseCode, 0);
            EXPECT_EQ(r.EventsAfterClose, 0);
            // With one take per event, 1572864 bytes cannot fit in a single event. For
            // OneTakePerEvent each event takes at most 70000 bytes.
            if (!plan.Loop) {
                EXPECT_GT(r.Events, 1);
            }
            // The process's input counter grows by exactly the stream, whichever way the owner
            // took it.
            EXPECT_EQ(InputTotal() - in0, StreamBytes);
        }
    }
}

TEST_F(SocketCoreTest, AReceiveThatFindsNothingGivesZeroAndReadingGoesOn)
{
    TSocketServer server;
    String received;
    std::vector<int32_t> emptyTakes;
    server.OnClientConnect = [&](TSocketServer&, TServerSocketClient& c, int) {
        c.OnDataAvailable = [&](TServerSocketClient& s, int) {
            char buf[64];
            // Drains until Receive reports nothing. One more Receive on the now empty socket is
            // recorded below.
            for (int32_t n; (n = s.Receive(buf, sizeof buf)) > 0;)
                received.append(buf, static_cast<size_t>(n));
            emptyTakes.push_back(s.Receive(buf, sizeof buf));
        };
    };
    server.StartListen();
    const int fd = ConnectRaw(server.BoundPort());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "first", 5, 0), 5);
    ASSERT_TRUE(RunUntil([&] { return received == "first"; }));
    ASSERT_EQ(::send(fd, "second", 6, 0), 6);
    ASSERT_TRUE(RunUntil([&] { return received == "firstsecond"; }));
    // A Receive that finds nothing returns 0, not an error, and the second send is still read
    // after it.
    EXPECT_TRUE(std::all_of(emptyTakes.begin(), emptyTakes.end(), [](int32_t n) { return n == 0; }));
    ::close(fd);
}

TEST_F(SocketCoreTest, AResetPeerEndsTheConnectionWithItsCodeAfterWhatItSent)
{
    TSocketServer server;
    String received;
    int closes = 0, closeCode = -1;
    TGate reset;
    std::jthread peer;
    // Captured by reference by the reset thread; it is set below before any data can arrive.
    int fd = -1;
    server.OnClientConnect = [&](TSocketServer&, TServerSocketClient& c, int) {
        c.OnDataAvailable = [&](TServerSocketClient& s, int) {
            char buf[64];
            // Takes only the one byte sent, so the read after the reset finds the socket with
            // nothing left to take.
            const int32_t n = s.Receive(buf, 1);
            received.append(buf, static_cast<size_t>(std::max(n, 0)));
            if (!reset.IsOpen()) {
                // The peer resets while this event runs, so the owner's own read meets the reset.
                peer = std::jthread([&] {
                    // SO_LINGER on with a zero time makes close reset the connection instead of
                    // ending it in order.
                    linger hard{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                    ::close(fd);
                    reset.Open();
                });
                // Blocks the event until the reset thread has closed fd, so the reads below run
                // after the reset.
                reset.Wait();
            }
            for (int32_t m; (m = s.Receive(buf, sizeof buf)) > 0;)
                received.append(buf, static_cast<size_t>(m));
        };
        c.OnSessionClosed = [&](TServerSocketClient&, int code) {
            ++closes;
            closeCode = code;
        };
    };
    server.StartListen();
    fd = ConnectRaw(server.BoundPort());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "x", 1, 0), 1);
    ASSERT_TRUE(RunUntil([&] { return closes > 0; }));
    Loop->ProcessMessages();
    // Exactly the one byte sent before the reset, with nothing lost or added by the failing reads.
    EXPECT_EQ(received, "x");
    EXPECT_EQ(closes, 1);
    // The close event carries the reset's code instead of the 0 of an orderly end.
    EXPECT_EQ(closeCode, ECONNRESET);
}

} // namespace
