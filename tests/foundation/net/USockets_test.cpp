/*
 * Exercises the socket library's TCP servers and clients, its TLS listeners and its UDP sockets
 * against each other over loopback. Each test turns the owner's message loop with RunUntil until a
 * condition holds. Probe structs hook the event callbacks and record codes, bytes and thread ids.
 * The pooled probes keep the same records under a lock, because their events run on pool workers.
 * TBusyWorkerServer holds its only worker, so that how the accepting thread limits silent
 * connections shows on its own, while TClientEnds supplies raw peers that may never speak. TLS
 * tests point the certificate lookup at a temporary directory and skip when no certificate can be
 * made.
 */
#include "USockets.h"

#include "UBuffer.h"
#include "ULibrary.h"
#include "UMessageLoop.h"
#include "UTThreadedSocketPool.h"
#include "UTTrafego.h"

#include "CertificateTestSupport.h"
#include "FreePortTestSupport.h"
#include "MachineTestSupport.h"
#include "TestFiles.h"
#include "SocketTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// A client socket that records its events and what it reads.
struct TClientProbe {
    TTCPSocket Socket;
    // Stays -1 until OnSessionConnected runs. Tests wait for >= 0 to catch failures, or for == 0
    // to catch success.
    int ConnectCode = -1;
    bool Closed = false;
    int CloseCode = -1;
    String Received;
    // When false, data events return without reading, so bytes back up in the sockets and the
    // sender's writes must wait.
    bool Reads = true;
    // One entry per event of any kind, so tests can check which thread ran them.
    std::vector<std::thread::id> EventThreads;

    TClientProbe(const String& addr, int port, bool ssl = false)
    {
        Socket.Addr = addr;
        Socket.Port = std::to_string(port);
        Socket.SetSslEnable(ssl);
        Socket.OnSessionConnected = [this](TBaseSocket&, int code) {
            EventThreads.push_back(std::this_thread::get_id());
            ConnectCode = code;
        };
        Socket.OnDataAvailable = [this](TBaseSocket& s, int) {
            EventThreads.push_back(std::this_thread::get_id());
            if (!Reads)
                return;
            char buf[8192];
            // Reads until Receive gives 0, so one event takes everything pending.
            for (int n; (n = s.Receive(buf, sizeof(buf))) > 0;)
                Received.append(buf, static_cast<size_t>(n));
        };
        Socket.OnSessionClosed = [this](TBaseSocket&, int code) {
            EventThreads.push_back(std::this_thread::get_id());
            Closed = true;
            CloseCode = code;
        };
    }
    void Connect() { Socket.Connect(); }
};

// A server whose accepted connections keep what they read; "echo:" lines are sent back.
struct TServerProbe {
    TSocketServer Server;
    // Raw pointers to the server's connections. Each is removed in OnClientDisconnect, so none is
    // kept after its connection is freed.
    std::vector<TServerSocketClient*> Clients;
    // Keyed by connection and erased on disconnect, so only live connections that have sent
    // something have an entry.
    std::map<TServerSocketClient*, String> Received;
    std::vector<int> DisconnectCodes;
    std::vector<std::thread::id> EventThreads;
    std::vector<String> Log;
    bool Echo = false;

    TServerProbe()
    {
        // Per-connection handlers can only be set here, once the connection exists and before its
        // first data event.
        Server.OnClientConnect = [this](TSocketServer&, TServerSocketClient& c, int) {
            EventThreads.push_back(std::this_thread::get_id());
            Clients.push_back(&c);
            c.OnDataAvailable = [this](TServerSocketClient& s, int) {
                EventThreads.push_back(std::this_thread::get_id());
                char buf[8192];
                for (int n; (n = s.Receive(buf, sizeof(buf))) > 0;) {
                    Received[&s].append(buf, static_cast<size_t>(n));
                    if (Echo)
                        s.Send(buf, n);
                }
            };
        };
        Server.OnClientDisconnect = [this](TSocketServer&, TServerSocketClient& c, int code) {
            EventThreads.push_back(std::this_thread::get_id());
            DisconnectCodes.push_back(code);
            Clients.erase(std::remove(Clients.begin(), Clients.end(), &c), Clients.end());
            Received.erase(&c);
        };
        Server.OnLog = [this](const String& line) { Log.push_back(line); };
    }
};

// A server whose connections live on a pool: what its events see is kept under a lock, as they run on the
// pool's workers. Every connection echoes what it reads.
struct TPooledServerProbe {
    // Pool is declared before Server, so it exists when Server.ClientPool is pointed at it here,
    // and it is destroyed after Server.
    explicit TPooledServerProbe(int workers) : Pool(workers, "test pool", tpNormal)
    {
        Server.ClientPool = &Pool;
        Server.OnClientConnect = [this](TSocketServer&, TServerSocketClient& c, int) {
            // Note takes Lock itself and std::mutex is not recursive, so Note must run before the
            // guard below is made.
            Note();
            std::lock_guard g(Lock);
            ++Connected;
            c.OnDataAvailable = [this](TServerSocketClient& s, int) {
                Note();
                char buf[8192];
                for (int n; (n = s.Receive(buf, sizeof(buf))) > 0;)
                    s.Send(buf, n);
            };
        };
        Server.OnClientDisconnect = [this](TSocketServer&, TServerSocketClient&, int) {
            Note();
            std::lock_guard g(Lock);
            ++Disconnected;
        };
    }
    // The pool stops first, so no event runs while the server goes.
    ~TPooledServerProbe() { Pool.Stop(); }

    void Note()
    {
        std::lock_guard g(Lock);
        EventThreads.insert(std::this_thread::get_id());
    }
    // Takes the field by reference, so the value is read under the lock while events on workers
    // may change it.
    int Count(const int& counter)
    {
        std::lock_guard g(Lock);
        return counter;
    }
    std::set<std::thread::id> Threads()
    {
        std::lock_guard g(Lock);
        return EventThreads;
    }
    std::set<std::thread::id> WorkerThreads() const
    {
        std::set<std::thread::id> ids;
        for (const auto& w : Pool.Workers())
            ids.insert(w->ThreadID());
        return ids;
    }
    // How many sockets each worker holds, in worker order. The pooled test expects an even split
    // and zero after all connections are freed.
    std::vector<int> SocketCounts() const
    {
        std::vector<int> counts;
        for (const auto& w : Pool.Workers())
            counts.push_back(w->SocketCount());
        return counts;
    }

    TThreadedSocketPool Pool;
    TSocketServer Server;
    std::mutex Lock;
    int Connected = 0;
    int Disconnected = 0;
    std::set<std::thread::id> EventThreads;
};

using SocketTest = LoopSocketTest;

// ---- Stream sockets ------------------------------------------------------------------------------------------

TEST_F(SocketTest, ConnectSendAndReceiveOnIPv4AndIPv6)
{
    // localhost may resolve to either family. Only the ::1 case needs a loopback IPv6 address.
    struct TCase {
        const char* Host;
        bool NeedsV6;
    };
    bool skipped = false;
    for (const TCase& c : {TCase{"127.0.0.1", false}, TCase{"::1", true}, TCase{"localhost", false}}) {
        SCOPED_TRACE(c.Host);
        // A missing IPv6 loopback skips only that case. The skip is reported after the loop, so
        // the other hosts still count.
        if (c.NeedsV6 && !LoopbackIPv6()) {
            skipped = true;
            continue;
        }
        TServerProbe server;
        server.Echo = true;
        server.Server.StartListen();
        ASSERT_TRUE(server.Server.IsListening());
        ASSERT_GT(server.Server.BoundPort(), 0);

        TClientProbe client(c.Host, server.Server.BoundPort());
        EXPECT_EQ(client.Socket.State(), wsClosed);
        client.Connect();
        // Waits for both ends: the client's connect event and the server's accepted connection.
        ASSERT_TRUE(RunUntil([&] { return client.ConnectCode == 0 && server.Clients.size() == 1; }));
        EXPECT_EQ(client.Socket.State(), wsConnected);

        const String message = "hello over " + String(c.Host);
        EXPECT_EQ(client.Socket.SendStr(message), static_cast<int32_t>(message.size()));
        ASSERT_TRUE(RunUntil([&] { return client.Received == message; }));
        TServerSocketClient* accepted = server.Clients[0];
        // The accepted connection's peer port equals the client's own bound port, so both name the
        // same connection.
        EXPECT_EQ(accepted->GetPeerPort(), client.Socket.GetBoundPort());
        EXPECT_EQ(accepted->GetLocalPort(), server.Server.BoundPort());
        EXPECT_FALSE(accepted->IsSsl());

        // The client's close reaches the server as an orderly disconnect, and the connection is freed.
        client.Socket.Close();
        // Close marks the socket as closing at once; the events that follow come through the loop.
        EXPECT_TRUE(client.Socket.Closing);
        ASSERT_TRUE(RunUntil([&] { return server.DisconnectCodes.size() == 1 && client.Closed; }));
        // Code 0 marks the client's close as an orderly end on the server side.
        EXPECT_EQ(server.DisconnectCodes[0], 0);
        EXPECT_EQ(server.Server.ClientCount(), 0);
    }
    if (skipped) GTEST_SKIP() << NoLoopbackIPv6() << ": the ::1 case did not run";
}

TEST_F(SocketTest, ListensOnBothFamiliesOnOnePort)
{
    TSocketServer server;
    server.StartListen();
    const auto listeners = server.Listeners();
    ASSERT_FALSE(listeners.empty());
    // The first listener is always IPv4 any. A second, IPv6 any on the same port, exists only when
    // IPv6 is available.
    EXPECT_EQ(listeners[0].Addr, "0.0.0.0");
    if (!TSocketServer::IPv6Available()) {
        EXPECT_EQ(listeners.size(), 1u);
        return;
    }
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_EQ(listeners[1].Addr, "::");
    EXPECT_TRUE(listeners[1].Listening);
    EXPECT_EQ(listeners[1].BoundPort, listeners[0].BoundPort);
}

TEST_F(SocketTest, EventsRunOnTheThreadThatMadeTheSocket)
{
    TMessageLoopThread worker("socket owner");
    std::unique_ptr<TServerProbe> server;
    int port = 0;
    // The server is built and started on the worker, so the worker owns it. port is read right
    // after, so the test relies on Send having run the lambda by then.
    worker.Loop()->Send([&] {
        server = std::make_unique<TServerProbe>();
        server->Echo = true;
        server->Server.StartListen();
        port = server->Server.BoundPort();
    });
    ASSERT_GT(port, 0);

    TClientProbe client("127.0.0.1", port);
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return client.ConnectCode == 0; }));
    client.Socket.SendStr("ping");
    ASSERT_TRUE(RunUntil([&] { return client.Received == "ping"; }));
    client.Socket.Close();
    ASSERT_TRUE(RunUntil([&] { return client.Closed; }));

    std::vector<std::thread::id> serverThreads;
    // The server's records are read only on the worker, by sending a lambda there each time the
    // condition is polled.
    ASSERT_TRUE(SpinUntil([&] {
        bool done = false;
        worker.Loop()->Send([&] {
            done = !server->DisconnectCodes.empty();
            serverThreads = server->EventThreads;
        });
        return done;
    }));
    // Destroyed on its owning thread, as its events also ran there.
    worker.Loop()->Send([&] { server.reset(); });

    ASSERT_GE(serverThreads.size(), 3u); // connect, data, disconnect
    for (auto id : serverThreads)
        EXPECT_EQ(id, worker.ThreadId());
    ASSERT_GE(client.EventThreads.size(), 3u);
    for (auto id : client.EventThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SocketTest, SendFromOtherThreadsArrivesWholeAndInOrder)
{
    TServerProbe server;
    server.Server.StartListen();
    TClientProbe client("127.0.0.1", server.Server.BoundPort());
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return client.ConnectCode == 0 && server.Clients.size() == 1; }));
    TServerSocketClient* accepted = server.Clients[0];

    // Two threads, each sending numbered lines; each thread's lines must stay in order and whole.
    constexpr int Lines = 2000;
    std::atomic<int> refused{0};
    // Each sender counts any Send that does not take its whole line. Both threads share one
    // accepted connection.
    auto sender = [&](char tag) {
        for (int i = 0; i < Lines; ++i) {
            const String line = String(1, tag) + std::to_string(i) + "\n";
            if (accepted->Send(line.data(), static_cast<int32_t>(line.size())) != static_cast<int32_t>(line.size()))
                ++refused;
        }
    };
    std::thread a(sender, 'a'), b(sender, 'b');
    // The owner loop must keep running while the threads send: the flushes are posted to it.
    ASSERT_TRUE(RunUntil([&] { return std::count(client.Received.begin(), client.Received.end(), '\n') == 2 * Lines; }));
    a.join();
    b.join();
    EXPECT_EQ(refused.load(), 0);

    // Lines of the two senders may interleave but must each count up from 0. For example, a0, b0,
    // a1 passes, while a2 before a1 fails on the number.
    int next[2] = {0, 0};
    size_t pos = 0;
    while (pos < client.Received.size()) {
        const size_t end = client.Received.find('\n', pos);
        ASSERT_NE(end, String::npos);
        const String line = client.Received.substr(pos, end - pos);
        const int which = line[0] == 'a' ? 0 : 1;
        ASSERT_EQ(line.substr(1), std::to_string(next[which])) << line;
        ++next[which];
        pos = end + 1;
    }
    EXPECT_EQ(next[0], Lines);
    EXPECT_EQ(next[1], Lines);
}

TEST_F(SocketTest, PeerThatStopsReadingIsClosedPastTheBoundWhileOthersAreServed)
{
    TServerProbe server;
    server.Echo = true;
    // A cap of 256 KiB on what one connection may hold unsent, inherited by every connection
    // accepted after this.
    server.Server.ClientSendBufferLimit = 256 * 1024;
    server.Server.StartListen();
    const int port = server.Server.BoundPort();

    TClientProbe stalled("127.0.0.1", port);
    stalled.Reads = false;
    stalled.Connect();
    ASSERT_TRUE(RunUntil([&] { return stalled.ConnectCode == 0 && server.Clients.size() == 1; }));
    TServerSocketClient* slow = server.Clients[0];
    EXPECT_EQ(slow->SendBufferLimit(), 256u * 1024u);

    TClientProbe healthy("127.0.0.1", port);
    healthy.Connect();
    ASSERT_TRUE(RunUntil([&] { return healthy.ConnectCode == 0 && server.Clients.size() == 2; }));

    // Keep writing to the peer that does not read: the kernel buffers fill, then the bound is passed.
    const String chunk(64 * 1024, 'x');
    bool refused = false;
    // Up to 4096 chunks of 64 KiB (256 MiB). A negative result means the cap was passed. The loop
    // turns after each Send so queued bytes can move into the kernel until it fills.
    for (int i = 0; i < 4096 && !refused; ++i) {
        refused = slow->Send(chunk.data(), static_cast<int32_t>(chunk.size())) < 0;
        Loop->ProcessMessages();
    }
    ASSERT_TRUE(refused);
    ASSERT_TRUE(RunUntil([&] { return server.DisconnectCodes.size() == 1; }));
    // The connection past its cap is dropped with the overflow code. The healthy one stays,
    // leaving one entry in Clients.
    EXPECT_EQ(server.DisconnectCodes[0], SocketErrorSendOverflow);
    ASSERT_EQ(server.Clients.size(), 1u);

    // The other client is still served.
    healthy.Socket.SendStr("still here");
    ASSERT_TRUE(RunUntil([&] { return healthy.Received == "still here"; }));
    EXPECT_FALSE(healthy.Closed);
}

TEST_F(SocketTest, DelayedCloseSendsWhatIsQueuedFirst)
{
    TServerProbe server;
    server.Server.StartListen();
    TClientProbe client("127.0.0.1", server.Server.BoundPort());
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 1 && client.ConnectCode == 0; }));

    // 3 MiB and 17 bytes: more than fits at once, so the delayed close must wait for queued data
    // to go out.
    const String payload(3 * 1024 * 1024 + 17, 'z');
    ASSERT_EQ(server.Clients[0]->SendStr(payload), static_cast<int32_t>(payload.size()));
    server.Clients[0]->CloseDelayed();
    // Once CloseDelayed has run, Send refuses with -1 even though earlier data is still queued.
    EXPECT_EQ(server.Clients[0]->Send("late", 4), -1); // nothing is taken once closing
    ASSERT_TRUE(RunUntil([&] { return client.Closed && server.DisconnectCodes.size() == 1; }));
    // Every queued byte reached the client before its close event, which has the orderly code 0.
    EXPECT_EQ(client.Received.size(), payload.size());
    EXPECT_EQ(client.CloseCode, 0);
}

TEST_F(SocketTest, ServerCloseDropsTheConnectionAndTellsBothSides)
{
    TServerProbe server;
    server.Server.StartListen();
    TClientProbe a("127.0.0.1", server.Server.BoundPort()), b("127.0.0.1", server.Server.BoundPort());
    a.Connect();
    b.Connect();
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 2; }));
    // Both clients see a close and both disconnect events run, leaving ClientCount at zero.
    server.Server.DisconnectAll();
    ASSERT_TRUE(RunUntil([&] { return a.Closed && b.Closed && server.Server.ClientCount() == 0; }));
    EXPECT_EQ(server.DisconnectCodes.size(), 2u);
}

TEST_F(SocketTest, PooledConnectionsRunTheirEventsOnTheWorkersSpreadEvenly)
{
    TPooledServerProbe server(2);
    server.Server.StartListen();
    std::vector<std::unique_ptr<TClientProbe>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TClientProbe>("127.0.0.1", server.Server.BoundPort()));
        clients.back()->Connect();
    }
    // Both ends connected: a client sends only once its own connect has ended.
    ASSERT_TRUE(RunUntil([&] {
        return server.Count(server.Connected) == 4 &&
               std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->ConnectCode == 0; });
    }));
    // Four connections on two workers are placed two and two.
    EXPECT_EQ(server.SocketCounts(), (std::vector<int>{2, 2}));
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i]->Socket.SendStr("hello " + std::to_string(i));
    ASSERT_TRUE(RunUntil([&] {
        for (size_t i = 0; i < clients.size(); ++i)
            if (clients[i]->Received != "hello " + std::to_string(i))
                return false;
        return true;
    }));
    EXPECT_EQ(server.Server.ClientCount(), 4);

    server.Server.DisconnectAll();
    ASSERT_TRUE(RunUntil([&] {
        return server.Count(server.Disconnected) == 4 && server.Server.ClientCount() == 0 &&
               std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->Closed; });
    }));
    // Set equality shows two things: every event ran on a worker, and each worker ran at least one
    // event.
    EXPECT_EQ(server.Threads(), server.WorkerThreads()) << "every event on a worker, and both workers used";
    EXPECT_EQ(server.SocketCounts(), (std::vector<int>{0, 0})) << "a freed connection leaves its worker";
}

TEST_F(SocketTest, AServerWithAStoppedPoolGoesWithItsConnectionsOpen)
{
    auto server = std::make_unique<TPooledServerProbe>(2);
    server->Server.StartListen();
    TClientProbe a("127.0.0.1", server->Server.BoundPort()), b("127.0.0.1", server->Server.BoundPort());
    a.Connect();
    b.Connect();
    // Both ends connected: a client sends only once its own connect has ended.
    ASSERT_TRUE(RunUntil([&] {
        return server->Count(server->Connected) == 2 && a.ConnectCode == 0 && b.ConnectCode == 0;
    }));
    a.Socket.SendStr("still talking");
    ASSERT_TRUE(RunUntil([&] { return a.Received == "still talking"; }));
    // Destroying the server stops its pool first, with connections still open; both clients must
    // still see their close.
    server.reset();
    ASSERT_TRUE(RunUntil([&] { return a.Closed && b.Closed; }));
}

TEST_F(SocketTest, ReopeningTheListenersOnTheSamePortAlwaysWorks)
{
    TServerProbe server;
    server.Server.StartListen();
    const int port = server.Server.BoundPort();
    TClientProbe kept("127.0.0.1", port);
    kept.Connect();
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 1; }));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Stopping the listeners leaves accepted connections alone; only new connects are refused.
        server.Server.StopListen();
        EXPECT_FALSE(server.Server.IsListening());
        TClientProbe refused("127.0.0.1", port);
        refused.Connect();
        ASSERT_TRUE(RunUntil([&] { return refused.ConnectCode >= 0; }));
        EXPECT_EQ(refused.ConnectCode, ECONNREFUSED);

        // Port is set again before each StartListen, and the listeners must get that same port
        // back every round.
        server.Server.Port = port;
        server.Server.StartListen();
        ASSERT_TRUE(server.Server.IsListening());
        EXPECT_EQ(server.Server.BoundPort(), port);
        TClientProbe fresh("127.0.0.1", port);
        fresh.Connect();
        ASSERT_TRUE(RunUntil([&] { return fresh.ConnectCode == 0 && server.Clients.size() == 2; }));
        fresh.Socket.Close();
        // The fresh connection's close removes it from Clients, leaving only kept.
        ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 1; }));
    }
    // The connection made before the first stop outlived every reopening.
    EXPECT_FALSE(kept.Closed);
    kept.Socket.SendStr("after");
    // fresh never sent anything and its entry went with its disconnect, so the only entry in
    // Received is kept's.
    ASSERT_TRUE(RunUntil([&] { return !server.Received.empty() && server.Received.begin()->second == "after"; }));
}

TEST_F(SocketTest, AStartListenThatKeepsTheMainListenerReopensTheOthers)
{
    TSocketServer server;
    server.StartListen();
    const int port = server.BoundPort();
    // A second StartListen on a listening server keeps the port, and every listener still reports
    // listening, with any error shown on failure.
    server.StartListen();
    EXPECT_TRUE(server.IsListening());
    EXPECT_EQ(server.BoundPort(), port);
    for (const auto& l : server.Listeners())
        EXPECT_TRUE(l.Listening) << l.Addr << " " << l.Error;
}

TEST_F(SocketTest, APortHeldElsewhereIsReportedOrRaised)
{
    TSocketServer holder;
    holder.StartListen();
    const int port = holder.BoundPort();

    TSocketServer reported;
    std::vector<String> errors;
    // With OnError set, a failed bind is reported there with EADDRINUSE and a message naming the
    // port, and StartListen does not throw.
    reported.OnError = [&](TSocketServer&, int code, const String& message) {
        EXPECT_EQ(code, EADDRINUSE);
        errors.push_back(message);
    };
    reported.Port = port;
    EXPECT_NO_THROW(reported.StartListen());
    EXPECT_FALSE(reported.IsListening());
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find(std::to_string(port)), String::npos);

    // Without OnError, the same failure is raised as an ESocketException carrying the error code.
    TSocketServer raised;
    raised.Port = port;
    try {
        raised.StartListen();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
    }
    EXPECT_FALSE(raised.IsListening());
}

TEST_F(SocketTest, ConnectFailuresReachOnSessionConnected)
{
    struct TCase {
        const char* Host;
        int Port;
        int Code;
    };
    // A reserved port nobody listens on, so the connect is refused.
    const TReservedPort closedPort;
    // An unresolvable host and an empty host both end with WSAHOST_NOT_FOUND.
    for (const TCase& c : {TCase{"127.0.0.1", closedPort.Port(), ECONNREFUSED}, TCase{"no-such-host.invalid", 80, WSAHOST_NOT_FOUND},
                           TCase{"", 80, WSAHOST_NOT_FOUND}}) {
        SCOPED_TRACE(c.Host);
        TClientProbe client(c.Host, c.Port);
        client.Connect();
        // Connect returns while still connecting; the failure only comes through
        // OnSessionConnected.
        EXPECT_EQ(client.Socket.State(), wsConnecting);
        ASSERT_TRUE(RunUntil([&] { return client.ConnectCode >= 0; }));
        EXPECT_EQ(client.ConnectCode, c.Code);
        EXPECT_EQ(client.Socket.State(), wsClosed);
        // A connect that fails raises no close event, and the socket refuses to send afterwards.
        EXPECT_FALSE(client.Closed);
        EXPECT_EQ(client.Socket.Send("x", 1), -1);
    }
}

TEST_F(SocketTest, ASocketWithoutConnectionRefusesQuietly)
{
    TTCPSocket socket;
    char buf[4];
    EXPECT_EQ(socket.State(), wsClosed);
    // With no connection, Send refuses with -1, Receive gives 0 both into a buffer and into a null
    // TBuffer, and Close does not start closing.
    EXPECT_EQ(socket.Send("x", 1), -1);
    EXPECT_EQ(socket.SendStr("x"), -1);
    EXPECT_EQ(socket.Receive(buf, 4), 0);
    EXPECT_EQ(socket.Receive(static_cast<TBuffer*>(nullptr)), 0);
    socket.Close();
    EXPECT_FALSE(socket.Closing);

    socket.Port = "not a port";
    // A port that does not parse is raised at Connect, not when Port is set.
    EXPECT_THROW(socket.Connect(), ESocketException);
}

TEST_F(SocketTest, HandlerExceptionsGoToOnBgExceptionAndCloseOnlyWhenAsked)
{
    TSocketServer server;
    std::vector<TServerSocketClient*> clients;
    int bgExceptions = 0;
    server.OnClientConnect = [&](TSocketServer&, TServerSocketClient& c, int) {
        clients.push_back(&c);
        c.OnDataAvailable = [](TServerSocketClient& s, int) {
            char buf[64];
            const int n = s.Receive(buf, sizeof(buf));
            // The first read is "boom", which throws. The exception is caught outside the handler
            // and passed to OnBgException.
            if (String(buf, static_cast<size_t>(n)) == "boom")
                throw std::runtime_error("handler failed");
            s.Send(buf, n);
        };
        c.OnBgException = [&](TServerSocketClient&, const std::exception& e, bool& canClose) {
            EXPECT_STREQ(e.what(), "handler failed");
            // canClose arrives false. The handler leaves it false, so the connection stays open
            // and still echoes the next message.
            EXPECT_FALSE(canClose);
            ++bgExceptions;
        };
    };
    server.StartListen();
    TClientProbe client("127.0.0.1", server.BoundPort());
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return client.ConnectCode == 0 && clients.size() == 1; }));
    client.Socket.SendStr("boom");
    ASSERT_TRUE(RunUntil([&] { return bgExceptions == 1; }));
    client.Socket.SendStr("fine");
    ASSERT_TRUE(RunUntil([&] { return client.Received == "fine"; }));
    EXPECT_FALSE(client.Closed);
}

TEST_F(SocketTest, TrafficIsCountedBothWays)
{
    // Totals are taken before the test, so only its own traffic is compared.
    uint64_t in0 = 0, out0 = 0;
    ASSERT_TRUE(ProcessTrafficTotals(in0, out0));
    TServerProbe server;
    server.Echo = true;
    server.Server.StartListen();
    TClientProbe client("127.0.0.1", server.Server.BoundPort());
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return client.ConnectCode == 0; }));
    const String payload(100000, 'q');
    client.Socket.SendStr(payload);
    ASSERT_TRUE(RunUntil([&] { return client.Received.size() == payload.size(); }));
    // A write is counted when its completion runs, which may come a turn of the loop after the peer read it.
    uint64_t in1 = 0, out1 = 0;
    // The result of this wait is not checked; the assert after it reads the totals once more.
    RunUntil([&] { return ProcessTrafficTotals(in1, out1) && out1 - out0 >= 2 * payload.size(); });
    ASSERT_TRUE(ProcessTrafficTotals(in1, out1));
    // Both ends live in this process: the payload went out twice and came in twice.
    EXPECT_EQ(out1 - out0, 2 * payload.size());
    EXPECT_EQ(in1 - in0, 2 * payload.size());
}

TEST_F(SocketTest, TTCPSocketReceiveIntoABufferDrainsEverything)
{
    TServerProbe server;
    server.Server.StartListen();
    TTCPSocket client;
    client.Addr = "127.0.0.1";
    client.Port = std::to_string(server.Server.BoundPort());
    TBuffer buffer;
    int dropped = 0;
    bool drop = false;
    // A TBuffer takes everything pending. A null TBuffer discards everything pending and returns
    // how many bytes it threw away.
    client.OnDataAvailable = [&](TBaseSocket&, int) {
        if (drop)
            dropped += client.Receive(static_cast<TBuffer*>(nullptr));
        else
            client.Receive(&buffer);
    };
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 1; }));
    server.Clients[0]->SendStr("kept");
    ASSERT_TRUE(RunUntil([&] { return buffer.GetSize() == 4; }));
    drop = true;
    server.Clients[0]->SendStr("thrown away");
    // "thrown away" is 11 bytes, all discarded. The 4 bytes kept earlier stay unchanged.
    ASSERT_TRUE(RunUntil([&] { return dropped == 11; }));
    EXPECT_EQ(buffer.GetSize(), 4);
}

// ---- Connections that wait for their owner's word -----------------------------------------------------------

struct TClientEnds {
    ~TClientEnds()
    {
        // Any descriptor still listed is closed here. Tests that close one themselves also remove
        // it from Fds.
        for (const int fd : Fds) ::close(fd);
    }
    void Open(uint16_t port, int count, const char* from = nullptr)
    {
        // Each descriptor connects to the loopback port. If from is given, it is used as the
        // source address.
        for (int i = 0; i < count; ++i) Fds.push_back(ConnectLoopback(port, from));
    }
    std::vector<int> Fds;
};

// A pooled server whose only worker is held busy until Release: what the accepting thread does alone shows.
struct TBusyWorkerServer : TPooledServerProbe {
    // One worker only, so holding it leaves every connection's thread busy.
    explicit TBusyWorkerServer(int32_t maxWaiting) : TPooledServerProbe(1)
    {
        // Caps how many connections may wait for their owner's word. The two report strings make
        // up the log line the tests expect.
        Server.SetMaxWaiting(maxWaiting);
        Server.SetWaitingReport("Test", "for a word");
        // Log lines are kept under the same lock as the probe's other records.
        Server.OnLog = [this](const String& line) {
            std::lock_guard g(Lock);
            Lines.push_back(line);
        };
    }
    // Opens the gate before the base destructor stops the pool, so the held task can end.
    ~TBusyWorkerServer() { Release(); }
    // held lives on this stack. The task sets it before blocking and never touches it again, so
    // the reference is not used after return.
    void HoldWorker()
    {
        std::atomic<bool> held{false};
        Pool.Workers()[0]->Loop()->Post([this, &held] {
            held = true;
            Released.Wait();
        });
        while (!held) std::this_thread::yield();
    }
    void Release() { Released.Open(); }
    std::vector<String> LinesSoFar()
    {
        std::lock_guard g(Lock);
        return Lines;
    }

    TGate Released;
    std::vector<String> Lines;
};

// A newcomer past the places closes the oldest waiting connection at once, on the accepting thread, though the
// thread it was meant for is busy: its descriptor never waits for that thread, so a flood cannot pile them up.
TEST_F(SocketTest, AConnectionClosedForRoomGoesAtOnceThoughItsThreadIsBusy)
{
    // 200 connections against 8 places: 192 must be closed by the server and 8 kept, while the
    // only worker stays held.
    constexpr int32_t Places = 8;
    constexpr int Flood = 200;
    TBusyWorkerServer server(Places);
    server.Server.StartListen();
    server.HoldWorker();
    TClientEnds flood;
    flood.Open(static_cast<uint16_t>(server.Server.BoundPort()), Flood);
    // Counts the descriptors whose server end is closed, read from the client side.
    ASSERT_TRUE(RunUntil([&] { return ClosedByTheServer(flood.Fds) >= Flood - Places; }));
    EXPECT_EQ(ClosedByTheServer(flood.Fds), Flood - Places);
    EXPECT_EQ(server.Server.WaitingCount(), Places);
    // The newest kept their places and are served once the thread is free.
    server.Release();
    ASSERT_TRUE(RunUntil([&] { return server.Count(server.Connected) == Places; }));
    // The newest connection kept its place and now reaches a worker, which echoes it.
    const int newest = flood.Fds.back();
    ASSERT_EQ(::send(newest, "ping", 4, MSG_NOSIGNAL), 4);
    char echo[4] = {};
    EXPECT_EQ(::recv(newest, echo, sizeof echo, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(echo, 4), "ping");
    // The first log line gives the waiting count, the per-address count and which connection went.
    EXPECT_EQ(server.LinesSoFar().front(), "Test connection from 127.0.0.1 closed: 8 connections wait for a word, 8 of "
                                           "them from its address, this its oldest");
}

// While as many connections closed for room as there are places are still on their way out on a busy thread, the
// flood's newest place whose descriptor has not reached that thread goes, at once: what one address keeps open
// stays bounded. A newcomer of another address still gets a place.
TEST_F(SocketTest, WhileClosesForRoomAreUnderWayTheFloodsNewestGoAtOnceAndAnotherAddressStillGetsIn)
{
    constexpr int32_t Places = 8;
    constexpr int Flood = 100;
    TBusyWorkerServer server(Places);
    server.Server.StartListen();
    const auto port = static_cast<uint16_t>(server.Server.BoundPort());
    TClientEnds placed;
    placed.Open(port, Places, "127.0.0.2");
    ASSERT_TRUE(RunUntil([&] { return server.Count(server.Connected) == Places; }));
    server.HoldWorker();
    TClientEnds flood;
    flood.Open(port, Flood, "127.0.0.2");
    // The first Places newcomers close the placed ones, whose thread is busy; every later one closes the one before.
    ASSERT_TRUE(RunUntil([&] { return ClosedByTheServer(flood.Fds) >= Flood - Places; }));
    // 100 - 8 = 92 flood connections are closed at once. The eight placed ones are not yet closed,
    // as their thread is busy.
    EXPECT_EQ(ClosedByTheServer(flood.Fds), Flood - Places);
    EXPECT_EQ(ClosedByTheServer(placed.Fds), 0);
    TClientEnds other;
    // A connection from another address gets a place. One more flood connection, the flood's
    // newest placed one, goes for it, making 93.
    other.Open(port, 1, "127.0.0.3");
    ASSERT_TRUE(RunUntil([&] { return ClosedByTheServer(flood.Fds) == Flood - Places + 1; }));
    EXPECT_EQ(ClosedByTheServer(other.Fds), 0);
    EXPECT_EQ(server.Server.WaitingCount(), Places);

    server.Release();
    // Once freed, the worker finishes closing the eight placed connections, and the newcomer from
    // the other address is echoed.
    ASSERT_TRUE(RunUntil([&] { return ClosedByTheServer(placed.Fds) == Places; }));
    ASSERT_EQ(::send(other.Fds[0], "ping", 4, MSG_NOSIGNAL), 4);
    char echo[4] = {};
    EXPECT_EQ(::recv(other.Fds[0], echo, sizeof echo, MSG_WAITALL), 4);
    // Matched as a prefix, since the line may go on after these words.
    const String turnedAway = "Test connection from 127.0.0.2 closed: 8 connections wait for a word, 8 of them from "
                              "its address, and 8 closed for room are still closing: this its newest";
    ASSERT_TRUE(RunUntil([&] {
        const auto lines = server.LinesSoFar();
        return std::any_of(lines.begin(), lines.end(), [&](const String& l) { return l.rfind(turnedAway, 0) == 0; });
    }));
}

// Admitted connections leave the places; those closed by their peers leave them too.
TEST_F(SocketTest, AdmittedAndClosedConnectionsLeaveThePlaces)
{
    TServerProbe server;
    server.Server.SetMaxWaiting(2);
    server.Server.StartListen();
    const auto port = static_cast<uint16_t>(server.Server.BoundPort());
    TClientEnds first;
    first.Open(port, 2);
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 2; }));
    // Admit takes a connection out of the places. The peer's close frees the other place.
    server.Clients[0]->Admit();
    EXPECT_EQ(server.Server.WaitingCount(), 1);
    ::close(first.Fds[1]);
    first.Fds.pop_back();
    ASSERT_TRUE(RunUntil([&] { return server.Server.WaitingCount() == 0; }));
    TClientEnds second;
    second.Open(port, 2);
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 3; }));
    // The places are empty again, so two new connections fit and none is closed.
    EXPECT_EQ(ClosedByTheServer(first.Fds) + ClosedByTheServer(second.Fds), 0);
    EXPECT_EQ(server.Server.WaitingCount(), 2);
}

// Past the places, silent connections from as many addresses as there are places, one each, close one another:
// not a connection that has sent something, nor one of an address whose connection was admitted before, though
// both are older than any of them.
TEST_F(SocketTest, SilentConnectionsOfManyAddressesCloseNeitherOneThatSpokeNorOneOfAnAdmittedAddress)
{
    constexpr int32_t Places = 8;
    constexpr int Flood = 64;
    TServerProbe server;
    server.Server.SetMaxWaiting(Places);
    server.Server.StartListen();
    const auto port = static_cast<uint16_t>(server.Server.BoundPort());
    TClientEnds admitted, returning, speaking;
    admitted.Open(port, 1, "127.0.0.3");
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 1; }));
    server.Clients[0]->Admit();
    returning.Open(port, 1, "127.0.0.3");
    speaking.Open(port, 1, "127.0.0.2");
    ASSERT_TRUE(RunUntil([&] { return server.Clients.size() == 3; }));
    // speaking sends data, which protects it though it is older than the flood.
    ASSERT_EQ(::send(speaking.Fds[0], "hi", 2, MSG_NOSIGNAL), 2);
    ASSERT_TRUE(RunUntil([&] {
        return std::any_of(server.Received.begin(), server.Received.end(), [](const auto& r) { return r.second == "hi"; });
    }));
    TClientEnds flood;
    // 64 silent connections, each from its own 127.0.1.x address.
    for (int i = 1; i <= Flood; ++i) flood.Open(port, 1, ("127.0.1." + std::to_string(i)).c_str());
    const auto closed = [&] {
        return ClosedByTheServer(flood.Fds) + ClosedByTheServer(returning.Fds) + ClosedByTheServer(speaking.Fds);
    };
    // returning and speaking hold 2 of the 8 places, so 6 flood connections keep one and 64 - 6 =
    // 58 are closed.
    ASSERT_TRUE(RunUntil([&] { return closed() >= Flood - (Places - 2); }));
    EXPECT_EQ(ClosedByTheServer(flood.Fds), Flood - (Places - 2));
    EXPECT_EQ(ClosedByTheServer(returning.Fds), 0);
    EXPECT_EQ(ClosedByTheServer(speaking.Fds), 0);
    EXPECT_EQ(ClosedByTheServer(admitted.Fds), 0);
}

// ---- TLS ----------------------------------------------------------------------------------------------------

class TlsSocketTest : public SocketTest {
protected:
    TlsSocketTest()
    {
        // Points the key lookup at this test's directory and clears the cached paths, so the next
        // context looks again.
        TSSLSettings::KeysRoot = Dir.Path;
        TSSLSettings::ResetResolvedCertFiles();
    }
    // Clears the settings again, so later tests see neither this directory nor its cached paths.
    ~TlsSocketTest() override
    {
        TSSLSettings::KeysRoot.clear();
        TSSLSettings::ResetResolvedCertFiles();
    }
    // A client that speaks no TLS, dropped, and a TLS client whose "secret" comes back; the latter stays.
    std::unique_ptr<TClientProbe> EchoWhileGarbageIsDropped(int port)
    {
        TClientProbe garbage("127.0.0.1", port);
        garbage.Connect();
        EXPECT_TRUE(RunUntil([&] { return garbage.ConnectCode == 0; }));
        garbage.Socket.SendStr(String(600, '\x16'));
        auto client = std::make_unique<TClientProbe>("127.0.0.1", port, true);
        client->Connect();
        EXPECT_TRUE(RunUntil([&] { return client->ConnectCode == 0; }));
        client->Socket.SendStr("secret");
        // Waits for the TLS echo and for the plain client's close. The TLS client is returned so
        // it stays connected.
        EXPECT_TRUE(RunUntil([&] { return client->Received == "secret" && garbage.Closed; }));
        return client;
    }

    // Members are built before the constructor body, so Dir.Path is ready when KeysRoot is set.
    TTempDir Dir{"fcsockets"};
};

// A server that echoes what it reads, listening with TLS on a port of its own.
struct TTlsEchoServer : TServerProbe {
    // Port is built after the base, before this body, so it is reserved when Server.SSLPort takes
    // it.
    TTlsEchoServer()
    {
        Echo = true;
        Server.SSLPort = Port;
        Server.StartListen();
    }
    const TReservedPort Port;
};

TEST_F(TlsSocketTest, TlsListenerAcceptsAndABadClientHarmsNoOther)
{
    if (!MakeCertificate(Dir.Path))
        GTEST_SKIP() << "the openssl command could not make a certificate";
    TTlsEchoServer server;
    ASSERT_TRUE(server.Server.IsSSLListening()) << (server.Log.empty() ? "" : server.Log[0]);
    ASSERT_TRUE(server.Server.SslContext());
    EXPECT_TRUE(server.Server.SslContext()->CertificateLoaded());
    // Plain and TLS listeners for each family: four with IPv6, two without.
    EXPECT_EQ(server.Server.Listeners().size(), TSocketServer::IPv6Available() ? 4u : 2u);
    // The certificate is looked up as SSLCert under the keys root.
    EXPECT_EQ(TSSLSettings::CertFile(), TSSLSettings::GetKeysRoot() + "SSLCert");

    // A client that speaks no TLS on the TLS port is dropped without ever being announced.
    std::unique_ptr<TClientProbe> client;
    ASSERT_NO_FATAL_FAILURE(client = EchoWhileGarbageIsDropped(server.Server.BoundSSLPort()));
    // Only the TLS client was announced; the client that spoke no TLS never reached
    // OnClientConnect.
    ASSERT_EQ(server.Clients.size(), 1u);
    EXPECT_TRUE(server.Clients[0]->IsSsl());

    // A second StartListen keeps the context made by the first.
    const auto context = server.Server.SslContext();
    server.Server.StartListen();
    EXPECT_EQ(server.Server.SslContext(), context);
    EXPECT_TRUE(server.Server.IsSSLListening());
}

TEST_F(TlsSocketTest, PooledTlsConnectionsShakeHandsOnTheirWorker)
{
    if (!MakeCertificate(Dir.Path))
        GTEST_SKIP() << "the openssl command could not make a certificate";
    TPooledServerProbe server(2);
    const TReservedPort tlsPort;
    server.Server.SSLPort = tlsPort;
    server.Server.StartListen();
    ASSERT_TRUE(server.Server.IsSSLListening());

    std::unique_ptr<TClientProbe> client;
    ASSERT_NO_FATAL_FAILURE(client = EchoWhileGarbageIsDropped(server.Server.BoundSSLPort()));
    // Only the TLS client counts as connected, and every event, handshake included, ran on a
    // worker thread.
    EXPECT_EQ(server.Count(server.Connected), 1) << "a failed handshake is never announced";
    for (auto id : server.Threads())
        EXPECT_TRUE(server.WorkerThreads().count(id));
    client->Socket.Close();
    ASSERT_TRUE(RunUntil([&] { return server.Count(server.Disconnected) == 1; }));
    // After the close, the freed connection leaves its worker's count.
    ASSERT_TRUE(RunUntil([&] { return server.SocketCounts() == std::vector<int>{0, 0}; }));
}

// Megabytes through TLS both ways at once, the client not reading for a while, so that both ends' writes wait for
// the socket while their reads go on: what comes back is what went, in order.
TEST_F(TlsSocketTest, MegabytesGoBothWaysWhileWritesWaitForTheirReader)
{
    if (!MakeCertificate(Dir.Path))
        GTEST_SKIP() << "the openssl command could not make a certificate";
    TTlsEchoServer server;
    TClientProbe client("127.0.0.1", server.Port, true);
    client.Reads = false;
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return client.ConnectCode == 0; }));
    // Four MiB of varying bytes, so any loss or reordering in the echo shows in the final
    // comparison.
    String sent(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 131 / 7);
    // Send takes all of it at once, even though the client is not reading.
    ASSERT_EQ(client.Socket.Send(sent.data(), static_cast<int32_t>(sent.size())), static_cast<int32_t>(sent.size()));
    // The server has read more than the sockets between them hold, so its echo waits for the client.
    ASSERT_TRUE(RunUntil([&] { return server.Received.size() == 1 && server.Received.begin()->second.size() == sent.size(); }));
    ASSERT_EQ(server.Clients.size(), 1u);
    // The server still holds unsent echo bytes, so its writes are waiting on the client.
    EXPECT_GT(server.Clients[0]->SendBufferedBytes(), 0u);
    client.Reads = true;
    // Reads in the predicate too, so bytes that arrived while Reads was false are taken even if no
    // new data event follows.
    ASSERT_TRUE(RunUntil([&] {
        char buf[8192];
        for (int n; (n = client.Socket.Receive(buf, sizeof(buf))) > 0;)
            client.Received.append(buf, static_cast<size_t>(n));
        return client.Received.size() >= sent.size();
    })) << client.Received.size() << " of " << sent.size();
    EXPECT_TRUE(client.Received == sent);
    EXPECT_FALSE(client.Closed);
}

// A TLS connection counts among those waiting from its accept, before its first byte: silent ones past the places
// close at once, and those kept hold no TLS state until their client speaks.
TEST_F(TlsSocketTest, SilentTlsConnectionsCountFromTheirAccept)
{
    if (!MakeCertificate(Dir.Path))
        GTEST_SKIP() << "the openssl command could not make a certificate";
    // Four places against 40 silent TLS connections: 36 must be closed, though no byte has come
    // from any of them.
    constexpr int32_t Places = 4;
    TBusyWorkerServer server(Places);
    const TReservedPort tlsPort;
    server.Server.SSLPort = tlsPort;
    server.Server.StartListen();
    ASSERT_TRUE(server.Server.IsSSLListening());
    TClientEnds silent;
    silent.Open(tlsPort, 40);
    ASSERT_TRUE(RunUntil([&] { return ClosedByTheServer(silent.Fds) >= 40 - Places; }));
    EXPECT_EQ(server.Server.WaitingCount(), Places);
    // A client that speaks gets its handshake, and its place is its own once admitted.
    TClientProbe client("127.0.0.1", tlsPort, true);
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return client.ConnectCode == 0; }));
    client.Socket.SendStr("secret");
    ASSERT_TRUE(RunUntil([&] { return client.Received == "secret"; }));
}

// The handshake's deadline runs from the accept: a client that waits before its first byte gains no time by it.
TEST_F(TlsSocketTest, TheHandshakeDeadlineRunsFromTheAccept)
{
    if (!MakeCertificate(Dir.Path))
        GTEST_SKIP() << "the openssl command could not make a certificate";
    constexpr auto Timeout = std::chrono::milliseconds(2000);
    TServerProbe server;
    // A 2000 ms handshake deadline. The first byte is sent at 1800 ms, just before it runs out.
    server.Server.HandshakeTimeoutMs = static_cast<int32_t>(Timeout.count());
    const TReservedPort tlsPort;
    server.Server.SSLPort = tlsPort;
    server.Server.StartListen();
    TClientEnds late;
    const auto start = std::chrono::steady_clock::now();
    late.Open(tlsPort, 1);
    // The first byte of a handshake record, shortly before the deadline.
    RunUntil([&] { return std::chrono::steady_clock::now() - start >= Timeout * 9 / 10; });
    ASSERT_EQ(::send(late.Fds[0], "\x16", 1, MSG_NOSIGNAL), 1);
    // The deadline counts from the accept, so the close must come before 3400 ms, which is 17/10
    // of the timeout.
    ASSERT_TRUE(RunUntil([&] { return ClosedByTheServer(late.Fds) == 1; }));
    // A deadline counted from the first byte would close it after 3.8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Timeout * 17 / 10);
}

TEST_F(TlsSocketTest, TlsListenerWithoutItsKeyIsNotOpenedAndSaysWhy)
{
    if (!MakeCertificate(Dir.Path))
        GTEST_SKIP() << "the openssl command could not make a certificate";
    // Only the key is removed; the certificate stays.
    std::filesystem::remove(Dir.Path + "/SSLKey");
    TServerProbe server;
    const TReservedPort tlsPort;
    server.Server.SSLPort = tlsPort;
    server.Server.StartListen();
    EXPECT_TRUE(server.Server.IsListening());
    // Without its key, only the TLS listeners stay closed. The plain port still listens, and
    // BoundSSLPort gives 0.
    EXPECT_FALSE(server.Server.IsSSLListening());
    EXPECT_EQ(server.Server.BoundSSLPort(), 0);
    ASSERT_FALSE(server.Log.empty());
    // The log names the missing key's full path, and each TLS listener's Error names the key file.
    EXPECT_NE(server.Log[0].find(Dir.Path + "/SSLKey"), String::npos) << server.Log[0];
    for (const auto& l : server.Server.Listeners())
        if (l.Ssl) {
            EXPECT_FALSE(l.Listening);
            EXPECT_NE(l.Error.find("SSLKey"), String::npos);
        }

    // Nothing listens on the TLS port; the plain port serves.
    TClientProbe tls("127.0.0.1", server.Server.SSLPort, true);
    tls.Connect();
    ASSERT_TRUE(RunUntil([&] { return tls.ConnectCode >= 0; }));
    EXPECT_EQ(tls.ConnectCode, ECONNREFUSED);
    TClientProbe plain("127.0.0.1", server.Server.BoundPort());
    plain.Connect();
    ASSERT_TRUE(RunUntil([&] { return plain.ConnectCode == 0; }));
}

TEST_F(TlsSocketTest, CertificateFilesAreLookedUpOncePerProcess)
{
    // None there at the first context: empty paths, and a file made later is not picked up.
    auto first = TSSLContextFactory::CreateSSLContext();
    // The directory is still empty when the first context is made, so the lookup caches empty
    // paths and the load error names the missing certificate.
    EXPECT_TRUE(TSSLSettings::CertFilesResolved());
    EXPECT_EQ(TSSLSettings::CertFile(), "");
    EXPECT_EQ(TSSLSettings::PrivKeyFile(), "");
    EXPECT_EQ(TSSLSettings::CAFile(), "");
    EXPECT_FALSE(first->CertificateLoaded());
    EXPECT_NE(first->LoadError().find("SSLCert"), String::npos);
    if (!MakeCertificate(Dir.Path))
        GTEST_SKIP() << "the openssl command could not make a certificate";
    // The certificate made afterwards is not seen while the empty result stays cached.
    EXPECT_FALSE(TSSLContextFactory::CreateSSLContext()->CertificateLoaded());
    TSSLSettings::ResetResolvedCertFiles();
    // Clearing the cache makes the next context find the new files and load them.
    EXPECT_TRUE(TSSLContextFactory::CreateSSLContext()->CertificateLoaded());
}

// ---- Datagram sockets ---------------------------------------------------------------------------------------

TEST_F(SocketTest, DatagramsTravelBetweenUDPSockets)
{
    TUDPSocket receiver;
    receiver.Addr = "127.0.0.1";
    // Port 0 binds any free port; GetBoundPort reads it back after Listen.
    receiver.Port = "0";
    std::vector<std::pair<String, String>> got;
    receiver.OnDataAvailable = [&](TBaseSocket&, int) {
        char buf[2048];
        String from;
        uint16_t port = 0;
        // Each datagram is recorded with its sender's address until ReceiveFrom gives nothing.
        for (int n; (n = receiver.ReceiveFrom(buf, sizeof(buf), from, port)) > 0;)
            got.emplace_back(String(buf, static_cast<size_t>(n)), from);
    };
    std::vector<TSocketState> states;
    receiver.OnChangeState = [&](TBaseSocket&, TSocketState, TSocketState s) { states.push_back(s); };
    receiver.Listen();
    EXPECT_EQ(receiver.State(), wsListening);
    ASSERT_GT(receiver.GetBoundPort(), 0);

    TUDPSocket sender;
    sender.Addr = "127.0.0.1";
    sender.Port = std::to_string(receiver.GetBoundPort());
    sender.LocalAddr = "127.0.0.1";
    int connected = -1;
    sender.OnSessionConnected = [&](TBaseSocket&, int code) { connected = code; };
    sender.Connect();
    // A datagram Connect is in the connected state at once, while OnSessionConnected comes through
    // the loop.
    EXPECT_EQ(sender.State(), wsConnected);
    ASSERT_TRUE(RunUntil([&] { return connected == 0; }));
    EXPECT_EQ(sender.Send("one", 3), 3);
    EXPECT_EQ(sender.SendStr("two"), 3);
    // SendTo gives back the four bytes sent. The sender has no data handler, so only the two
    // datagrams to the receiver are recorded.
    EXPECT_EQ(receiver.SendTo("127.0.0.1", sender.GetBoundPort(), "back", 4), 4);
    ASSERT_TRUE(RunUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], std::make_pair(String("one"), String("127.0.0.1")));
    EXPECT_EQ(got[1].first, "two");
    ASSERT_FALSE(states.empty());
    // The last state change the receiver reports is listening.
    EXPECT_EQ(states.back(), wsListening);
    // A listening datagram socket has no destination of its own.
    EXPECT_EQ(receiver.Send("x", 1), -1);
}

TEST_F(SocketTest, UDPSocketsAskForLargeBuffersWhenTheyOpen)
{
    TUDPSocket udp;
    udp.Addr = "127.0.0.1";
    udp.Port = "0";
    udp.Listen();
    // A plain udp socket pointed at port 9 gives the default buffer sizes to compare with.
    TBaseSocket plain; // the same kind of socket without the tuning
    plain.Proto = "udp";
    plain.Addr = "127.0.0.1";
    plain.Port = "9";
    plain.Connect();
    const int before = plain.GetSocketRcvBufSize();
    // Waits until the tuned socket's receive buffer is larger than the plain socket's, then
    // requires a larger send buffer too.
    ASSERT_TRUE(RunUntil([&] { return udp.GetSocketRcvBufSize() > before; }));
    EXPECT_GT(udp.GetSocketSndBufSize(), plain.GetSocketSndBufSize());
}

TEST_F(SocketTest, LocalIPv4ListHoldsDottedAddresses)
{
    const TStringArray list = GetLocalIPList();
    ASSERT_FALSE(list.empty());
    for (const auto& a : list) {
        in_addr parsed{};
        // Every entry must parse as a dotted IPv4 address.
        EXPECT_EQ(::inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
    }
    const bool onlyLoopback =
        std::all_of(list.begin(), list.end(), [](const String& a) { return a.rfind("127.", 0) == 0; });
    const bool anyLoopback =
        std::any_of(list.begin(), list.end(), [](const String& a) { return a.rfind("127.", 0) == 0; });
    // The list is either all loopback addresses or holds none of them.
    EXPECT_TRUE(onlyLoopback || !anyLoopback);
}

} // namespace
