#include "UWaitingConnections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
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

// The choice a port makes for a newcomer, from its places as a list: the reference the places kept by address
// are held to. The place ConnectionToClose chooses, unless the newcomer's own address holds as many.
TWaitingChoice PlaceForNewcomer(const std::vector<TWaitingConnection>& Held, const TAdmissionAddress& Newcomer)
{
    TWaitingChoice choice = ConnectionToClose(Held);
    const auto itsOwn =
        std::count_if(Held.begin(), Held.end(), [&](const TWaitingConnection& c) { return c.Address == Newcomer; });
    if (itsOwn >= choice.OfItsAddress) choice.Index = -1;
    return choice;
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

// Both the list's reference and the places kept by address (taken oldest first) choose so.
TEST(WaitingConnections, ANewcomerTakesThePlaceOfTheTopAddressUnlessItsOwnIsTheTop)
{
    for (const TNewcomerCase& c : NewcomerCases) {
        std::vector<TWaitingConnection> held;
        for (const auto& [address, age] : c.Held) held.push_back({AdmissionAddressOf(address), age});
        EXPECT_EQ(PlaceForNewcomer(held, AdmissionAddressOf(c.Newcomer)).Index, c.Index) << c.Name;

        std::vector<size_t> byArrival(held.size());
        for (size_t i = 0; i < held.size(); ++i) byArrival[i] = i;
        std::sort(byArrival.begin(), byArrival.end(), [&](size_t a, size_t b) { return held[a].Age > held[b].Age; });
        std::vector<TAddressPlace> places(held.size());
        TAddressPlaces kept;
        for (const size_t i : byArrival) kept.Take(places[i], held[i].Address);
        const TAddressPlace* chosen = kept.ForNewcomer(AdmissionAddressOf(c.Newcomer)).Place;
        EXPECT_EQ(chosen ? static_cast<int>(chosen - places.data()) : -1, c.Index) << c.Name;
    }
}

// Every place a newcomer knocks at, the same choice as PlaceForNewcomer makes from the places as a list, while
// places are taken, renewed and left in a shuffled order by a few addresses (ties between addresses holding as many
// come often then) and by one address holding most.
TEST(WaitingConnections, PlacesKeptByAddressChooseAsTheListDoes)
{
    struct TPlace : TAddressPlace {
        TAdmissionAddress Address;
        uint64_t Arrival = 0;
    };
    const char* const Addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::1", "2001:db8::2", "10.0.0.1"};
    std::mt19937 random(50);
    std::vector<std::unique_ptr<TPlace>> held;
    TAddressPlaces places;
    uint64_t arrivals = 0;
    for (int step = 0; step < 3000; ++step) {
        const unsigned move = random() % 6;
        if (held.size() < 3 || move < 3) {
            auto place = std::make_unique<TPlace>();
            place->Address = AdmissionAddressOf(Addresses[random() % std::size(Addresses)]);
            place->Arrival = ++arrivals;
            places.Take(*place, place->Address);
            held.push_back(std::move(place));
        } else if (move == 3) {
            // A renewed place counts as the newest of all.
            TPlace& renewed = *held[random() % held.size()];
            places.Renew(renewed);
            renewed.Arrival = ++arrivals;
        } else {
            const size_t leaving = random() % held.size();
            places.Leave(*held[leaving]);
            EXPECT_FALSE(held[leaving]->HoldsPlace());
            places.Leave(*held[leaving]);  // twice: nothing more
            held.erase(held.begin() + static_cast<ptrdiff_t>(leaving));
        }
        ASSERT_EQ(places.Held(), static_cast<int32_t>(held.size()));
        std::vector<TWaitingConnection> list;
        for (const auto& p : held) list.push_back({p->Address, arrivals + 1 - p->Arrival});
        for (const char* newcomer : {"10.0.0.1", "10.0.0.3", "2001:db8::ffff", "192.168.0.1"}) {
            const TAdmissionAddress address = AdmissionAddressOf(newcomer);
            const TWaitingChoice expected = PlaceForNewcomer(list, address);
            const TAddressPlaces::TChoice choice = places.ForNewcomer(address);
            ASSERT_EQ(choice.Place == nullptr, expected.Index < 0) << "step " << step << ", " << newcomer;
            if (choice.Place) {
                EXPECT_EQ(choice.Place, held[static_cast<size_t>(expected.Index)].get()) << "step " << step << ", " << newcomer;
                EXPECT_EQ(choice.OfItsAddress, expected.OfItsAddress) << "step " << step;
            }
            EXPECT_EQ(places.HeldBy(address), std::count_if(list.begin(), list.end(), [&](const TWaitingConnection& c) {
                          return c.Address == address;
                      }));
            const TPlace* oldest = nullptr;
            for (const auto& p : held)
                if (p->Address == address && (!oldest || p->Arrival < oldest->Arrival)) oldest = p.get();
            EXPECT_EQ(places.OldestOf(address), oldest) << "step " << step << ", " << newcomer;
        }
    }
}

// The first close is told at once; those within the next second are told by the next line, at the next close
// or as soon as the second has passed, naming the last of them and counting them all.
TEST(WaitingConnections, ClosesAreToldInOneLineASecondWithTheirCount)
{
    struct TStep {
        uint32_t Now;
        const char* Closed;   // the address of a close at Now; none: only asks whether a line is due
        const char* Line;     // the line due then; empty: none
    };
    const uint32_t start = 0xFFFFFF00u;  // the tick wraps on the way
    const TStep steps[] = {
        {start, nullptr, ""},
        {start, "10.0.0.1", "HTTP connection from 10.0.0.1 closed: 9 connections wait on the HTTP port, 5 of them from "
                            "its address, this its oldest"},
        {start + 1, "10.0.0.2", ""},
        {start + 500, "10.0.0.3", ""},
        {start + 999, nullptr, ""},
        {start + 1000, nullptr, "HTTP connection from 10.0.0.3 closed: 9 connections wait on the HTTP port, 5 of them "
                                "from its address, this its oldest, 2 closed so since the last line"},
        {start + 1001, nullptr, ""},
        {start + 1500, "10.0.0.4", ""},
        {start + 2000, "10.0.0.5", "HTTP connection from 10.0.0.5 closed: 9 connections wait on the HTTP port, 5 of "
                                   "them from its address, this its oldest, 2 closed so since the last line"},
        {start + 9000, nullptr, ""},
        {start + 9000, "10.0.0.6", "HTTP connection from 10.0.0.6 closed: 9 connections wait on the HTTP port, 5 of "
                                   "them from its address, this its oldest"},
    };
    TWaitingClosesReport report("HTTP", "on the HTTP port");
    for (const TStep& step : steps) {
        // What the owner's timer is told to wait for: the line due once it has waited that long, none when
        // nothing is held back.
        const std::optional<uint32_t> wait = report.Pace().MsToHeldLine(step.Now);
        const String line = step.Closed ? report.Closed(step.Now, step.Closed, 9, 5) : report.Due(step.Now);
        EXPECT_EQ(line, step.Line) << step.Now - start;
        if (!step.Closed) {
            EXPECT_EQ(wait && *wait == 0, !line.empty()) << step.Now - start;
        }
    }
    EXPECT_FALSE(report.Pace().MsToHeldLine(start + 9000));
}

TEST(WaitingConnections, TheReasonTellsTheAddressShareAndTheClosesSinceTheLastLine)
{
    EXPECT_EQ(WaitingCloseReason(64, "for their login", 60, 1),
              "64 connections wait for their login, 60 of them from its address, this its oldest");
    EXPECT_EQ(WaitingCloseReason(68, "to authenticate", 67, 958),
              "68 connections wait to authenticate, 67 of them from its address, this its oldest, 958 closed so "
              "since the last line");
    EXPECT_EQ(WaitingCloseReason(96, "to authenticate", 96, 2, 96),
              "96 connections wait to authenticate, 96 of them from its address, and 96 closed for room are still "
              "closing: this its newest, 2 closed so since the last line");
}

// ---- The waiting room: closes for room that end on another thread

struct TRoomCase {
    const char* Name;
    int32_t Max;
    // Held places oldest first: their address, and whether their connection can go at once.
    std::vector<std::pair<const char*, bool>> Held;
    int32_t Closing; // closes for room under way before the newcomer
    const char* Newcomer;
    int Victim; // the held place it takes (-1: none); -2: it is turned away
    bool VictimClosing;
};

const TRoomCase RoomCases[] = {
    {"below the bound: a place of its own", 3, {{"10.0.0.1", false}}, 0, "10.0.0.1", -1, false},
    {"no bound", 0, {{"10.0.0.1", false}}, 0, "10.0.0.1", -1, false},
    {"the top address's oldest goes, its close under way", 3,
     {{"10.0.0.2", false}, {"10.0.0.1", false}, {"10.0.0.1", false}}, 0, "10.0.0.1", 1, true},
    {"one that can go at once goes at once", 3, {{"10.0.0.1", true}, {"10.0.0.1", false}, {"10.0.0.2", false}}, 0,
     "10.0.0.3", 0, false},
    {"closes under way: the top address's newest that goes at once", 3,
     {{"10.0.0.1", false}, {"10.0.0.1", true}, {"10.0.0.1", false}}, 3, "10.0.0.1", 1, false},
    {"closes under way and none goes at once: the top address is turned away", 3,
     {{"10.0.0.1", false}, {"10.0.0.1", false}, {"10.0.0.2", false}}, 3, "10.0.0.1", -2, false},
    {"... and so is an address holding as many", 2, {{"10.0.0.1", false}, {"10.0.0.2", false}}, 2, "10.0.0.2", -2,
     false},
    {"... but another address takes the oldest", 3, {{"10.0.0.1", false}, {"10.0.0.1", false}, {"10.0.0.2", false}},
     3, "10.0.0.3", 0, true},
    {"... up to four times the bound under way", 3,
     {{"10.0.0.1", false}, {"10.0.0.1", false}, {"10.0.0.2", false}}, 12, "10.0.0.3", -2, false},
};

TEST(WaitingConnections, AWaitingRoomTakesAPlaceThatGoesAtOnceWhileClosesAreUnderWay)
{
    for (const TRoomCase& c : RoomCases) {
        SCOPED_TRACE(c.Name);
        TWaitingRoom room;
        struct TPlace : TAddressPlace {
            bool GoesAtOnce = false;
            bool Gone = false;
        };
        const auto stays = [](TAddressPlace&) { return false; };
        // Closes under way first: places of another address past a bound above them, the places then left.
        std::vector<TPlace> closing(2 * static_cast<size_t>(c.Closing) + 1);
        room.SetMax(c.Closing + 1);
        for (TPlace& pending : closing) room.Enter(pending, AdmissionAddressOf("192.0.2.1"), stays);
        for (TPlace& pending : closing) room.Leave(pending);
        room.SetMax(0);
        std::vector<TPlace> places(c.Held.size());
        for (size_t i = 0; i < c.Held.size(); ++i) {
            places[i].GoesAtOnce = c.Held[i].second;
            room.Enter(places[i], AdmissionAddressOf(c.Held[i].first), stays);
        }
        ASSERT_EQ(room.Closing(), c.Closing);
        room.SetMax(c.Max);
        TPlace newcomer;
        const TWaitingRoom::TEntry entry = room.Enter(newcomer, AdmissionAddressOf(c.Newcomer), [](TAddressPlace& p) {
            auto& place = static_cast<TPlace&>(p);
            place.Gone = place.GoesAtOnce;
            return place.GoesAtOnce;
        });
        EXPECT_EQ(entry.TurnedAway, c.Victim == -2);
        EXPECT_EQ(newcomer.HoldsPlace(), c.Victim != -2);
        const int victim = entry.Victim ? static_cast<int>(static_cast<TPlace*>(entry.Victim) - places.data()) : -1;
        EXPECT_EQ(c.Victim == -2 ? -1 : c.Victim, victim);
        EXPECT_EQ(entry.VictimClosing, c.VictimClosing);
        if (entry.Victim) {
            EXPECT_FALSE(entry.Victim->HoldsPlace());
            EXPECT_EQ(static_cast<TPlace*>(entry.Victim)->Gone, !c.VictimClosing);
        }
        EXPECT_EQ(room.Closing(), c.Closing + (c.VictimClosing ? 1 : 0));
    }
}

} // namespace
