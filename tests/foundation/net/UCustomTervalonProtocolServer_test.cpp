// The protocol server base end to end over loopback: a tiny derived server on its own message-loop thread,
// driven by raw frame clients.
#include "UCustomTervalonProtocolServer.h"
#include "UWholeSave.h"

#include "AdminTestSupport.h"
#include "AdmissionFloodTestSupport.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace fc;
using namespace fc::test;

namespace {

// Its list could not be saved, and its own code answers true all the same.
class TCommCommandTSTLostList : public TCommCommand {
public:
    bool SaveParams(TCommParams& params) override
    {
        params.CreateStringParam("Text", "kept");
        TWholeSave::ReportLoss("List");
        return true;
    }
    FC_CLASS(TCommCommandTSTLostList, TCommCommand)
};

// Echoes what it is sent: registered commands through their classes, unknown names as a raw frame; before the
// echo of a frame named "LOST_LIST" it tries to send a command whose list was left out.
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
        if (Command == "LOST_LIST") {
            TCommCommandTSTLostList lost;
            LostListSent = SendCommCommand(lost);
        }
        TCommParams reply;
        reply.CreateStringParam("Name", Command);
        reply.CreateIntegerParam("Count", Params.Count());
        reply.CreateIntegerParam("Value", Params.ReadIntegerParam("Value", true, -1));
        SendCommand("RAW_REPLY", &reply);
    }
    // Frames named "SKIP..." are not taken.
    bool AcceptsFrame(const String& Command) const override { return Command.rfind("SKIP", 0) != 0; }
    bool LostListSent = true;
};

// Keeps the lines it logs; read them on its thread.
class TEchoServer : public TCustomTervalonProtocolServer {
public:
    TEchoServer()
    {
        SetClientConnectionClass<TEchoConnection>();
        OnLog = [this](const String& line) { Lines.push_back(line); };
    }
    std::vector<String> Lines;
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

// A command whose save left its list out is not sent at all, which the server logs: the other side would
// take a frame without the list for one whose list is empty.
TEST_F(ProtocolServerTest, ACommandWhoseSaveLeftItsListOutIsNotSentAndTheServerLogsIt)
{
    TRawFrameClient client(Hosted->Port);
    client.SendFrame("LOST_LIST");
    String name;
    ASSERT_TRUE(client.ReadFrame(name));
    EXPECT_EQ(name, "RAW_REPLY");
    EXPECT_FALSE(Hosted->Get([](TEchoServer& s) { return static_cast<TEchoConnection*>(s.GetConnection(0))->LostListSent; }));
    EXPECT_EQ(Hosted->Get([](TEchoServer& s) { return s.Lines; }),
              std::vector<String>{"Administration connection from 127.0.0.1: TCommCommandTSTLostList not sent: its save "
                                  "left out List"});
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
    // On a port held for the test, so that nothing takes it while the listener is off.
    const TReservedPort port;
    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.SetActive(false);
        s.Port = port;
        s.SetActive(true);
    });
    TRawFrameClient kept(port);
    ASSERT_TRUE(WaitConnections(1));
    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.SetActive(false);
        EXPECT_FALSE(s.Active());
        EXPECT_FALSE(s.SocketServer().IsListening());
    });
    EXPECT_THROW(TRawFrameClient refused(port), std::runtime_error);
    kept.Send(GetStatusFrame("kept"));
    EXPECT_EQ(StatusText(kept), "kept");

    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.SetActive(true);
        s.SetActive(true); // already on: nothing is reopened
        EXPECT_TRUE(s.Active());
        EXPECT_TRUE(s.SocketServer().IsListening());
        EXPECT_EQ(s.SocketServer().BoundPort(), port.Port());
    });
    TRawFrameClient again(port);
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

// ---- Before a login: small frames, few connections

namespace {

// An echo connection that awaits its login until it is sent a frame named "OPEN".
class TGatedConnection : public TEchoConnection {
public:
    using TEchoConnection::TEchoConnection;
    bool AwaitingLogin() const override { return !Opened; }
    void ProcessCommand(const String& Command, TCommParams& Params) override
    {
        if (Command == "OPEN") Opened = true;
        TEchoConnection::ProcessCommand(Command, Params);
    }
    bool Opened = false;
};

// Keeps the lines it logs; read them on its thread.
class TGatedServer : public TCustomTervalonProtocolServer {
public:
    TGatedServer()
    {
        SetClientConnectionClass<TGatedConnection>();
        OnLog = [this](const String& line) { Lines.push_back(line); };
    }
    std::vector<String> Lines;
};

TBytes BE32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Heads of frames of Size bytes, claimed by the length field or by a two-letter name's parameter part.
TBytes ClaimByLength(uint32_t size)
{
    return Join({Hex("D1 51 F0 27"), BE32(size - AdminFrameHeadLength)});
}
TBytes ClaimByBlock(uint32_t size)
{
    return Join({Hex("D1 51 F0 27"), BE32(20), Hex("01 02"), TBytes{'N', 'M'}, BE32(size - 16)});
}

// A whole frame of an unknown name that takes exactly Size bytes: its one parameter is padded to fit.
TBytes FrameOfSize(size_t size, const String& name = "BIG")
{
    size_t pad = 0;
    for (;;) {
        TCommParams params;
        params.CreateBytesParam("Pad", TBytes(pad, 0x5A));
        const TBytes frame = TRawFrameClient::Frame(name, &params);
        if (frame.size() == size) return frame;
        if (frame.size() > size + pad) throw std::logic_error("no frame that small");
        pad = pad + size - frame.size();
    }
}

class LoginBoundTest : public ::testing::Test {
protected:
    bool WaitConnections(int n)
    {
        return Hosted.WaitFor([n](TGatedServer& s) { return s.GetConnectionCount() == n; });
    }
    // Logs in: the connection takes the full bound from then on.
    static void Open(TRawFrameClient& client)
    {
        client.SendFrame("OPEN");
        String name;
        ASSERT_TRUE(client.ReadFrame(name));
        ASSERT_EQ(name, "RAW_REPLY");
    }
    static String Echo(TRawFrameClient& client, const TBytes& frame)
    {
        client.Send(frame);
        String name;
        TCommParams params;
        if (!client.ReadFrame(name, params)) return client.Closed() ? "<closed>" : "<time-out>";
        return params.ReadStringParam("Name", true, "<no Name>");
    }
    std::vector<String> Lines()
    {
        return Hosted.Get([](TGatedServer& s) { return s.Lines; });
    }

    TAdminTestEnvironment Environment;
    THostedServer<TGatedServer> Hosted;
};

} // namespace

// A head that claims more than the bound drops the connection before anything more is read, whether the
// length field or the parameter part claims it; at the bound the frame is awaited. Bytes that do not begin a
// frame are refused as such, whatever they would claim.
TEST_F(LoginBoundTest, AHeadClaimingMoreThanTheBoundClosesAtOnceBeforeAndAfterTheLogin)
{
    const uint32_t before = MaxAdminFrameSizeBeforeLogin, after = AdminFrameHeadLength + MaxAdminFrameLength;
    const struct {
        const char* Case;
        bool LoggedIn;
        TBytes Head;
        String Line; // empty: the frame is awaited
    } cases[] = {
        {"at the bound, before the login", false, ClaimByLength(before), ""},
        {"past it by the length", false, ClaimByLength(before + 1), "frame of 65537 bytes, over the bound of 65536 before login"},
        {"past it by the parameters", false, ClaimByBlock(before + 1), "frame of 65537 bytes, over the bound of 65536 before login"},
        {"past it after the login", true, ClaimByLength(before + 1), ""},
        {"past it by the parameters after the login", true, ClaimByBlock(before + 1), ""},
        {"at the full bound after the login", true, ClaimByLength(after), ""},
        {"past the full bound", true, ClaimByBlock(after + 1), "frame of 10485769 bytes, over the bound of 10485768"},
        {"not a frame's head", false, Join({Hex("D1 51 F0 28"), BE32(1u << 30), Hex("01 02")}), "not a command frame"},
        {"a head of another version", false, Join({Hex("D1 51 F0 27"), BE32(1u << 30), Hex("02 02")}),
         "frame of 1073741832 bytes, over the bound of 65536 before login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TRawFrameClient client(Hosted.Port);
        ASSERT_TRUE(WaitConnections(1));
        if (c.LoggedIn) Open(client);
        const size_t lines = Lines().size();
        client.Send(c.Head);
        if (c.Line.empty()) {
            EXPECT_TRUE(Hosted.WaitFor([&](TGatedServer& s) {
                return s.GetConnection(0)->ReceiveBuffer().GetSize() == static_cast<int32_t>(c.Head.size());
            }));
            EXPECT_EQ(Lines().size(), lines);
        } else {
            EXPECT_TRUE(client.WaitClosed());
            ASSERT_TRUE(WaitConnections(0));
            const std::vector<String> logged = Lines();
            ASSERT_EQ(logged.size(), lines + 1);
            EXPECT_EQ(logged.back(), "Administration connection from 127.0.0.1 closed: " + c.Line);
        }
    }
}

// A frame awaited before the login holds little more than has come of it, not its bound: the places of connections
// stalled mid-way cost little.
TEST_F(LoginBoundTest, AFrameAwaitedBeforeTheLoginHoldsLittleMoreThanCame)
{
    const TBytes frame = FrameOfSize(MaxAdminFrameSizeBeforeLogin);
    for (const size_t sent : {size_t{3}, size_t{8}, size_t{5000}, size_t{60000}}) {
        SCOPED_TRACE(sent);
        {
            TRawFrameClient client(Hosted.Port);
            ASSERT_TRUE(WaitConnections(1));
            client.Send(TBytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(sent)));
            EXPECT_TRUE(Hosted.WaitFor([&](TGatedServer& s) {
                return s.GetConnection(0)->ReceiveBuffer().GetSize() == static_cast<int32_t>(sent);
            }));
            EXPECT_LE(Hosted.Get([](TGatedServer& s) { return s.GetConnection(0)->ReceiveBuffer().GetCapacity(); }),
                      static_cast<int32_t>(sent + WaitingReceiveBlock));
        }
        ASSERT_TRUE(WaitConnections(0));
    }
}

// Frames at the bound, sent together, are all taken while the buffer never holds more than one of them; a
// login in the same send lets a larger frame behind it through.
TEST_F(LoginBoundTest, FramesAtTheBoundAreTakenAndTheLoginRaisesTheBoundForTheFramesBehindIt)
{
    TRawFrameClient client(Hosted.Port);
    ASSERT_TRUE(WaitConnections(1));
    const TBytes atBound = FrameOfSize(MaxAdminFrameSizeBeforeLogin);
    client.Send(Join({atBound, atBound, FrameOfSize(100, "SMALL")}));
    for (const char* name : {"BIG", "BIG", "SMALL"}) {
        String got;
        TCommParams params;
        ASSERT_TRUE(client.ReadFrame(got, params)) << name;
        EXPECT_EQ(params.ReadStringParam("Name"), name);
    }
    EXPECT_LE(Hosted.Get([](TGatedServer& s) { return s.GetConnection(0)->ReceiveBuffer().GetCapacity(); }),
              static_cast<int32_t>(MaxAdminFrameSizeBeforeLogin));

    client.Send(Join({TRawFrameClient::Frame("OPEN"), FrameOfSize(1u << 20, "LARGE")}));
    for (const char* name : {"OPEN", "LARGE"}) {
        String got;
        TCommParams params;
        ASSERT_TRUE(client.ReadFrame(got, params)) << name;
        EXPECT_EQ(params.ReadStringParam("Name"), name);
    }
}

// Past the bound the oldest connection still waiting for its login goes, so a newcomer always gets in;
// connections that have logged in do not count, and a bound of 0 means none.
TEST_F(LoginBoundTest, PastTheBoundOfConnectionsAwaitingTheirLoginTheOldestOfThemIsClosed)
{
    Hosted.Run([&] { Hosted.Server().SetMaxConnectionsAwaitingLogin(3); });
    std::vector<std::unique_ptr<TRawFrameClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TRawFrameClient>(Hosted.Port));
        ASSERT_TRUE(WaitConnections(i + 1));
        if (i == 1) Open(*clients.back());
    }
    // Waiting: 0, 2 and 3; 1 has logged in. A fifth drops 0.
    clients.push_back(std::make_unique<TRawFrameClient>(Hosted.Port));
    EXPECT_TRUE(clients[0]->WaitClosed());
    ASSERT_TRUE(WaitConnections(4));
    for (size_t i = 1; i < clients.size(); ++i)
        EXPECT_EQ(Echo(*clients[i], FrameOfSize(100, "STILL" + std::to_string(i))), "STILL" + std::to_string(i));
    EXPECT_EQ(Lines(), std::vector<String>{"Administration connection from 127.0.0.1 closed: 3 connections wait for "
                                           "their login, 3 of them from its address, this its oldest"});

    Hosted.Run([&] { Hosted.Server().SetMaxConnectionsAwaitingLogin(0); });
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TRawFrameClient>(Hosted.Port));
        ASSERT_TRUE(WaitConnections(5 + i));
    }
    for (size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(Echo(*clients[i], FrameOfSize(100, "X")), "X") << i;
}

// The address holding the most waiting connections loses its oldest: connections flooding in from one
// address close their own, never the one of another address that has waited longer.
TEST_F(LoginBoundTest, PastTheBoundTheAddressHoldingTheMostLosesItsOldest)
{
    Hosted.Run([&] { Hosted.Server().SetMaxConnectionsAwaitingLogin(3); });
    std::vector<std::unique_ptr<TRawFrameClient>> clients;
    clients.push_back(std::make_unique<TRawFrameClient>(Hosted.Port, "127.0.0.2"));
    ASSERT_TRUE(WaitConnections(1));
    // Then 1 to 5 from 127.0.0.1: the third of them on closes the oldest of theirs.
    for (int i = 1; i <= 5; ++i) {
        clients.push_back(std::make_unique<TRawFrameClient>(Hosted.Port));
        if (i >= 3)
            ASSERT_TRUE(clients[i - 2]->WaitClosed()) << i - 2;
        else
            ASSERT_TRUE(WaitConnections(i + 1));
    }
    for (size_t i : {0, 4, 5}) EXPECT_EQ(Echo(*clients[i], FrameOfSize(100, "STILL")), "STILL") << i;
    const std::vector<String> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Administration connection from 127.0.0.1 closed: 3 connections wait for their login, 2 of "
                        "them from its address, this its oldest");
    // The closes the first line's second held back are told once it is over, though no other close comes.
    const String marker = "connections wait for their login";
    EXPECT_TRUE(Hosted.WaitFor([&](TGatedServer& s) { return ToldLines(s.Lines, marker, "closed").Count == 3u; }));
    EXPECT_LE(ToldLines(Lines(), marker, "closed").Lines, 3);
}

// Several threads flood the port from two addresses past the bound while others connect from a third, send bad
// frames and hang up, so victims are chosen among connections dropping for their own frames, and another
// thread walks the connections sending pings throughout. Each victim is closed without a line of its own,
// the closes are told in a line a second with their count, a waiting client of a fourth address keeps its
// place, and a logged-in one is still served.
TEST_F(LoginBoundTest, AFloodPastTheBoundWhileOthersSendBadFramesClosesTheFloodsOwnAndTellsItOnceASecond)
{
    constexpr int32_t Bound = 8;
    constexpr int MostWalks = 500;
    Hosted.Run([&] { Hosted.Server().SetMaxConnectionsAwaitingLogin(Bound); });
    TRawFrameClient keeper(Hosted.Port);
    Open(keeper);
    TRawFrameClient bystander(Hosted.Port, "127.0.0.4");
    ASSERT_TRUE(WaitConnections(2));

    TBytes wrongMagic = FrameOfSize(100, "BAD");
    wrongMagic[0] ^= 0xFF;
    const TBytes whole = FrameOfSize(100, "CUT");
    TAdmissionFloodSetup setup;
    setup.Port = Hosted.Port;
    setup.FloodFrom = {"127.0.0.2", "127.0.0.3"};
    setup.Hello = FrameOfSize(100, "HELLO");
    setup.Closers = {wrongMagic, ClaimByLength(MaxAdminFrameSizeBeforeLogin + 1),
                     TRawFrameClient::FrameWithBlock("BAD", UndecodableBlocks()[0].Block)};
    setup.HangUps = {TBytes(whole.begin(), whole.begin() + 40), wrongMagic};
    TAdmissionFlood flood(setup);
    const auto start = std::chrono::steady_clock::now();
    flood.Run([&](const std::atomic<bool>& done) {
        TGatedServer& server = Hosted.Server();
        for (int walk = 0; walk < MostWalks && !done; ++walk) {
            TConnectionsLock lock(server);
            for (int i = 0; i < server.GetConnectionCount(); ++i) server.GetConnection(i)->SendCommCommand<TCommCommandTSTPing>();
        }
    });
    EXPECT_EQ(flood.Unserved(), 0);

    // Once the bad connections and the victims are gone, at most Bound wait, the bystander among them.
    ASSERT_TRUE(Hosted.WaitFor([](TGatedServer& s) {
        for (int i = 0; i < s.GetConnectionCount(); ++i) {
            const auto* c = s.GetConnection(i);
            if (c->Dropped() || (c->AwaitingLogin() && c->Socket()->GetPeerAddr() == "127.0.0.1")) return false;
        }
        return true;
    }));
    const auto [waiting, floodKept] = Hosted.Get([](TGatedServer& s) {
        int awaiting = 0, kept = 0;
        for (int i = 0; i < s.GetConnectionCount(); ++i) {
            const auto* c = s.GetConnection(i);
            awaiting += c->AwaitingLogin();
            const String from = c->Socket()->GetPeerAddr();
            kept += from == "127.0.0.2" || from == "127.0.0.3";
        }
        return std::pair(awaiting, kept);
    });
    EXPECT_LE(waiting, Bound);
    EXPECT_GE(floodKept, 1);
    // Every flood connection the server let go is closed at the client, the others are not.
    int floodClosed = 0;
    EXPECT_TRUE(flood.WaitFloodKept(floodKept, floodClosed)) << floodClosed << " closed, " << floodKept << " kept";

    // The pings come first, then the answers.
    const auto echo = [](TRawFrameClient& client, const String& name) {
        client.SendFrame(name);
        String got;
        TCommParams params;
        while (client.ReadFrame(got, params))
            if (got != "TCommCommandTSTPing") return params.ReadStringParam("Name", true, "<no Name>");
        return String(client.Closed() ? "<closed>" : "<time-out>");
    };
    EXPECT_EQ(echo(keeper, "STILL"), "STILL");
    EXPECT_EQ(echo(bystander, "OPEN"), "OPEN");

    // Read before the time is taken: the line of the closes held back may come at any moment now.
    const std::vector<String> lines = Lines();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const String& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("Administration connection from 127.0.0.", 0), 0u);
        // A victim's own drop says nothing: its close is told in the line a second.
        EXPECT_EQ(line.find("closed: connections wait for their login"), String::npos);
        EXPECT_EQ(line.find("127.0.0.4"), String::npos);
    }
    const TToldLines told = ToldLines(lines, "connections wait for their login", "closed");
    EXPECT_GE(told.Lines, 1);
    EXPECT_LE(told.Lines, 1 + static_cast<int>(seconds));
    // The closes not yet told wait for the next line.
    EXPECT_LE(told.Count, static_cast<uint32_t>(floodClosed + flood.BadCount()));
}

// An empty administration password is told when the server first learns of it and whenever it becomes empty
// again, with the port to set one on; a password kept or set is not.
TEST_F(ProtocolServerTest, AnEmptyPasswordIsToldOnceEachTimeItBecomesEmpty)
{
    const std::vector<String> told = Hosted->Get([](TEchoServer& s) {
        for (const char* password : {"", "", "secret", "other", "", ""}) s.NoteAdminPassword(password);
        s.NoteAdminPassword("kept");
        return s.Lines;
    });
    const String line = "The administration password is empty: administration logins are taken from loopback "
                        "addresses only (127.0.0.0/8, ::1). Set a password to administer from elsewhere: fc-admin "
                        "--port " + std::to_string(Hosted->Port) + " config set AdminPassword=...";
    EXPECT_EQ(told, std::vector<String>(2, line));
    // A server whose password was set from the start tells nothing.
    EXPECT_TRUE(Hosted->Get([](TEchoServer&) {
        TEchoServer other;
        other.NoteAdminPassword("secret");
        return other.Lines.empty();
    }));
}
