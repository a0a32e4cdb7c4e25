// Starts the real services and guesses at their administration password as an attacker on the network would.
// A hundred connections from 127.0.0.2, each pipelining wrong logins, get a handful of checks a second in all
// (counted in the refusals the service logs, at most a line a second), while an administrator on 127.0.0.1
// logs in at once. With the password still empty, a login from an address of this machine that is not
// loopback is refused and logged while one from loopback is taken, until a password is set.
#include "AdminTestSupport.h"
#include "PrivateNetworkTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "ToldLinesTestSupport.h"
#include "UAdminClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* GuessingAddress = "127.0.0.2";
constexpr int GuessingConnections = 100;
constexpr int GuessesEach = 5;

struct TLoginService {
    const char* Name;
    TService Service;
    const char* Family; // its commands' prefix
};

void PrintTo(const TLoginService& c, std::ostream* out)
{
    *out << c.Name;
}

// The refusals a log tells, in lines naming the last one's address.
TToldLines RefusalsTold(const String& log) { return ToldLines(log, "Administration login from ", "refused"); }

// A login of the family that no password matches.
TBytes WrongLogin(const TLoginService& c, int i)
{
    TCommParams params;
    params.CreateStringParam("Username", "admin");
    params.CreateStringParam("CNOnce", "C" + std::to_string(i));
    params.CreateStringParam("Auth", "0123456789ABCDEF0123456789ABCDEF");
    params.CreateStringParam("Version", GetProductVersionString());
    return TRawFrameClient::Frame(String(c.Family) + "Login", &params);
}

bool LogsInFrom(const String& from, uint16_t port, const String& password)
{
    TAdminClient client;
    client.SetLocalAddress(from);
    client.Connect(from, port, false);
    return client.Login(password);
}

class AdminLoginGuessing : public ::testing::TestWithParam<TLoginService> {
protected:
    void SetUp() override { ASSERT_TRUE(Sandbox.LogConfigured); }
    // What the service has logged so far (the control server's standard error read in first).
    String Logged(TServiceProcess& service) const
    {
        service.ReadAvailable();
        return Sandbox.Logged(GetParam().Service, service);
    }

    TServiceSandbox Sandbox{"fc-admin-login-e2e"};
};

} // namespace

TEST_P(AdminLoginGuessing, AHundredConnectionsOfOneAddressGetAHandfulOfChecksASecondInAll)
{
    const TLoginService& c = GetParam();
    const auto server = Sandbox.Start(c.Service);
    ASSERT_FALSE(HasFailure());

    // Past the port's places for logins the service closes the oldest of them: their sends may fail.
    std::vector<std::unique_ptr<TRawFrameClient>> guessers;
    for (int i = 0; i < GuessingConnections; ++i)
        guessers.push_back(std::make_unique<TRawFrameClient>(server->AdminPort, GuessingAddress));
    TBytes guesses;
    for (int i = 0; i < GuessesEach; ++i) {
        const TBytes one = WrongLogin(c, i);
        guesses.insert(guesses.end(), one.begin(), one.end());
    }
    const auto start = Clock::now();
    for (auto& guesser : guessers) {
        try {
            guesser->Send(guesses);
        } catch (const std::runtime_error&) {
        }
    }

    // An administrator elsewhere is checked at once: neither behind the guessers' turns (a hundred of them,
    // 25 s) nor refused (3 s).
    for (int i = 0; i < 3; ++i) {
        const auto asked = Clock::now();
        EXPECT_TRUE(LogsInFrom("127.0.0.1", server->AdminPort, ""));
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(AdminLoginAnswerDelayMs));
    }

    // The first refusal is told at once, those of its second in a line when the second ends.
    TToldLines told;
    EXPECT_TRUE(SpinUntil([&] { return (told = RefusalsTold(Logged(*server))).Lines >= 2; }, std::chrono::seconds(30)))
        << Logged(*server).substr(0, 2000);
    const auto elapsed = Clock::now() - start;
    // Checked as they came, every guesser's first login alone would make a hundred refusals at once.
    const auto checks = 2 + elapsed / std::chrono::milliseconds(AdminLoginTurnSpacingMs);
    EXPECT_GE(told.Count, 2u);
    EXPECT_LE(told.Count, static_cast<uint64_t>(checks))
        << "in " << std::chrono::duration<double>(elapsed).count() << " s:\n" << ::testing::PrintToString(told.Texts);
    EXPECT_LE(static_cast<double>(told.Lines), std::chrono::duration<double>(elapsed).count() + 1);
    for (const String& line : told.Texts) {
        EXPECT_EQ(line.rfind(String("Administration login from ") + GuessingAddress + " refused: ", 0), 0u) << line;
    }
    EXPECT_EQ(server->Stop(), 0);
}

// The test runs again inside a network namespace of its own, where PrivateNetworkAddress is an address of this
// machine that is not loopback.
TEST_P(AdminLoginGuessing, AnEmptyPasswordLogsInFromLoopbackOnlyUntilOneIsSet)
{
    if (!InPrivateNetwork()) {
        TProgramResult run;
        if (const String why = RunInPrivateNetwork(run); !why.empty()) GTEST_SKIP() << why;
        EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
        EXPECT_NE(run.Out.find("[  PASSED  ] 1 test."), String::npos) << run.Out;
        return;
    }
    ASSERT_EQ(SetUpPrivateNetwork(), "");
    const auto server = Sandbox.Start(GetParam().Service);
    ASSERT_FALSE(HasFailure());
    const uint16_t port = server->AdminPort;

    // The log says at once how logins stand, and how to change it.
    EXPECT_TRUE(SpinUntil([&] {
        const String log = Logged(*server);
        return log.find("administration logins are taken from loopback addresses only") != String::npos &&
               log.find("fc-admin --port " + std::to_string(port) + " config set AdminPassword=") != String::npos;
    })) << Logged(*server);

    // Refused as a wrong password would be, after the same delay.
    const auto asked = Clock::now();
    EXPECT_FALSE(LogsInFrom(PrivateNetworkAddress, port, ""));
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(AdminLoginAnswerDelayMs));
    EXPECT_TRUE(LogsInFrom("127.0.0.1", port, ""));
    EXPECT_TRUE(SpinUntil([&] {
        return Logged(*server).find(String("Administration login from ") + PrivateNetworkAddress +
                                    " refused: the password is empty") != String::npos;
    })) << Logged(*server);

    // Once a password is set, logins from elsewhere work as they did.
    {
        TAdminClient admin;
        admin.Connect("127.0.0.1", port, false);
        ASSERT_TRUE(admin.Login(""));
        TAdminOperations operations(admin);
        ASSERT_TRUE(operations.ChangeSettings("config", {"AdminPassword=secret"}).Accepted);
    }
    EXPECT_TRUE(LogsInFrom(PrivateNetworkAddress, port, "secret"));
    EXPECT_TRUE(LogsInFrom("127.0.0.1", port, "secret"));
    EXPECT_EQ(RefusalsTold(Logged(*server)).Count, 1u) << Logged(*server);
    EXPECT_EQ(server->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Services, AdminLoginGuessing,
                         ::testing::Values(TLoginService{"Streaming", TService::Streaming, "TCommCommandFCS"},
                                           TLoginService{"Control", TService::Control, "TCommCommandFCCS"}),
                         [](const ::testing::TestParamInfo<TLoginService>& info) { return String(info.param.Name); });
