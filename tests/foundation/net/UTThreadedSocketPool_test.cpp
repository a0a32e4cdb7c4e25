/*
 * Tests the threaded socket pool, which runs sockets' events on worker threads of its own. A pool
 * makes at least one worker, names its workers with a running number and places each new socket on
 * the worker holding the fewest. A worker's count goes up when a socket is placed on it and down
 * when the socket is released. Pooled sockets fire their callbacks on their worker, while the
 * owning thread, running no message loop, sends, reads and closes them.
 */
#include "UTThreadedSocketPool.h"

#include "UBuffer.h"
#include "UMessageLoop.h"
#include "USockets.h"

#include "ScriptedPeer.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using namespace fc;
using namespace fc::test;

TEST(UTThreadedSocketPool, MakesAtLeastOneNamedWorker)
{
    struct TCase {
        int Asked;
        size_t Made;
    };
    // A request of zero or less still makes one worker, and 3 makes 3.
    for (const TCase& c : {TCase{0, 1}, TCase{-3, 1}, TCase{1, 1}, TCase{3, 3}}) {
        TThreadedSocketPool pool(c.Asked, "Socket Pool TCP", tpTimeCritical);
        ASSERT_EQ(pool.Workers().size(), c.Made) << c.Asked;
        for (size_t i = 0; i < c.Made; ++i) {
            EXPECT_EQ(pool.Workers()[i]->DebugName(), "Socket Pool TCP #" + std::to_string(i + 1));
            EXPECT_EQ(pool.Workers()[i]->Priority(), tpTimeCritical);
            // Each worker runs on a thread other than the test's.
            EXPECT_NE(pool.Workers()[i]->ThreadID(), std::this_thread::get_id());
        }
    }
}

TEST(UTThreadedSocketPool, PlacesEachSocketOnTheLeastLoadedWorkerAndCountsItOff)
{
    TThreadedSocketPool pool(2, "P", tpNormal);
    auto& w = pool.Workers();
    EXPECT_EQ(pool.GetWorker(), w[0].get()); // a tie goes to the first
    EXPECT_EQ(pool.GetWorker(), w[1].get());
    // With one socket on each worker, the tie again goes to the first, leaving counts of 2 and 1.
    EXPECT_EQ(pool.GetWorker(), w[0].get());
    EXPECT_EQ(w[0]->SocketCount(), 2);
    EXPECT_EQ(w[1]->SocketCount(), 1);
    // No socket releases what GetWorker counted, so the counts are undone by hand and the real
    // sockets start from zero.
    w[0]->SocketCounter()->fetch_sub(2);
    w[1]->SocketCounter()->fetch_sub(1);

    // Real sockets: each Connect places a fresh socket, each release counts it off.
    TScriptedPeer peer([](TPeerConnection& c, int) { c.WaitClosed(); });
    {
        TTCPSocket a(&pool), b(&pool);
        a.Addr = b.Addr = "127.0.0.1";
        a.Port = b.Port = std::to_string(peer.Port());
        a.Connect();
        b.Connect();
        // Each Connect places one socket: a on worker 0, then b on the less loaded worker 1.
        EXPECT_EQ(w[0]->SocketCount(), 1);
        EXPECT_EQ(w[1]->SocketCount(), 1);
        a.Connect(); // replaces its socket: still one each
        EXPECT_EQ(w[0]->SocketCount() + w[1]->SocketCount(), 2);
    }
    // Destroying both sockets at the end of the block counts them off.
    EXPECT_EQ(w[0]->SocketCount(), 0);
    EXPECT_EQ(w[1]->SocketCount(), 0);
}

// A pooled socket: its events run on the worker, while the owner thread (running no loop) sends, reads
// and closes it.
TEST(UTThreadedSocketPool, APooledSocketRunsOnItsWorkerAndServesAnyThread)
{
    TScriptedPeer peer([](TPeerConnection& c, int) {
        const std::string got = c.ReadBytes(5);
        c.Write(got + " back", 1);
        c.WaitClosed();
    });
    TThreadedSocketPool pool(1, "Socket Pool TCP", tpNormal);
    TTCPSocket socket(&pool);
    std::mutex lock;
    std::set<std::thread::id> eventThreads;
    TGate connected, closed;
    TCounter arrived;
    int connectCode = -1;
    // Records the thread of each callback, so the set should end up holding only the worker's id.
    auto note = [&] {
        std::lock_guard g(lock);
        eventThreads.insert(std::this_thread::get_id());
    };
    socket.OnSessionConnected = [&](TBaseSocket&, int code) {
        note();
        connectCode = code;
        connected.Open();
    };
    socket.OnDataAvailable = [&](TBaseSocket&, int) {
        note();
        arrived.Add();
    };
    socket.OnSessionClosed = [&](TBaseSocket&, int) {
        note();
        closed.Open();
    };
    socket.Addr = "127.0.0.1";
    socket.Port = std::to_string(peer.Port());
    EXPECT_EQ(socket.SocketPool(), &pool);
    socket.Connect();
    ASSERT_TRUE(connected.Wait());
    EXPECT_EQ(connectCode, 0);
    // SendStr returns the number of bytes sent: 5 for "hello".
    EXPECT_EQ(socket.SendStr("hello"), 5);

    // The owner reads from its own thread; the reads run on the worker.
    TBuffer received;
    ASSERT_TRUE(SpinUntil([&] {
        socket.Receive(&received);
        // The same buffer gathers every read, so the loop stops at the 10 bytes of "hello back",
        // however they arrive split.
        return received.GetSize() >= 10;
    }));
    EXPECT_EQ(std::string(received.Data.begin(), received.Data.begin() + received.GetSize()), "hello back");
    EXPECT_GT(socket.GetSocketRcvBufSize(), 0);

    socket.Close();
    ASSERT_TRUE(closed.Wait());
    std::lock_guard g(lock);
    // One id, the worker's: no callback ran on the test thread.
    EXPECT_EQ(eventThreads, std::set<std::thread::id>{pool.Workers()[0]->ThreadID()});
}

TEST(UTThreadedSocketPool, AMalformedPortIsRefusedOnTheCallersThread)
{
    TThreadedSocketPool pool(1, "P", tpNormal);
    TTCPSocket socket(&pool);
    socket.Addr = "127.0.0.1";
    socket.Port = "http";
    // A port given by service name makes Connect throw on this thread instead of failing through a
    // callback.
    EXPECT_THROW(socket.Connect(), ESocketException);
    TUDPSocket udp(&pool);
    udp.Addr = "127.0.0.1";
    // 70000 is past the 16-bit port range.
    udp.Port = "70000";
    EXPECT_THROW(udp.Connect(), ESocketException);
}

TEST(UTThreadedSocketPool, APooledDatagramSocketListensOnItsWorker)
{
    TThreadedSocketPool pool(1, "Socket Pool UDP", tpNormal);
    TUDPSocket listener(&pool);
    std::thread::id eventThread;
    TGate arrived;
    listener.OnDataAvailable = [&](TBaseSocket&, int) {
        eventThread = std::this_thread::get_id();
        arrived.Open();
    };
    listener.Addr = "127.0.0.1";
    // Port 0 lets the system choose a free port, read back through GetBoundPort.
    listener.Port = "0";
    listener.Listen();
    ASSERT_NE(listener.GetBoundPort(), 0);
    // The datagram buffers are set by the state change, on the worker.
    EXPECT_TRUE(SpinUntil([&] { return listener.GetSocketRcvBufSize() >= 5242880; }));

    TUDPSocket sender(&pool);
    sender.Addr = "127.0.0.1";
    sender.Port = std::to_string(listener.GetBoundPort());
    sender.Connect();
    ASSERT_EQ(sender.SendStr("ping"), 4);
    ASSERT_TRUE(arrived.Wait());
    // The datagram's callback runs on the pool's only worker.
    EXPECT_EQ(eventThread, pool.Workers()[0]->ThreadID());
    char buf[16] = {};
    String from;
    uint16_t port = 0;
    // Besides the 4 bytes, ReceiveFrom fills in the sender's address and port.
    EXPECT_EQ(listener.ReceiveFrom(buf, sizeof buf, from, port), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(from, "127.0.0.1");
}
