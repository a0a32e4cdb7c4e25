#include "UHTTPPlaces.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace fc;

namespace {

struct TOrderPlace : THTTPPlace {
    std::string Name;
    std::string Peer;
};

// Places filled in order; each step names the connection by its index.
struct TOrderStep {
    enum TKind { Take, Progress, Prove, Leave } Kind;
    int Index = 0;
    const char* Peer = "";
};

struct TOrderCase {
    const char* Name;
    int Max;
    int Looked;  // of the longest waiting, how many the one to go is chosen from
    std::vector<TOrderStep> Steps;
    const char* Newcomer;
    int Victim;  // the index of the place taken; -1: none taken
};

TOrderStep TakeBy(const char* peer) { return {TOrderStep::Take, 0, peer}; }
TOrderStep ProgressOf(int i) { return {TOrderStep::Progress, i, ""}; }
TOrderStep ProveOf(int i) { return {TOrderStep::Prove, i, ""}; }

const TOrderCase OrderCases[] = {
    {"below the bound nothing goes", 3, 64, {TakeBy("10.0.0.1"), TakeBy("10.0.0.2")}, "10.0.0.3", -1},
    {"one each: the port's oldest goes", 3, 64, {TakeBy("10.0.0.1"), TakeBy("10.0.0.2"), TakeBy("10.0.0.3")}, "10.0.0.4", 0},
    {"a flooding address loses its own oldest", 4, 64,
     {TakeBy("10.0.0.9"), TakeBy("10.0.0.1"), TakeBy("10.0.0.1"), TakeBy("10.0.0.1")}, "10.0.0.9", 1},
    {"silent ones go before those mid-way, however old", 3, 64,
     {TakeBy("10.0.0.1"), TakeBy("10.0.0.2"), TakeBy("10.0.0.3"), ProgressOf(0), ProgressOf(1)}, "10.0.0.4", 2},
    {"mid-way ones go by their last progress", 3, 64,
     {TakeBy("10.0.0.1"), TakeBy("10.0.0.2"), TakeBy("10.0.0.3"), ProgressOf(2), ProgressOf(0), ProgressOf(1)}, "10.0.0.4", 2},
    // Three handshakes of one address under way, begun after strangers' stalls of an address each: among the longest
    // waiting none is theirs, so a stall goes, not one of theirs, though their address holds the most.
    {"a few of one address begun late keep their places beside older stalls", 6, 3,
     {TakeBy("10.1.0.1"), TakeBy("10.1.0.2"), TakeBy("10.1.0.3"), ProgressOf(0), ProgressOf(1), ProgressOf(2), TakeBy("10.0.0.7"),
      TakeBy("10.0.0.7"), TakeBy("10.0.0.7"), ProgressOf(3), ProgressOf(4), ProgressOf(5)},
     "10.1.0.4", 0},
    {"a proven place is kept from a stranger while the proven hold half", 4, 64,
     {TakeBy("10.0.0.1"), TakeBy("10.0.0.2"), TakeBy("10.0.0.3"), TakeBy("10.0.0.4"), ProveOf(0), ProveOf(1)}, "10.0.0.5", 2},
};

} // namespace

TEST(HTTPPlaces, ANewcomerTakesTheLongestWaitingOfTheAddressHoldingMostAmongThem)
{
    for (const TOrderCase& c : OrderCases) {
        SCOPED_TRACE(c.Name);
        THTTPPlaces places(c.Max, c.Looked);
        std::deque<TOrderPlace> held;
        const auto nameOf = [](THTTPPlace& p) { return String(static_cast<TOrderPlace&>(p).Peer); };
        for (const TOrderStep& step : c.Steps) {
            switch (step.Kind) {
            case TOrderStep::Take: {
                held.emplace_back();
                held.back().Peer = step.Peer;
                const auto entry = places.Enter(held.back(), AdmissionAddressOf(step.Peer), step.Peer, nameOf);
                ASSERT_EQ(entry.Victim, nullptr);
                break;
            }
            case TOrderStep::Progress: places.Progress(held.at(static_cast<size_t>(step.Index))); break;
            case TOrderStep::Prove: places.Proved(held.at(static_cast<size_t>(step.Index))); break;
            case TOrderStep::Leave: places.Leave(held.at(static_cast<size_t>(step.Index))); break;
            }
        }
        TOrderPlace newcomer;
        newcomer.Peer = c.Newcomer;
        const auto entry = places.Enter(newcomer, AdmissionAddressOf(c.Newcomer), c.Newcomer, nameOf);
        EXPECT_FALSE(entry.TurnedAway);
        if (c.Victim < 0) {
            EXPECT_EQ(entry.Victim, nullptr);
            EXPECT_TRUE(entry.Line.empty());
            continue;
        }
        ASSERT_NE(entry.Victim, nullptr);
        EXPECT_EQ(entry.Victim, &held.at(static_cast<size_t>(c.Victim)));
        EXPECT_EQ(places.Held(), c.Max);
        // Its close ends: the place count is unchanged, the close no longer under way.
        places.Leave(*entry.Victim);
        EXPECT_EQ(places.Held(), c.Max);
    }
}

TEST(HTTPPlaces, PastAsManyClosesUnderWayAsPlacesANewcomerIsTurnedAway)
{
    // A port of few places still lets 64 closes be under way; past as many as its places, newcomers go instead.
    constexpr int Max = 100;
    THTTPPlaces places(Max);
    const auto nameOf = [](THTTPPlace&) { return String("10.0.0.1"); };
    std::deque<TOrderPlace> held(Max), newcomers(Max + 1);
    for (TOrderPlace& p : held) places.Enter(p, AdmissionAddressOf("10.0.0.1"), "10.0.0.1", nameOf);
    std::vector<THTTPPlace*> victims;
    for (int i = 0; i < Max; ++i) {
        const auto entry = places.Enter(newcomers[static_cast<size_t>(i)], AdmissionAddressOf("10.0.0.2"), "10.0.0.2", nameOf);
        ASSERT_NE(entry.Victim, nullptr) << i;
        victims.push_back(entry.Victim);
    }
    EXPECT_TRUE(places.Enter(newcomers[Max], AdmissionAddressOf("10.0.0.3"), "10.0.0.3", nameOf).TurnedAway);
    // One close ends: the next newcomer takes a place again.
    places.Leave(*victims[0]);
    TOrderPlace late;
    const auto entry = places.Enter(late, AdmissionAddressOf("10.0.0.3"), "10.0.0.3", nameOf);
    EXPECT_FALSE(entry.TurnedAway);
    EXPECT_NE(entry.Victim, nullptr);
}
