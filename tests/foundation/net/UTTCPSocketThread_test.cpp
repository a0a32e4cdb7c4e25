/*
 * Tests the TCP socket thread, which connects to a peer and reports connection, disconnection and
 * data through callbacks that run on socket-scheduler threads. The first test runs the library's
 * start and stop procedures, which make and free the process-wide scheduler, TCP and UDP socket
 * pools and port pools. The fixture instead gives each socket thread a scheduler and pool of its
 * own. Each test lets a scripted local peer play the other side, and waits on gates, counters or
 * polling, since every notification arrives on another thread.
 */
#include "UTTCPSocketThread.h"

#include "ULibrary.h"
#include "UPortPool.h"
#include "UTThreadedSocketPool.h"
#include "UThreadName.h"

#include "FreePortTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "ScriptedPeer.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

TEST(UTTCPSocketThread, StartUpMakesTheSchedulerPoolsAndPortPoolsAndShutdownFreesThem)
{
    const TSavedLibraryTables tables;
    // The Init calls only register procedures: the scheduler stays null until the start procedures
    // run.
    InitUTTCPSocketThread();
    InitUPortPool();
    EXPECT_EQ(SocketThreadScheduler(), nullptr);
    for (auto& p : StartProcs())
        p();
    ASSERT_NE(SocketThreadScheduler(), nullptr);
    // Start-up makes two socket threads, numbered from 1 in their debug names, so the second is
    // "#2".
    ASSERT_EQ(SocketThreadScheduler()->Threads().size(), 2u);
    EXPECT_EQ(SocketThreadScheduler()->Threads()[1]->DebugName(), "Socket Thread #2");
    ASSERT_NE(SocketPoolTCP(), nullptr);
    ASSERT_NE(SocketPoolUDP(), nullptr);
    EXPECT_EQ(SocketPoolTCP()->Workers().at(0)->DebugName(), "Socket Pool TCP #1");
    EXPECT_EQ(SocketPoolUDP()->Workers().at(0)->DebugName(), "Socket Pool UDP #1");
    ASSERT_NE(TCPPortPool(), nullptr);
    ASSERT_NE(UDPPortPool(), nullptr);
    // Ports run from 3000 to 5000, and the first port handed out is the minimum; each bound is
    // checked on one pool only.
    EXPECT_EQ(TCPPortPool()->MinPort(), 3000);
    EXPECT_EQ(UDPPortPool()->MaxPort(), 5000);
    EXPECT_EQ(UDPPortPool()->NextPort(), 3000);

    // A default socket thread lives on the process's scheduler and pool.
    {
        // The peer keeps each connection open until the client closes it, so the thread stays
        // connected while the check runs.
        TScriptedPeer peer([](TPeerConnection& c, int) { c.WaitClosed(); });
        // Built with no scheduler or pool, the thread takes the process-wide ones; after stop, the
        // same construction throws.
        TTCPSocketThread t;
        TGate connected;
        String thread;
        t.OnConnected = [&](TTCPSocketThread&, int) {
            // Recorded inside the callback, so it names the thread the notification runs on, not
            // the test's thread.
            thread = CurrentThreadName();
            connected.Open();
        };
        t.Host = "127.0.0.1";
        t.Port = peer.Port();
        t.Connect();
        ASSERT_TRUE(connected.Wait());
        EXPECT_EQ(thread.find("SocketThread"), 0u) << thread;
    }
    // The block above has already destroyed its socket thread, so nothing still uses the scheduler
    // and pools these procedures free.
    for (auto& p : StopProcs())
        p();
    EXPECT_EQ(SocketThreadScheduler(), nullptr);
    EXPECT_EQ(SocketPoolTCP(), nullptr);
    EXPECT_EQ(SocketPoolUDP(), nullptr);
    EXPECT_EQ(TCPPortPool(), nullptr);
    EXPECT_EQ(UDPPortPool(), nullptr);
    EXPECT_THROW(TTCPSocketThread(), std::exception); // no scheduler before start-up
}

namespace {

// A socket thread on a scheduler and pool of the test's own, recording its notifications.
class SocketThreadTest : public ::testing::Test {
protected:
    // One notification: Kind is the callback's letter and Code the error code passed with it, 0 on
    // a successful connect.
    struct TNote {
        char Kind; // 'c' connected, 'd' disconnected, 'a' data
        int Code;
    };

    // The fixture owns two socket threads and one pool worker.
    SocketThreadTest() : Scheduler(2, tpNormal, "Socket Thread", false), Pool(1, "Socket Pool TCP", tpNormal)
    {
        Thread = std::make_unique<TTCPSocketThread>(&Scheduler, &Pool);
        Thread->OnConnected = [this](TTCPSocketThread&, int code) { Note('c', code); };
        Thread->OnDisconnected = [this](TTCPSocketThread&, int code) { Note('d', code); };
        Thread->OnDataAvailable = [this](TTCPSocketThread&, int code) { Note('a', code); };
        Thread->Host = "127.0.0.1";
    }
    // Members are destroyed in reverse order, so without this reset Count, Notes and Lock would go
    // before Thread while its callbacks can still write to them.
    ~SocketThreadTest() override { Thread.reset(); }

    // Runs on socket threads; the lock keeps concurrent notes in one list, and Count lets a test
    // wait for a number of notes of any kind.
    void Note(char kind, int code)
    {
        std::lock_guard g(Lock);
        Notes.push_back({kind, code});
        Count.Add();
    }
    // The kinds noted so far, without data notifications.
    std::string States()
    {
        std::lock_guard g(Lock);
        std::string s;
        for (const auto& n : Notes)
            if (n.Kind != 'a')
                s += n.Kind + std::to_string(n.Code) + " ";
        return s;
    }
    bool WaitStates(const std::string& expected)
    {
        // The strings must match exactly, so an extra or missing notification keeps this waiting.
        return SpinUntil([&] { return States() == expected; });
    }
    // Reads until n bytes arrived.
    std::string ReadAll(size_t n, int32_t piece = 0)
    {
        std::string out;
        SpinUntil([&] {
            char buf[65536];
            // piece caps each read, e.g. 4 splits 10 bytes into at least three reads; 0 reads up
            // to the whole 64 KiB buffer.
            const int32_t got = Thread->Receive(buf, piece > 0 ? piece : int32_t(sizeof buf));
            // A negative result appends nothing.
            out.append(buf, static_cast<size_t>(std::max(got, 0)));
            return out.size() >= n;
        });
        return out;
    }

    TWorkerThreadsScheduler Scheduler;
    TThreadedSocketPool Pool;
    std::unique_ptr<TTCPSocketThread> Thread;
    std::mutex Lock;
    std::vector<TNote> Notes;
    TCounter Count;
};

} // namespace

TEST_F(SocketThreadTest, SendsNothingBeforeTheConnection)
{
    // With no connection, Send returns 0, even for a null pointer, and Receive reads nothing.
    EXPECT_EQ(Thread->Send("x", 1), 0);
    EXPECT_EQ(Thread->Send(nullptr, 5), 0);
    EXPECT_FALSE(Thread->IsConnected());
    char buf[4];
    EXPECT_EQ(Thread->Receive(buf, 4), 0);
}

TEST_F(SocketThreadTest, BufferedDataArrivesInOrderAndASmallReadLeavesTheRest)
{
    TGate answered;
    TScriptedPeer peer([&](TPeerConnection& c, int) {
        EXPECT_EQ(c.ReadBytes(4), "ping");
        c.Write("0123456789", 3);
        answered.Open();
        c.WaitClosed();
    });
    // Buffered, the bytes wait for the owner, who reads them in pieces of 4 and gets them in
    // order: "0123", "4567", "89".
    Thread->BufferedReceive = true;
    Thread->Port = peer.Port();
    Thread->Connect();
    // Sends only after the connect note, since Send returns 0 before the connection.
    ASSERT_TRUE(WaitStates("c0 "));
    EXPECT_TRUE(Thread->IsConnected());
    EXPECT_EQ(Thread->PeerAddr(), "127.0.0.1");
    EXPECT_EQ(Thread->Send("ping", 4), 4);
    ASSERT_TRUE(answered.Wait());
    EXPECT_TRUE(Thread->IsBuffered());
    EXPECT_EQ(ReadAll(10, 4), "0123456789");
}

TEST_F(SocketThreadTest, APeerCloseReleasesTheSocketAndALaterConnectConnectsAgain)
{
    TScriptedPeer peer([](TPeerConnection& c, int index) {
        c.Write("bye" + std::to_string(index));
        c.Close();
    });
    Thread->BufferedReceive = true; // unread bytes would hide the close from an unbuffered socket
    Thread->Port = peer.Port();
    Thread->Connect();
    // The peer writes and closes at once, so the connect and the disconnect both carry code 0.
    ASSERT_TRUE(WaitStates("c0 d0 "));
    // Waits for the socket's release too before connecting again.
    ASSERT_TRUE(SpinUntil([&] { return !Thread->IsConnected() && Thread->Idle(); }));
    EXPECT_EQ(Thread->Receive(nullptr), 0); // released: nothing to read any more
    Thread->Connect();
    ASSERT_TRUE(WaitStates("c0 d0 c0 d0 ")) << States();
    // Served reaches 2 once the peer's script has run for both connections.
    EXPECT_TRUE(peer.Served.WaitAtLeast(2));
}

TEST_F(SocketThreadTest, ReconnectWhileConnectedDisconnectsWithZeroThenConnectsAnew)
{
    TScriptedPeer peer([](TPeerConnection& c, int) { c.WaitClosed(); });
    Thread->Port = peer.Port();
    Thread->Connect();
    ASSERT_TRUE(WaitStates("c0 "));
    // On a live connection, Reconnect reports a disconnect with code 0 before the new connect.
    Thread->Reconnect();
    ASSERT_TRUE(WaitStates("c0 d0 c0 "));
    EXPECT_TRUE(peer.Served.WaitAtLeast(1)); // the first connection ended at the peer
    Thread->Disconnect();
    ASSERT_TRUE(WaitStates("c0 d0 c0 d0 "));
    // The socket is released just after its disconnect event.
    EXPECT_TRUE(SpinUntil([&] { return !Thread->IsConnected(); }));
}

TEST_F(SocketThreadTest, AFailedConnectLeavesNoDeadSocketBehind)
{
    // Nothing listens on this port, so the connect fails with the ECONNREFUSED code expected
    // below.
    const TReservedPort closedPort;
    Thread->Port = closedPort;
    Thread->Connect();
    // The failure comes through OnConnected with the error code, and no disconnect note follows.
    ASSERT_TRUE(SpinUntil([&] { return Count.Value() >= 1; }));
    EXPECT_EQ(States(), "c" + std::to_string(ECONNREFUSED) + " ");
    TScriptedPeer peer([](TPeerConnection& c, int) { c.WaitClosed(); });
    Thread->Port = peer.Port();
    Thread->Connect();
    // A second Connect on the same thread succeeds, so the failed attempt left nothing in its way.
    ASSERT_TRUE(WaitStates("c" + std::to_string(ECONNREFUSED) + " c0 "));
    EXPECT_TRUE(Thread->IsConnected());
}

// A peer that sends far more than the owner reads: the buffer and the notification list stop growing,
// and everything still arrives, in order, once the owner reads.
TEST_F(SocketThreadTest, ASlowOwnerHoldsThePeerBackInsteadOfGrowing)
{
    std::string payload;
    // Numbers joined by commas up to at least 3 MiB, so any lost or reordered chunk shows in the
    // final comparison.
    for (int i = 0; payload.size() < 3 * 1024 * 1024; ++i)
        payload += std::to_string(i) + ",";
    TScriptedPeer peer([&](TPeerConnection& c, int) {
        c.Write(payload);
        c.WaitClosed();
    });
    Thread->BufferedReceive = true;
    // The limit sits far below the 3 MiB sent, so the received bytes must stop growing until the
    // owner reads.
    Thread->ReceiveLimit = 100000;
    Thread->Port = peer.Port();
    Thread->Connect();
    ASSERT_TRUE(WaitStates("c0 "));
    // A count of two means the connect note and at least one data note.
    ASSERT_TRUE(SpinUntil([&] { return Count.Value() >= 2; }));
    // Data notes don't pile up while the owner isn't reading: at most one waits.
    EXPECT_LE(Thread->PendingEvents(), 1u);
    TBuffer all;
    ASSERT_TRUE(SpinUntil([&] {
        Thread->Receive(&all);
        // Never more than was sent, so a duplicated chunk would fail here.
        EXPECT_LE(all.GetSize(), int32_t(payload.size()));
        return all.GetSize() >= int32_t(payload.size());
    }));
    EXPECT_EQ(std::string(all.Data.begin(), all.Data.begin() + all.GetSize()), payload);
    EXPECT_LE(Thread->PendingEvents(), 1u);
}

// Unbuffered: an owner that takes less than what waits in each data event is told again until it has
// taken everything, and only then hears of the peer's close.
TEST_F(SocketThreadTest, UnbufferedShortReadsAreToldOfWhatIsLeft)
{
    const std::string payload = "0123456789abcdefghij";
    // The pieces split the 20 bytes unevenly, e.g. 7 takes 7, 7 and then 6.
    for (const int32_t piece : {1, 3, 7}) {
        SCOPED_TRACE(piece);
        TScriptedPeer peer([&](TPeerConnection& c, int) {
            c.Write(payload);
            c.Close();
        });
        std::string received;
        // A fresh thread on each pass, since its handlers capture this pass's piece and received.
        Thread = std::make_unique<TTCPSocketThread>(&Scheduler, &Pool);
        Thread->Host = "127.0.0.1";
        Thread->Port = peer.Port();
        Thread->OnConnected = [this](TTCPSocketThread&, int code) { Note('c', code); };
        Thread->OnDisconnected = [&](TTCPSocketThread&, int code) {
            std::lock_guard g(Lock);
            received += "|closed" + std::to_string(code);
        };
        Thread->OnDataAvailable = [&](TTCPSocketThread& t, int) {
            char buf[8];
            // Takes at most piece bytes per event and leaves the rest for a later notification.
            const int32_t n = t.Receive(buf, piece);
            std::lock_guard g(Lock);
            received.append(buf, static_cast<size_t>(std::max(n, 0)));
        };
        Thread->Connect();
        // The close code comes once, after all 20 bytes.
        const std::string expected = payload + "|closed0";
        SpinUntil([&] {
            std::lock_guard g(Lock);
            return received == expected;
        });
        // Destroyed before the check and before received and piece go out of scope, so no callback
        // writes to them afterwards.
        Thread.reset();
        EXPECT_EQ(received, expected);
    }
}
