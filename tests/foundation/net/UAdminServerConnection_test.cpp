// Administration connections end to end over loopback: the login request, the login check with its
// delayed refusal, commands before the login, the keep-alive round, TLS; driven by the administration
// client and by raw frame clients.
#include "UAdminServerConnection.h"

#include "AdminTestSupport.h"
#include "ToldLinesTestSupport.h"
#include "UAdminClient.h"
#include "UFuncoes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

using namespace fc;
using namespace fc::test;

namespace {

constexpr int32_t TestAnswerDelayMs = 300;
using Clock = std::chrono::steady_clock;

class AdminConnectionTest : public ::testing::Test {
protected:
    AdminConnectionTest()
    {
        TAdminServerConnection::SetLoginAnswerDelay(TestAnswerDelayMs);
        TestAdminPassword() = "secret";
        Hosted = std::make_unique<THostedServer<TTestAdminServer>>();
    }
    ~AdminConnectionTest() override
    {
        Hosted.reset();
        TAdminServerConnection::SetLoginAnswerDelay(AdminLoginAnswerDelayMs);
        TestAdminPassword() = "secret";
    }

    std::unique_ptr<TAdminClient> Client()
    {
        auto client = std::make_unique<TAdminClient>(Deadline);
        client->Connect("127.0.0.1", Hosted->Port, false);
        return client;
    }
    bool WaitConnections(int n)
    {
        return Hosted->WaitFor([n](TTestAdminServer& s) { return s.GetConnectionCount() == n; });
    }
    TAdminServerConnection& Connection(int index)
    {
        return dynamic_cast<TAdminServerConnection&>(*Hosted->Server().GetConnection(index));
    }
    // The raw client's login answer: "True", "False", or why there is none.
    static String LoginAnswer(TRawFrameClient& client)
    {
        String name;
        TCommParams params;
        while (client.ReadFrame(name, params)) {
            if (name == "TCommCommandTSTLoginResponse") return params.ReadStringParam("OK", true, "<no OK>");
        }
        return client.Closed() ? "<closed>" : "<time-out>";
    }
    static TBytes LoginFrame(const String& cnonce, const String& auth, const String& version)
    {
        TCommParams params;
        params.CreateStringParam("Username", "admin");
        params.CreateStringParam("CNOnce", cnonce);
        params.CreateStringParam("Auth", auth);
        params.CreateStringParam("Version", version);
        return TRawFrameClient::Frame("TCommCommandTSTLogin", &params);
    }
    // Reads the raw client's login request; its nonce.
    static String ReadNonce(TRawFrameClient& client)
    {
        String name;
        TCommParams params;
        if (!client.ReadFrame(name, params) || name != "TCommCommandTSTLoginRequired") return {};
        return params.ReadStringParam("NOnce");
    }

    TAdminTestEnvironment Environment;
    std::unique_ptr<THostedServer<TTestAdminServer>> Hosted;
};

} // namespace

// ---- The login request

TEST_F(AdminConnectionTest, TheLoginRequestComesFirstWithANonceAndTheVersion)
{
    auto first = Client();
    auto second = Client();
    const std::regex nonce("^[0-9A-F]{32}$");
    for (auto* client : {first.get(), second.get()}) {
        EXPECT_EQ(client->LoginRequest().Command, "TCommCommandTSTLoginRequired");
        EXPECT_TRUE(std::regex_match(client->Nonce(), nonce)) << client->Nonce();
        EXPECT_EQ(client->Version(), GetProductVersionString());
        EXPECT_EQ(client->Family(), "TCommCommandTST");
    }
    EXPECT_NE(first->Nonce(), second->Nonce());
    ASSERT_TRUE(WaitConnections(2));
    Hosted->Run([&] {
        EXPECT_EQ(Connection(0).NOnce, first->Nonce());
        EXPECT_FALSE(Connection(0).LoggedIn);
        EXPECT_FALSE(Connection(0).LoginTimer->Enabled());
        EXPECT_EQ(Connection(0).LoginTimer->Interval(), TestAnswerDelayMs);
    });
}

// ---- The login check

TEST_F(AdminConnectionTest, ARightDigestIsAcceptedAtOnceAndAWrongOneAfterTheDelay)
{
    const struct {
        const char* Password;
        bool Accepted;
    } cases[] = {{"wrong", false}, {"secret", true}, {"", false}, {"Secret", false}, {"secret", true}};
    // One connection throughout: each attempt replaces the last one's result.
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Password);
        const auto start = Clock::now();
        EXPECT_EQ(client->Login(c.Password), c.Accepted);
        const auto elapsed = Clock::now() - start;
        if (c.Accepted) {
            EXPECT_LT(elapsed, std::chrono::milliseconds(TestAnswerDelayMs));
        } else {
            EXPECT_GE(elapsed, std::chrono::milliseconds(TestAnswerDelayMs));
        }
        Hosted->Run([&] { EXPECT_EQ(Connection(0).LoggedIn, c.Accepted); });
    }
}

TEST_F(AdminConnectionTest, TheDigestIsComparedExactly)
{
    TRawFrameClient client(Hosted->Port);
    const String nonce = ReadNonce(client);
    ASSERT_EQ(nonce.size(), 32u);
    const String cnonce = "FFEEDDCCBBAA99887766554433221100";
    String lower = AdminLoginDigest("secret", nonce, cnonce);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    client.Send(LoginFrame(cnonce, lower, GetProductVersionString()));
    EXPECT_EQ(LoginAnswer(client), "False");
    client.Send(LoginFrame(cnonce, AdminLoginDigest("secret", nonce, cnonce), GetProductVersionString()));
    EXPECT_EQ(LoginAnswer(client), "True");
}

TEST_F(AdminConnectionTest, AnEmptyPasswordIsDigestedAsEmpty)
{
    Hosted->Run([] { TestAdminPassword().clear(); });
    EXPECT_EQ(AdminLoginDigest("", "00112233445566778899AABBCCDDEEFF", "FFEEDDCCBBAA99887766554433221100"),
              "AE80ABCB6E87FCFBA595FFACF2974038");
    auto client = Client();
    EXPECT_TRUE(client->Login(""));
}

TEST_F(AdminConnectionTest, TheVersionMayDifferInCaseOnly)
{
    String lowerVersion = GetProductVersionString();
    for (auto& ch : lowerVersion) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    {
        TRawFrameClient client(Hosted->Port);
        const String nonce = ReadNonce(client);
        client.Send(LoginFrame("C", AdminLoginDigest("secret", nonce, "C"), lowerVersion));
        EXPECT_EQ(LoginAnswer(client), "True");
    }
    // Another version closes the connection without an answer, even with the right digest.
    TRawFrameClient client(Hosted->Port);
    const String nonce = ReadNonce(client);
    client.Send(LoginFrame("C", AdminLoginDigest("secret", nonce, "C"), "TERVALON 1.0.0 Final"));
    EXPECT_EQ(LoginAnswer(client), "<closed>");
}

TEST_F(AdminConnectionTest, CommandsAreAnsweredBeforeAndAfterTheLogin)
{
    auto client = Client();
    TAdminFrame reply;
    TCommParams params;
    params.CreateStringParam("Text", "before");
    client->Send(client->QualifiedName("GetStatus"), &params);
    ASSERT_TRUE(client->Receive(reply));
    EXPECT_EQ(reply.Command, "TCommCommandTSTStatus");
    EXPECT_EQ(reply.Params->ReadStringParam("Text"), "before");
    EXPECT_EQ(reply.Params->ReadStringParam("LoggedIn"), "False");

    ASSERT_TRUE(client->Login("secret"));
    client->Send("TCommCommandTSTGetStatus", nullptr);
    ASSERT_TRUE(client->Receive(reply));
    EXPECT_EQ(reply.Params->ReadStringParam("LoggedIn"), "True");
}

TEST_F(AdminConnectionTest, AGarbageFrameClosesOnlyItsClient)
{
    auto good = Client();
    ASSERT_TRUE(good->Login("secret"));
    auto bad = Client();
    bad->SendRaw(TBytes(32, 0xAB));
    TAdminFrame frame;
    EXPECT_THROW(bad->Receive(frame), EAdminClientError);
    ASSERT_TRUE(WaitConnections(1));
    good->Send("TCommCommandTSTGetStatus", nullptr);
    ASSERT_TRUE(good->Receive(frame));
    EXPECT_EQ(frame.Command, "TCommCommandTSTStatus");
}

// ---- Keep-alive: pings for live connections, the close for silent ones

TEST_F(AdminConnectionTest, KeepAlivePingsLiveConnectionsAndClosesSilentOnes)
{
    TRawFrameClient live(Hosted->Port);
    ASSERT_TRUE(WaitConnections(1));
    TRawFrameClient silent(Hosted->Port);
    ASSERT_TRUE(WaitConnections(2));
    ASSERT_FALSE(ReadNonce(live).empty());
    ASSERT_FALSE(ReadNonce(silent).empty());
    Hosted->Run([&] {
        Connection(0).LastActivity = TickCount() - (AdminMaxIdleMs - 1000);
        Connection(1).LastActivity = TickCount() - (AdminMaxIdleMs + 1);
        Hosted->Server().KeepAlive();
    });
    String name;
    ASSERT_TRUE(live.ReadFrame(name));
    EXPECT_EQ(name, "TCommCommandTSTPing");
    EXPECT_EQ(live.LastFrame.size(), 14 + name.size()); // an empty parameter part
    EXPECT_TRUE(silent.WaitClosed());
    ASSERT_TRUE(WaitConnections(1));

    // Only a Pong counts as a sign of life.
    live.SendFrame("TCommCommandTSTPong");
    EXPECT_TRUE(Hosted->WaitFor([&](TTestAdminServer&) { return Connection(0).GetIdleTime() < 10000; }));
}

TEST_F(AdminConnectionTest, TheClientAnswersPingsWhileItWaits)
{
    auto client = Client();
    ASSERT_TRUE(WaitConnections(1));
    Hosted->Run([&] {
        Connection(0).LastActivity = TickCount() - 20000;
        Hosted->Server().KeepAlive();
    });
    TAdminFrame frame;
    // The ping never surfaces; the pong it drew refreshes the connection.
    EXPECT_TRUE(SpinUntil([&] {
        EXPECT_FALSE(client->Receive(frame, std::chrono::milliseconds(10)));
        return Hosted->Get([&](TTestAdminServer&) { return Connection(0).GetIdleTime() < 10000; });
    }));
}

// ---- TLS

TEST_F(AdminConnectionTest, TheTlsListenerServesTheSameProtocol)
{
    TCertFolder certs;
    if (!certs.Ok) GTEST_SKIP() << "the openssl tool could not make a certificate";
    TSSLSettings::KeysRoot = certs.Path + "/";
    TSSLSettings::ResetResolvedCertFiles();
    const TReservedPort tlsPort;
    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.SetActive(false);
        s.Port = Hosted->Port;
        s.SSLPort = tlsPort;
        s.SetActive(true);
    });
    {
        TAdminClient client(Deadline);
        client.Connect("127.0.0.1", tlsPort, true);
        EXPECT_EQ(client.Version(), GetProductVersionString());
        EXPECT_TRUE(client.Login("secret"));
        TAdminFrame reply;
        client.Send("TCommCommandTSTGetStatus", nullptr);
        ASSERT_TRUE(client.Receive(reply));
        EXPECT_EQ(reply.Params->ReadStringParam("LoggedIn"), "True");
    }
    // Plain clients on the plain port meanwhile.
    auto plain = Client();
    EXPECT_TRUE(plain->Login("secret"));
    TSSLSettings::KeysRoot.clear();
    TSSLSettings::ResetResolvedCertFiles();
}

// Before a login a service's connection takes only its family's login and Pong, named in any letter case.
TEST(AdminLoginFrames, OnlyTheFamilysLoginAndPongPassBeforeALogin)
{
    const struct {
        const char* Command;
        bool Taken;
    } cases[] = {{"TCommCommandTSTLogin", true}, {"tcommcommandtstpong", true}, {"TCommCommandTSTPing", false},
                 {"TCommCommandTSTLoginResponse", false}, {"TCommCommandTSTLogi", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ((IsLoginOrPong<TCommCommandTSTLogin, TCommCommandTSTPong>(c.Command)), c.Taken) << c.Command;
}

// ---- Frames before a login through a connection that takes only the login and Pong

namespace {

class TLoginFirstConnection : public TTestAdminConnection {
public:
    using TTestAdminConnection::TTestAdminConnection;
    bool AcceptsBeforeLogin(const String& Command) const override
    {
        return IsLoginOrPong<TCommCommandTSTLogin, TCommCommandTSTPong>(Command);
    }
};

class TLoginFirstServer : public TTestAdminServer {
public:
    TLoginFirstServer() { SetClientConnectionClass<TLoginFirstConnection>(); }
};

} // namespace

// Before a login every frame is still decoded and checked: one whose parameters do not decode closes the
// connection, whatever its name, while a readable frame other than the login and Pong is dropped unanswered.
TEST(AdminLoginFrames, BeforeALoginEveryFrameIsCheckedAndOnlyTheLoginAndPongAreTaken)
{
    TAdminTestEnvironment environment;
    TestAdminPassword() = "secret";
    THostedServer<TLoginFirstServer> hosted;
    const auto login = [](TRawFrameClient& client) {
        String name;
        TCommParams params;
        if (!client.ReadFrame(name, params) || name != "TCommCommandTSTLoginRequired") return TBytes{};
        TCommParams answer;
        answer.CreateStringParam("CNOnce", "C");
        answer.CreateStringParam("Auth", AdminLoginDigest("secret", params.ReadStringParam("NOnce"), "C"));
        answer.CreateStringParam("Version", GetProductVersionString());
        return TRawFrameClient::Frame("TCommCommandTSTLogin", &answer);
    };
    // The first frame the client reads after its own: the login's answer when nothing before it was answered.
    const auto firstAnswer = [](TRawFrameClient& client) -> String {
        String name;
        TCommParams params;
        if (!client.ReadFrame(name, params)) return client.Closed() ? "<closed>" : "<time-out>";
        return name;
    };

    TCommParams status;
    status.CreateStringParam("Text", "early");
    const TBytes readable = status.Serialize();
    struct TCase {
        String What;
        String Command;
        TBytes Block;
        const char* Answer;
    };
    std::vector<TCase> cases = {
        {"a readable command", "TCommCommandTSTGetStatus", readable, "TCommCommandTSTLoginResponse"},
        {"a readable unknown name", "TCommCommandTSTNowhere", readable, "TCommCommandTSTLoginResponse"},
        {"a readable Pong", "TCommCommandTSTPong", {}, "TCommCommandTSTLoginResponse"},
    };
    for (const TUndecodableBlock& b : UndecodableBlocks()) {
        for (const char* command : {"TCommCommandTSTGetStatus", "TCommCommandTSTNowhere", "TCommCommandTSTPong"})
            cases.push_back({String(b.What) + " under " + command, command, b.Block, "<closed>"});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRawFrameClient client(hosted.Port);
        const TBytes loginFrame = login(client);
        ASSERT_FALSE(loginFrame.empty());
        TBytes frames = TRawFrameClient::FrameWithBlock(c.Command, c.Block);
        frames.insert(frames.end(), loginFrame.begin(), loginFrame.end());
        client.Send(frames);
        EXPECT_EQ(firstAnswer(client), c.Answer);
    }
}

// ---- Before the login: frames of at most 64 KiB, at most 64 connections waiting

namespace {

// A status request of exactly Size bytes, its text padded to fit.
struct TSizedStatus {
    TBytes Frame;
    String Text;
};
TSizedStatus StatusOfSize(size_t size)
{
    TSizedStatus status;
    for (;;) {
        TCommParams params;
        params.CreateStringParam("Text", status.Text);
        status.Frame = TRawFrameClient::Frame("TCommCommandTSTGetStatus", &params);
        if (status.Frame.size() == size) return status;
        status.Text.resize(status.Text.size() + size - status.Frame.size(), 'x');
    }
}

// The Text of the next status answer, or why there is none.
String StatusText(TRawFrameClient& client)
{
    String name;
    TCommParams params;
    while (client.ReadFrame(name, params))
        if (name == "TCommCommandTSTStatus") return params.ReadStringParam("Text");
    return client.Closed() ? "<closed>" : "<time-out>";
}

} // namespace

// The bound before the login closes a connection whose frame head claims more at once, before its bytes
// arrive; once logged in, the same frame and far larger ones are answered.
TEST_F(AdminConnectionTest, BeforeTheLoginAFrameOver64KiBClosesAtOnceAndAfterItIsAnswered)
{
    const TSizedStatus atBound = StatusOfSize(MaxAdminFrameSizeBeforeLogin);
    const TSizedStatus overBound = StatusOfSize(MaxAdminFrameSizeBeforeLogin + 1);
    {
        TRawFrameClient client(Hosted->Port);
        ASSERT_FALSE(ReadNonce(client).empty());
        client.Send(atBound.Frame);
        EXPECT_EQ(StatusText(client), atBound.Text);
        // Only the head of the longer one is sent: the close does not wait for the rest.
        client.Send(TBytes(overBound.Frame.begin(), overBound.Frame.begin() + 64));
        EXPECT_TRUE(client.WaitClosed());
    }
    TRawFrameClient client(Hosted->Port);
    const String nonce = ReadNonce(client);
    client.Send(LoginFrame("C", AdminLoginDigest("secret", nonce, "C"), GetProductVersionString()));
    EXPECT_EQ(LoginAnswer(client), "True");
    for (const TSizedStatus& status : {overBound, StatusOfSize(4u << 20)}) {
        SCOPED_TRACE(status.Frame.size());
        client.Send(status.Frame);
        EXPECT_EQ(StatusText(client), status.Text);
    }
}

// A client that sends its login and a large frame together is not held to the bound behind its login; one
// whose login is refused is.
TEST_F(AdminConnectionTest, ALargeFrameRightBehindTheLoginIsTakenOnlyWhenTheLoginSucceeds)
{
    const TSizedStatus large = StatusOfSize(1u << 20);
    for (const char* password : {"secret", "wrong"}) {
        SCOPED_TRACE(password);
        TRawFrameClient client(Hosted->Port);
        const String nonce = ReadNonce(client);
        TBytes both = LoginFrame("C", AdminLoginDigest(password, nonce, "C"), GetProductVersionString());
        both.insert(both.end(), large.Frame.begin(), large.Frame.end());
        try {
            client.Send(both);
        } catch (const std::runtime_error&) {
            // Refused, the connection may close before all of it has left.
        }
        if (String(password) == "secret") {
            EXPECT_EQ(LoginAnswer(client), "True");
            EXPECT_EQ(StatusText(client), large.Text);
        } else {
            EXPECT_EQ(LoginAnswer(client), "<closed>");
        }
    }
}

// Connections that have not logged in are at most 64: the next one closes the oldest of them, so a client
// that connects and logs in gets through however many sit waiting. Logged-in clients are never counted.
TEST_F(AdminConnectionTest, PastSixtyFourConnectionsAwaitingTheirLoginTheOldestIsClosed)
{
    auto admin = Client();
    ASSERT_TRUE(admin->Login("secret"));
    std::vector<std::unique_ptr<TRawFrameClient>> waiting;
    for (int i = 0; i < DefaultMaxConnectionsAwaitingLogin; ++i) {
        waiting.push_back(std::make_unique<TRawFrameClient>(Hosted->Port));
        // Its login request came: the server has it, in this order.
        ASSERT_FALSE(ReadNonce(*waiting.back()).empty()) << i;
    }
    for (auto& client : waiting) EXPECT_FALSE(client->WaitClosed(std::chrono::milliseconds(0)));

    auto newcomer = Client();
    EXPECT_TRUE(waiting.front()->WaitClosed());
    EXPECT_TRUE(newcomer->Login("secret"));
    ASSERT_TRUE(WaitConnections(DefaultMaxConnectionsAwaitingLogin + 1));
    for (size_t i = 1; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i]->Closed()) << i;
    TAdminFrame reply;
    admin->Send("TCommCommandTSTGetStatus", nullptr);
    ASSERT_TRUE(admin->Receive(reply));
    EXPECT_EQ(reply.Params->ReadStringParam("LoggedIn"), "True");
}

// ---- Guessing: one check per delay on a connection, turns by address, refusals logged

namespace {

// A login of the test family with a digest no password gives.
TBytes GuessFrame(int i)
{
    TCommParams params;
    params.CreateStringParam("CNOnce", "C" + std::to_string(i));
    params.CreateStringParam("Auth", AdminLoginDigest("guess " + std::to_string(i), "N", "C"));
    params.CreateStringParam("Version", GetProductVersionString());
    return TRawFrameClient::Frame("TCommCommandTSTLogin", &params);
}

} // namespace

// One connection pipelining a thousand wrong logins and then the right one: each is read only once the
// refusal before it has been answered, and the sixth refusal's answer closes the connection unread.
TEST_F(AdminConnectionTest, PipelinedGuessesAreCheckedOnePerDelayUntilTheConnectionCloses)
{
    constexpr int32_t delayMs = 100;
    TAdminServerConnection::SetLoginAnswerDelay(delayMs);
    // No turns between an address's checks: only the connection's own hold spaces them.
    Hosted->Run([&] { Hosted->Server().LoginGuard().Turns.SpacingMs = 0; });
    TRawFrameClient client(Hosted->Port);
    const String nonce = ReadNonce(client);
    ASSERT_FALSE(nonce.empty());
    TBytes frames;
    for (int i = 0; i < 1000; ++i) {
        const TBytes guess = GuessFrame(i);
        frames.insert(frames.end(), guess.begin(), guess.end());
    }
    const TBytes right = LoginFrame("C", AdminLoginDigest("secret", nonce, "C"), GetProductVersionString());
    frames.insert(frames.end(), right.begin(), right.end());

    const auto start = Clock::now();
    // The service stops reading, so the sending may wait for it, and ends when the connection is closed.
    std::thread sender([&] {
        try {
            client.Send(frames);
        } catch (const std::runtime_error&) {
        }
    });
    std::vector<String> answers;
    String name;
    TCommParams params;
    while (client.ReadFrame(name, params)) {
        if (name != "TCommCommandTSTLoginResponse") continue;
        answers.push_back(params.ReadStringParam("OK"));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(delayMs) * answers.size()) << answers.size();
    }
    sender.join();
    EXPECT_TRUE(client.Closed());
    EXPECT_EQ(answers, std::vector<String>(AdminMaxRefusedLogins, "False"));
    // Counted rather than timed: of the thousand and one logins only the six refused were checked.
    EXPECT_EQ(Hosted->Get([](TTestAdminServer& s) { return s.LoginGuard().Checks(); }),
              static_cast<uint64_t>(AdminMaxRefusedLogins));
}

// A hundred connections from one address, each with guesses queued, wait for their address's turns: a
// handful of checks a second in all. A client of another address is checked at once meanwhile.
TEST_F(AdminConnectionTest, GuessesFromOneAddressTakeTurnsWhileAnotherAddressIsCheckedAtOnce)
{
    constexpr int guessers = 100;
    Hosted->Run([&] { Hosted->Server().SetMaxConnectionsAwaitingLogin(0); });
    std::vector<std::unique_ptr<TRawFrameClient>> clients;
    for (int i = 0; i < guessers; ++i) {
        clients.push_back(std::make_unique<TRawFrameClient>(Hosted->Port, "127.0.0.2"));
        ASSERT_FALSE(ReadNonce(*clients.back()).empty());
    }
    TBytes guesses;
    for (int i = 0; i < 3; ++i) {
        const TBytes guess = GuessFrame(i);
        guesses.insert(guesses.end(), guess.begin(), guess.end());
    }
    const auto start = Clock::now();
    for (auto& client : clients) client->Send(guesses);
    const auto checks = [&] { return Hosted->Get([](TTestAdminServer& s) { return s.LoginGuard().Checks(); }); };
    // Every guesser's first login has come in: each connection holds, for its turn or for its answer.
    ASSERT_TRUE(Hosted->WaitFor([](TTestAdminServer& s) {
        int held = 0;
        for (int i = 0; i < s.GetConnectionCount(); ++i) held += s.GetConnection(i)->InputHeld() ? 1 : 0;
        return held == guessers;
    }));
    const auto turns = [&] { return 2 + (Clock::now() - start) / std::chrono::milliseconds(AdminLoginTurnSpacingMs); };
    // Checked as they came, the first logins alone would have made a hundred checks.
    EXPECT_LE(checks(), static_cast<uint64_t>(turns()));

    auto admin = Client();
    EXPECT_TRUE(admin->Login("secret"));
    // Not behind the guessers' turns: those would have taken a hundred checks first.
    EXPECT_LE(checks(), static_cast<uint64_t>(turns() + 1));
}

TEST_F(AdminConnectionTest, RefusalsAreLoggedAtMostOnceASecondWithTheirAddressAndNoSecret)
{
    std::mutex lock;
    std::vector<std::pair<Clock::time_point, String>> logged;
    Hosted->Run([&] {
        Hosted->Server().LoginGuard().Turns.SpacingMs = 0;
        Hosted->Server().OnLog = [&](const String& line) {
            std::lock_guard guard(lock);
            logged.emplace_back(Clock::now(), line);
        };
    });
    const auto lines = [&] {
        std::lock_guard guard(lock);
        std::vector<String> texts;
        for (const auto& entry : logged) texts.push_back(entry.second);
        return texts;
    };
    constexpr int guessers = 10;
    std::vector<std::unique_ptr<TRawFrameClient>> clients;
    std::vector<String> digests;
    for (int i = 0; i < guessers; ++i) {
        clients.push_back(std::make_unique<TRawFrameClient>(Hosted->Port, "127.0.0.2"));
        const String cnonce = "C" + std::to_string(i);
        digests.push_back(AdminLoginDigest("hunter2", ReadNonce(*clients.back()), cnonce));
        clients.back()->Send(LoginFrame(cnonce, digests.back(), GetProductVersionString()));
    }
    // The first refusal is told at once; the others of its second when the second ends, though none follows.
    ASSERT_TRUE(SpinUntil([&] { return ToldLines(lines(), "Administration login from ", "refused").Count == guessers; })) << ::testing::PrintToString(lines());
    const std::vector<String> texts = lines();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Administration login from 127.0.0.2 refused: wrong password");
    EXPECT_EQ(texts[1], "Administration login from 127.0.0.2 refused: wrong password, 9 refused so since the last line");
    {
        std::lock_guard guard(lock);
        EXPECT_GE(logged[1].first - logged[0].first, std::chrono::milliseconds(990));
    }
    for (const String& line : texts) {
        EXPECT_EQ(line.find("hunter2"), String::npos);
        for (const String& digest : digests) EXPECT_EQ(line.find(digest), String::npos);
    }
}
