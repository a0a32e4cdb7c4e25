// The pieces of the login guard on their own, with ticks given: which addresses count as loopback, the turns
// an address waits for after its refusals, and the line a second that tells them.
#include "UAdminLoginGuard.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;

TEST(LoopbackAddress, OnlyLoopbackCounts)
{
    const struct {
        const char* Address;
        bool Loopback;
    } cases[] = {
        {"127.0.0.1", true},        {"127.255.3.9", true},       {"::1", true},
        {"0:0:0:0:0:0:0:1", true},  {"::ffff:127.0.0.2", true},  {"10.77.0.1", false},
        {"128.0.0.1", false},       {"126.255.255.255", false},  {"::", false},
        {"::2", false},             {"::ffff:10.0.0.1", false},  {"::127.0.0.1", false},
        {"fe80::1%lo", false},      {"2001:db8::1", false},      {"", false},
        {"localhost", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLoopbackAddress(c.Address), c.Loopback) << c.Address;
}

namespace {

const TAdmissionAddress Guesser = AdmissionAddressOf("10.0.0.7");
const TAdmissionAddress Other = AdmissionAddressOf("10.0.0.8");

// A login in a line; its check is refused or not, as the test says.
class TTestWaiter : public TLoginWaiter {
public:
    void TurnCame() override { ++Turns; }
    int Turns = 0;
};

using TAnswer = TLoginTurns::TAnswer;

} // namespace

TEST(LoginTurns, AfterARefusalTheLoginsOfTheAddressWaitInLineOneTurnApart)
{
    TLoginTurns turns;
    turns.SpacingMs = 250;
    TTestWaiter a, b, c, elsewhere;
    // No refusal yet: checked at once, and nothing is remembered.
    EXPECT_EQ(turns.Ask(Guesser, &a, 1000), TAnswer::Now);
    EXPECT_EQ(turns.Size(), 0u);

    turns.Refused(Guesser, 1000);
    EXPECT_EQ(turns.Ask(Guesser, &a, 1010), TAnswer::Wait);
    EXPECT_EQ(turns.Ask(Guesser, &b, 1020), TAnswer::Wait);
    EXPECT_EQ(turns.Ask(Guesser, &c, 1030), TAnswer::Wait);
    // Another address is not held back.
    EXPECT_EQ(turns.Ask(Other, &elsewhere, 1040), TAnswer::Now);
    EXPECT_EQ(turns.Waiting(), 3u);
    EXPECT_EQ(turns.MsToNextTurn(1040), 210u);
    EXPECT_EQ(turns.Next(1249), nullptr);

    // One turn: refused, the rest of the line waits a turn more.
    EXPECT_EQ(turns.Next(1250), &a);
    turns.Refused(Guesser, 1250);
    EXPECT_EQ(turns.Next(1250), nullptr);
    EXPECT_EQ(turns.MsToNextTurn(1250), 250u);
    // Taken: the next goes at once.
    EXPECT_EQ(turns.Next(1500), &b);
    EXPECT_EQ(turns.Next(1500), &c);
    EXPECT_EQ(turns.Next(1500), nullptr);
    EXPECT_EQ(turns.MsToNextTurn(1500), std::nullopt);
    // Once its last refusal has run its course, the address is checked at once again and forgotten.
    EXPECT_EQ(turns.Ask(Guesser, &a, 1500), TAnswer::Now);
    EXPECT_EQ(turns.Size(), 0u);
}

// A login that arrives while others of its address wait joins the end of their line, even when its own turn
// would have come.
TEST(LoginTurns, NewcomersWaitBehindTheLineAndThoseWhoLeaveMakeWay)
{
    TLoginTurns turns;
    turns.SpacingMs = 100;
    TTestWaiter a, b, c;
    turns.Refused(Guesser, 0);
    EXPECT_EQ(turns.Ask(Guesser, &a, 10), TAnswer::Wait);
    EXPECT_EQ(turns.Ask(Guesser, &b, 20), TAnswer::Wait);
    // a's connection closes: b is first.
    turns.Leave(Guesser, &a);
    EXPECT_EQ(turns.Ask(Guesser, &c, 200), TAnswer::Wait);
    EXPECT_EQ(turns.Next(200), &b);
    EXPECT_EQ(turns.Next(200), &c);
    turns.Leave(Guesser, &c); // no longer in a line: nothing happens
    EXPECT_EQ(turns.Waiting(), 0u);
}

TEST(LoginTurns, ALineThatWouldWaitTooLongTakesNoMore)
{
    TLoginTurns turns;
    turns.SpacingMs = 1000;
    turns.MaxWaitMs = 2000;
    TTestWaiter a, b, c;
    turns.Refused(Guesser, 0);
    EXPECT_EQ(turns.Ask(Guesser, &a, 0), TAnswer::Wait);
    EXPECT_EQ(turns.Ask(Guesser, &b, 0), TAnswer::Wait);
    EXPECT_EQ(turns.Ask(Guesser, &c, 0), TAnswer::Refuse);
    EXPECT_EQ(turns.Waiting(), 2u);
    // Without a spacing nobody waits.
    TLoginTurns none;
    none.SpacingMs = 0;
    none.Refused(Guesser, 0);
    EXPECT_EQ(none.Ask(Guesser, &a, 0), TAnswer::Now);
}

TEST(LoginTurns, TicksThatWrapStillCount)
{
    TLoginTurns turns;
    turns.SpacingMs = 250;
    TTestWaiter a;
    const uint32_t now = 0xFFFFFF00u;
    turns.Refused(Guesser, now);
    EXPECT_EQ(turns.Ask(Guesser, &a, now + 10), TAnswer::Wait);
    EXPECT_EQ(turns.MsToNextTurn(now + 10), 240u);
    EXPECT_EQ(turns.Next(now + 249), nullptr);
    EXPECT_EQ(turns.Next(now + 250), &a);
}

// A flood of addresses cannot grow the table: the refusals that have run their course go first, then the one
// whose course ends soonest.
TEST(LoginTurns, TheTableKeepsItsCapacity)
{
    TLoginTurns turns;
    turns.SpacingMs = 100;
    turns.Capacity = 3;
    TTestWaiter waiter;
    const auto address = [](int i) { return AdmissionAddressOf("10.1.0." + std::to_string(i)); };
    for (int i = 0; i < 3; ++i) turns.Refused(address(i), static_cast<uint32_t>(i * 10));
    // Address 0 is held until 100 still, but its course ends the soonest.
    turns.Refused(address(3), 50);
    EXPECT_EQ(turns.Size(), 3u);
    EXPECT_EQ(turns.Ask(address(0), &waiter, 60), TAnswer::Now);
    EXPECT_EQ(turns.Ask(address(1), &waiter, 60), TAnswer::Wait);
    // Past every course all go at once to make room.
    for (int i = 4; i < 100; ++i) turns.Refused(address(i), 1000u + static_cast<uint32_t>(i));
    EXPECT_EQ(turns.Size(), 3u);
    EXPECT_EQ(turns.MsToNextTurn(1000), 0u); // address 1's refusal is forgotten: its line goes
}

TEST(RefusedLoginsReport, OneLineASecondTellsTheLastAddressAndTheCountSinceTheLineBefore)
{
    TRefusedLoginsReport report;
    EXPECT_EQ(report.Refused(5000, "10.0.0.7", "wrong password"),
              "Administration login from 10.0.0.7 refused: wrong password");
    EXPECT_EQ(report.Refused(5100, "10.0.0.8", "wrong password"), "");
    EXPECT_EQ(report.Refused(5200, "10.0.0.9", "no password to check it against"), "");
    EXPECT_EQ(report.Unreported(), 2u);
    EXPECT_EQ(report.MsToNextLine(5200), 800u);
    EXPECT_EQ(report.Flush(5999), "");
    EXPECT_EQ(report.Flush(6000), "Administration login from 10.0.0.9 refused: no password to check it against, 2 "
                                  "refused so since the last line");
    EXPECT_EQ(report.Unreported(), 0u);
    EXPECT_EQ(report.Flush(9000), "");
    // After a quiet spell the next refusal is told at once.
    EXPECT_EQ(report.Refused(9000, "::1", "wrong password"), "Administration login from ::1 refused: wrong password");
    // Across the wrap of the tick.
    TRefusedLoginsReport wrapped;
    EXPECT_NE(wrapped.Refused(0xFFFFFE00u, "a", "r"), "");
    EXPECT_EQ(wrapped.Refused(0x100u, "a", "r"), "");
    EXPECT_NE(wrapped.Refused(0x300u, "a", "r"), "");
}

// A refusal without a check guessed nothing: it is told, but only a compared password holds its address back,
// so a flood of logins refused for a full line never keeps that line from its turns.
TEST(AdminLoginGuard, OnlyARefusalAfterACheckHoldsItsAddressBack)
{
    for (const bool checked : {false, true}) {
        std::vector<String> lines;
        TAdminLoginGuard guard([&lines](const String& line) { lines.push_back(line); });
        guard.Refused("10.0.0.7", Guesser, "too many logins from its address", checked);
        EXPECT_EQ(guard.Turns.Size(), checked ? 1u : 0u) << checked;
        ASSERT_EQ(lines.size(), 1u) << checked;
        EXPECT_EQ(lines[0], "Administration login from 10.0.0.7 refused: too many logins from its address");
    }
}
