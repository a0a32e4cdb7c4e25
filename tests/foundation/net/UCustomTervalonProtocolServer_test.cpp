// The protocol server base end to end over loopback: a tiny derived server on its own message-loop thread,
// driven by raw frame clients.
#include "UCustomTervalonProtocolServer.h"

#include "AdminTestSupport.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// Echoes what it is sent: registered commands through their classes, unknown names as a raw frame.
class TEchoConnection : public TCustomTervalonProtocolServerClientConnection {
public:
    using TCustomTervalonProtocolServerClientConnection::TCustomTervalonProtocolServerClientConnection;

    void ProcessCommCommand(TCommCommand& Command) override
    {
        if (auto* get = dynamic_cast<TCommCommandTSTGetStatus*>(&Command)) {
            TCommCommandTSTStatus status;
            status.Text = get->Text;
            status.Count = get->Count;
            SendCommCommand(status);
        } else if (dynamic_cast<TCommCommandTSTPing*>(&Command)) {
            SendCommCommand<TCommCommandTSTPong>();
        } else if (dynamic_cast<TCommCommandTSTRaise*>(&Command)) {
            throw std::runtime_error("refused");
        }
    }
    void ProcessCommand(const String& Command, TCommParams& Params) override
    {
        TCommParams reply;
        reply.CreateStringParam("Name", Command);
        reply.CreateIntegerParam("Count", Params.Count());
        reply.CreateIntegerParam("Value", Params.ReadIntegerParam("Value", true, -1));
        SendCommand("RAW_REPLY", &reply);
    }
    // Frames named "SKIP..." are not taken.
    bool AcceptsFrame(const String& Command) const override { return Command.rfind("SKIP", 0) != 0; }
};

class TEchoServer : public TCustomTervalonProtocolServer {
public:
    TEchoServer() { SetClientConnectionClass<TEchoConnection>(); }
};

TBytes GetStatusFrame(const String& text, const String& name = "TCommCommandTSTGetStatus")
{
    TCommParams params;
    params.CreateStringParam("Text", text);
    params.CreateIntegerParam("Count", 1);
    return TRawFrameClient::Frame(name, &params);
}

TBytes Join(std::initializer_list<TBytes> parts)
{
    TBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ProtocolServerTest : public ::testing::Test {
protected:
    // The reply's Text, or why there is none.
    static String StatusText(TRawFrameClient& client)
    {
        String name;
        TCommParams params;
        if (!client.ReadFrame(name, params)) return client.Closed() ? "<closed>" : "<time-out>";
        if (name != "TCommCommandTSTStatus") return "<" + name + ">";
        return params.ReadStringParam("Text", true, "<no Text>");
    }
    int ConnectionCount() { return Hosted->ConnectionCount(); }
    bool WaitConnections(int n)
    {
        return Hosted->WaitFor([n](TEchoServer& s) { return s.GetConnectionCount() == n; });
    }

    TAdminTestEnvironment Environment;
    std::unique_ptr<THostedServer<TEchoServer>> Hosted = std::make_unique<THostedServer<TEchoServer>>();
};

} // namespace

// ---- Dispatch

TEST_F(ProtocolServerTest, RegisteredNamesReachTheDispatcherInAnyLetterCase)
{
    TRawFrameClient client(Hosted->Port);
    for (const char* name : {"TCommCommandTSTGetStatus", "tcommcommandtstgetstatus", "TCOMMCOMMANDTSTGETSTATUS"}) {
        client.Send(GetStatusFrame(name, name));
        EXPECT_EQ(StatusText(client), name);
    }
}

TEST_F(ProtocolServerTest, UnknownNamesReachProcessCommandWithTheirParameters)
{
    TRawFrameClient client(Hosted->Port);
    TCommParams params;
    params.CreateIntegerParam("Value", 7);
    client.SendFrame("NOT_REGISTERED", &params);
    client.SendFrame("EMPTY_ONE");
    const struct {
        const char* Name;
        int Count;
        int Value;
    } expected[] = {{"NOT_REGISTERED", 1, 7}, {"EMPTY_ONE", 0, -1}};
    for (const auto& e : expected) {
        String name;
        TCommParams reply;
        ASSERT_TRUE(client.ReadFrame(name, reply));
        EXPECT_EQ(name, "RAW_REPLY");
        EXPECT_EQ(reply.ReadStringParam("Name"), e.Name);
        EXPECT_EQ(reply.ReadIntegerParam("Count"), e.Count);
        EXPECT_EQ(reply.ReadIntegerParam("Value"), e.Value);
    }
}

// A frame the connection does not take is not dispatched, but its parameters are decoded and checked all the
// same: a parameter part that is not a container closes the connection whatever the frame's name.
TEST_F(ProtocolServerTest, EveryFramesParametersAreCheckedWhetherOrNotTheConnectionTakesIt)
{
    TCommParams sent;
    sent.CreateStringParam("Text", "sent");
    sent.CreateIntegerParam("Count", 1);
    std::vector<TUndecodableBlock> blocks = {{"a readable parameter part", sent.Serialize()}, {"no parameter part", {}}};
    const size_t readable = blocks.size();
    for (TUndecodableBlock& b : UndecodableBlocks()) blocks.push_back(std::move(b));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const TUndecodableBlock& b = blocks[i];
        for (const bool taken : {true, false}) {
            SCOPED_TRACE(String(b.What) + (taken ? ", taken" : ", not taken"));
            TRawFrameClient client(Hosted->Port);
            client.Send(Join({TRawFrameClient::FrameWithBlock(taken ? "TCommCommandTSTGetStatus" : "SKIP_STATUS", b.Block),
                              GetStatusFrame("after")}));
            if (i >= readable) {
                EXPECT_EQ(StatusText(client), "<closed>");
                continue;
            }
            if (taken) {
                EXPECT_EQ(StatusText(client), b.Block.empty() ? "" : "sent");
            }
            EXPECT_EQ(StatusText(client), "after");
        }
    }
}

TEST_F(ProtocolServerTest, FramesInOneReadAreAllHandledInOrder)
{
    TRawFrameClient client(Hosted->Port);
    client.Send(Join({GetStatusFrame("one"), GetStatusFrame("two"), GetStatusFrame("three")}));
    EXPECT_EQ(StatusText(client), "one");
    EXPECT_EQ(StatusText(client), "two");
    EXPECT_EQ(StatusText(client), "three");
}

TEST_F(ProtocolServerTest, AFrameSplitAcrossReadsIsHandledWhenItsLastByteArrives)
{
    TRawFrameClient client(Hosted->Port);
    ASSERT_TRUE(WaitConnections(1));
    const TBytes frame = GetStatusFrame("split");
    for (size_t cut : {size_t(5), size_t(12), frame.size() - 1}) {
        client.Send(TBytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut)));
        // The partial frame waits in the buffer, unanswered.
        ASSERT_TRUE(Hosted->WaitFor([cut](TEchoServer& s) {
            return s.GetConnection(0)->ReceiveBuffer().GetSize() == static_cast<int32_t>(cut);
        }));
        client.Send(TBytes(frame.begin() + static_cast<ptrdiff_t>(cut), frame.end()));
        EXPECT_EQ(StatusText(client), "split");
        EXPECT_EQ(Hosted->Get([](TEchoServer& s) { return s.GetConnection(0)->ReceiveBuffer().GetSize(); }), 0);
    }
}

TEST_F(ProtocolServerTest, AHandlerThatRaisesDoesNotStopTheFramesBehindIt)
{
    TRawFrameClient client(Hosted->Port);
    client.Send(Join({TRawFrameClient::Frame("TCommCommandTSTRaise"), GetStatusFrame("after")}));
    EXPECT_EQ(StatusText(client), "after");
}

TEST_F(ProtocolServerTest, SendingAClassSendsAnEmptyParameterPart)
{
    TRawFrameClient client(Hosted->Port);
    client.SendFrame("TCommCommandTSTPing");
    String name;
    ASSERT_TRUE(client.ReadFrame(name));
    EXPECT_EQ(name, "TCommCommandTSTPong");
    const String expectedName = "TCommCommandTSTPong";
    ASSERT_EQ(client.LastFrame.size(), 14 + expectedName.size());
    EXPECT_EQ(ToHex(TBytes(client.LastFrame.end() - 4, client.LastFrame.end())), "00 00 00 00");
}

// ---- Bad input closes only the connection that sent it

TEST_F(ProtocolServerTest, AFrameThatDoesNotDecodeClosesOnlyItsConnection)
{
    TBytes wrongMagic = GetStatusFrame("x");
    wrongMagic[0] ^= 0xFF;
    TBytes wrongVersion = GetStatusFrame("x");
    wrongVersion[8] = 2;
    // A parameter part that is not a container: its form version byte is wrong.
    TBytes badParams = GetStatusFrame("x");
    badParams[14 + String("TCommCommandTSTGetStatus").size()] = 0x77;
    const struct {
        const char* Case;
        TBytes Bad;
    } cases[] = {{"wrong magic", wrongMagic}, {"wrong version", wrongVersion}, {"bad parameters", badParams}};

    TRawFrameClient good(Hosted->Port);
    ASSERT_TRUE(WaitConnections(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TRawFrameClient bad(Hosted->Port);
        ASSERT_TRUE(WaitConnections(2));
        // What follows the bad frame in the buffer is dropped with it.
        bad.Send(Join({c.Bad, GetStatusFrame("behind")}));
        String name;
        EXPECT_FALSE(bad.ReadFrame(name));
        EXPECT_TRUE(bad.Closed());
        ASSERT_TRUE(WaitConnections(1));
        good.Send(GetStatusFrame("still served"));
        EXPECT_EQ(StatusText(good), "still served");
    }
}

TEST_F(ProtocolServerTest, AnOverlongFrameClosesItsConnectionBeforeItsBytesArrive)
{
    auto be32 = [](uint32_t v) { return TBytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
    const TBytes magic = Hex("D1 51 F0 27");
    // Only the head of each frame is sent; the server must not wait for the rest.
    const TBytes longFrame = Join({magic, be32(MaxAdminFrameLength + 1)});
    const TBytes longBlock = Join({magic, be32(20), Hex("01 02"), TBytes{'A', 'B'}, be32(MaxAdminFrameLength + 1)});
    for (const TBytes& head : {longFrame, longBlock}) {
        TRawFrameClient client(Hosted->Port);
        client.Send(head);
        EXPECT_TRUE(client.WaitClosed());
    }
    ASSERT_TRUE(WaitConnections(0));

    // At the bound itself the frame is awaited.
    TRawFrameClient client(Hosted->Port);
    client.Send(Join({magic, be32(MaxAdminFrameLength)}));
    EXPECT_TRUE(Hosted->WaitFor([](TEchoServer& s) {
        return s.GetConnectionCount() == 1 && s.GetConnection(0)->ReceiveBuffer().GetSize() == 8;
    }));
}

// ---- Accepting, connecting, disconnecting

TEST_F(ProtocolServerTest, ARefusedSocketIsClosedWithoutAConnection)
{
    int connects = 0;
    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.OnAcceptConnection = [](TCustomTervalonProtocolServer&, TCustomTervalonProtocolServerClientSocket&,
                                  bool& accept) { accept = false; };
        s.OnClientConnect = [&](TCustomTervalonProtocolServer&, TCustomTervalonProtocolServerClientConnection&) {
            ++connects;
        };
    });
    TRawFrameClient client(Hosted->Port);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(ConnectionCount(), 0);
    Hosted->Run([&] { EXPECT_EQ(connects, 0); });
}

TEST_F(ProtocolServerTest, ConnectAndDisconnectEventsBracketTheConnection)
{
    std::vector<String> events;
    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.OnClientConnect = [&](TCustomTervalonProtocolServer& sender, TCustomTervalonProtocolServerClientConnection& c) {
            events.push_back("connect " + std::to_string(sender.GetConnectionCount()) +
                             (c.IsConnected() ? " connected" : " not connected"));
        };
        s.OnClientDisconnect = [&](TCustomTervalonProtocolServer& sender, TCustomTervalonProtocolServerClientConnection&) {
            // The connection is still in the list while its disconnect is reported.
            events.push_back("disconnect " + std::to_string(sender.GetConnectionCount()));
        };
    });
    {
        TRawFrameClient client(Hosted->Port);
        client.Send(GetStatusFrame("hello"));
        EXPECT_EQ(StatusText(client), "hello");
    }
    ASSERT_TRUE(WaitConnections(0));
    Hosted->Run([&] { EXPECT_EQ(events, (std::vector<String>{"connect 1 connected", "disconnect 1"})); });
}

TEST_F(ProtocolServerTest, SwitchingOffClosesTheListenersAndKeepsTheClients)
{
    TRawFrameClient kept(Hosted->Port);
    ASSERT_TRUE(WaitConnections(1));
    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.Port = Hosted->Port;
        s.SetActive(false);
        EXPECT_FALSE(s.Active());
        EXPECT_FALSE(s.SocketServer().IsListening());
    });
    EXPECT_THROW(TRawFrameClient refused(Hosted->Port), std::runtime_error);
    kept.Send(GetStatusFrame("kept"));
    EXPECT_EQ(StatusText(kept), "kept");

    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.SetActive(true);
        s.SetActive(true); // already on: nothing is reopened
        EXPECT_TRUE(s.Active());
        EXPECT_TRUE(s.SocketServer().IsListening());
        EXPECT_EQ(s.SocketServer().BoundPort(), Hosted->Port);
    });
    TRawFrameClient again(Hosted->Port);
    again.Send(GetStatusFrame("again"));
    EXPECT_EQ(StatusText(again), "again");
}

TEST_F(ProtocolServerTest, APortHeldElsewhereRaisesNothingAndLeavesTheServerOn)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.SetActive(false);
        s.Port = port;
        EXPECT_NO_THROW(s.SetActive(true));
        EXPECT_TRUE(s.Active());
        EXPECT_FALSE(s.SocketServer().IsListening());
    });
    ::close(holder);
}

// ---- Walking the connections from another thread

TEST_F(ProtocolServerTest, OtherThreadsWalkAndSendUnderTheConnectionLock)
{
    TRawFrameClient a(Hosted->Port), b(Hosted->Port);
    ASSERT_TRUE(WaitConnections(2));
    auto* server = &Hosted->Server();
    {
        TConnectionsLock lock(*server);
        for (int i = 0; i < server->GetConnectionCount(); ++i) server->GetConnection(i)->SendCommCommand<TCommCommandTSTPing>();
        EXPECT_EQ(server->GetConnection(2), nullptr);
        EXPECT_EQ(server->GetConnection(-1), nullptr);
    }
    for (TRawFrameClient* client : {&a, &b}) {
        String name;
        ASSERT_TRUE(client->ReadFrame(name));
        EXPECT_EQ(name, "TCommCommandTSTPing");
    }
}

TEST(ProtocolConnection, RefusesToBeMadeWithoutASocket)
{
    try {
        TCustomTervalonProtocolServerClientConnection connection(nullptr);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Client socket not provided");
    }
}
