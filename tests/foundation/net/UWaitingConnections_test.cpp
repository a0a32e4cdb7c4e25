#include "UWaitingConnections.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;

namespace {

struct TAddressCase {
    const char* A;
    const char* B;
    bool Same;
};

// One host commonly holds a whole IPv6 /64; an IPv4 address is its own, in either spelling.
const TAddressCase AddressCases[] = {
    {"127.0.0.1", "127.0.0.1", true},
    {"127.0.0.1", "127.0.0.2", false},
    {"10.0.0.8", "::ffff:10.0.0.8", true},
    {"10.0.0.8", "::ffff:10.0.0.9", false},
    {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
    {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
    {"fe80::1%eth0", "fe80::2%eth1", true},
    {"::1", "::", true},
    {"::1", "0.0.0.1", false},
    {"::ffff:0.0.0.0", "::", false},
    {"not an address", "", true},
    {"not an address", "ffff:ffff:ffff:ffff::", false},
    {"not an address", "255.255.255.255", false},
};

TEST(WaitingConnections, PeersCountUnderTheirAddressAnIPv6PeerUnderItsSlash64)
{
    for (const TAddressCase& c : AddressCases)
        EXPECT_EQ(AdmissionAddressOf(c.A) == AdmissionAddressOf(c.B), c.Same) << c.A << " ~ " << c.B;
}

struct TChoiceCase {
    const char* Name;
    std::vector<std::pair<const char*, uint64_t>> Waiting; // address, age
    int Index;
    int32_t OfItsAddress;
};

const TChoiceCase ChoiceCases[] = {
    {"none waits", {}, -1, 0},
    {"one address: its oldest", {{"10.0.0.1", 5}, {"10.0.0.1", 9}, {"10.0.0.1", 1}}, 1, 3},
    {"the flooding address loses its oldest, not the port's",
     {{"10.0.0.2", 900}, {"10.0.0.1", 30}, {"10.0.0.3", 800}, {"10.0.0.1", 20}, {"10.0.0.1", 10}},
     1, 3},
    {"a /64 counts as one address",
     {{"10.0.0.1", 900}, {"10.0.0.1", 800}, {"2001:db8::1", 30}, {"2001:db8::2", 20}, {"2001:db8::3", 10}},
     2, 3},
    {"mapped and plain IPv4 count together",
     {{"10.0.0.2", 900}, {"::ffff:10.0.0.1", 50}, {"10.0.0.1", 40}, {"10.0.0.2", 30}, {"10.0.0.1", 10}},
     1, 3},
    {"as many: the oldest of them all",
     {{"10.0.0.1", 10}, {"10.0.0.2", 70}, {"10.0.0.1", 60}, {"10.0.0.2", 20}, {"10.0.0.3", 99}},
     1, 2},
    {"one each: the port's oldest", {{"10.0.0.1", 10}, {"10.0.0.2", 30}, {"10.0.0.3", 20}}, 1, 1},
    {"as old: the earlier in the list", {{"10.0.0.1", 7}, {"10.0.0.2", 7}, {"10.0.0.2", 7}, {"10.0.0.1", 7}}, 0, 2},
};

TEST(WaitingConnections, TheOldestOfTheAddressHoldingTheMostPlacesGoes)
{
    for (const TChoiceCase& c : ChoiceCases) {
        std::vector<TWaitingConnection> waiting;
        for (const auto& [address, age] : c.Waiting) waiting.push_back({AdmissionAddressOf(address), age});
        const TWaitingChoice choice = ConnectionToClose(waiting);
        EXPECT_EQ(choice.Index, c.Index) << c.Name;
        EXPECT_EQ(choice.OfItsAddress, c.OfItsAddress) << c.Name;
    }
}

struct TNewcomerCase {
    const char* Name;
    std::vector<std::pair<const char*, uint64_t>> Held; // address, age
    const char* Newcomer;
    int Index; // the place it takes; -1: turned away
};

const TNewcomerCase NewcomerCases[] = {
    {"no place at all", {}, "10.0.0.1", -1},
    {"a new address takes the top address's oldest",
     {{"10.0.0.1", 10}, {"10.0.0.2", 90}, {"10.0.0.1", 30}, {"10.0.0.1", 20}}, "10.0.0.3", 2},
    {"an address holding fewer takes it too",
     {{"10.0.0.1", 10}, {"10.0.0.2", 90}, {"10.0.0.1", 30}, {"10.0.0.1", 20}}, "10.0.0.2", 2},
    {"the top address is turned away", {{"10.0.0.1", 10}, {"10.0.0.2", 90}, {"10.0.0.1", 30}}, "10.0.0.1", -1},
    {"an address as high as the top is turned away",
     {{"10.0.0.1", 10}, {"10.0.0.2", 90}, {"10.0.0.1", 30}, {"10.0.0.2", 20}}, "10.0.0.2", -1},
    {"one each: a new address takes the port's oldest", {{"10.0.0.1", 10}, {"10.0.0.2", 30}}, "10.0.0.3", 1},
    {"one each: a holder is turned away", {{"10.0.0.1", 10}, {"10.0.0.2", 30}}, "10.0.0.1", -1},
    {"a newcomer of the top /64 is turned away",
     {{"2001:db8::1", 10}, {"2001:db8::2", 30}, {"10.0.0.1", 90}}, "2001:db8::ffff", -1},
    {"a newcomer of another /64 takes the top /64's oldest",
     {{"2001:db8::1", 10}, {"2001:db8::2", 30}, {"10.0.0.1", 90}}, "2001:db8:0:1::1", 1},
};

TEST(WaitingConnections, ANewcomerTakesThePlaceOfTheTopAddressUnlessItsOwnIsTheTop)
{
    for (const TNewcomerCase& c : NewcomerCases) {
        std::vector<TWaitingConnection> held;
        for (const auto& [address, age] : c.Held) held.push_back({AdmissionAddressOf(address), age});
        EXPECT_EQ(PlaceForNewcomer(held, AdmissionAddressOf(c.Newcomer)).Index, c.Index) << c.Name;
    }
}

// The first close is told at once; those within the next second wait for the next line, which counts them.
TEST(WaitingConnections, ClosesAreToldInOneLineASecondWithTheirCount)
{
    struct TStep {
        uint32_t Now;
        uint32_t Reported;
    };
    const uint32_t start = 0xFFFFFF00u; // the tick wraps on the way
    const TStep steps[] = {{start, 1}, {start + 1, 0}, {start + 500, 0}, {start + 999, 0}, {start + 1000, 4},
                           {start + 1001, 0}, {start + 5000, 2}, {start + 5001, 0}};
    TWaitingClosesReport report;
    for (const TStep& step : steps) EXPECT_EQ(report.Closed(step.Now), step.Reported) << step.Now - start;
}

TEST(WaitingConnections, TheReasonTellsTheAddressShareAndTheClosesSinceTheLastLine)
{
    EXPECT_EQ(WaitingCloseReason(64, "for their login", 60, 1),
              "64 connections wait for their login, 60 of them from its address, this its oldest");
    EXPECT_EQ(WaitingCloseReason(68, "to authenticate", 67, 958),
              "68 connections wait to authenticate, 67 of them from its address, this its oldest, 958 closed so "
              "since the last line");
}

} // namespace
