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

struct TWaitingCase {
    const char* Address;
    uint64_t Age;
    bool MidWay = false;
};

struct TChoiceCase {
    const char* Name;
    std::vector<TWaitingCase> Waiting;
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
    {"one each: a silent one goes before an older one mid-way", {{"10.0.0.1", 90, true}, {"10.0.0.2", 10}}, 1, 1},
    {"one each, all mid-way: the one stalled longest",
     {{"10.0.0.1", 30, true}, {"10.0.0.2", 80, true}, {"10.0.0.3", 50, true}}, 1, 1},
    {"the address holding the most still goes first, its silent one",
     {{"10.0.0.1", 5}, {"10.0.0.2", 90, true}, {"10.0.0.2", 3}, {"10.0.0.3", 99}}, 2, 2},
    {"the address holding the most, none of it silent: its one stalled longest",
     {{"10.0.0.1", 99}, {"10.0.0.2", 10, true}, {"10.0.0.2", 40, true}}, 2, 2},
    {"as many each: a silent choice before one mid-way",
     {{"10.0.0.1", 99, true}, {"10.0.0.1", 98, true}, {"10.0.0.2", 1, true}, {"10.0.0.2", 2}}, 3, 2},
};

TEST(WaitingConnections, OfTheAddressHoldingTheMostASilentOneGoesFirstThenTheOneStalledLongest)
{
    for (const TChoiceCase& c : ChoiceCases) {
        std::vector<TWaitingConnection> waiting;
        for (const TWaitingCase& w : c.Waiting) waiting.push_back({AdmissionAddressOf(w.Address), w.Age, w.MidWay});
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
// places are taken, renewed, make progress and are left in a shuffled order by a few addresses (ties between
// addresses holding as many come often then) and by one address holding most.
TEST(WaitingConnections, PlacesKeptByAddressChooseAsTheListDoes)
{
    struct TPlace : TAddressPlace {
        TAdmissionAddress Address;
        uint64_t Arrival = 0; // mid-way: its last progress
    };
    const char* const Addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::1", "2001:db8::2", "10.0.0.1"};
    std::mt19937 random(50);
    std::vector<std::unique_ptr<TPlace>> held;
    TAddressPlaces places;
    uint64_t arrivals = 0;
    for (int step = 0; step < 3000; ++step) {
        const unsigned move = random() % 7;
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
        } else if (move == 4) {
            // Progress, once or again: the last to go of those mid-way.
            TPlace& moved = *held[random() % held.size()];
            places.Progress(moved);
            EXPECT_TRUE(moved.MidWay());
            moved.Arrival = ++arrivals;
        } else {
            const size_t leaving = random() % held.size();
            places.Leave(*held[leaving]);
            EXPECT_FALSE(held[leaving]->HoldsPlace());
            places.Leave(*held[leaving]);  // twice: nothing more
            held.erase(held.begin() + static_cast<ptrdiff_t>(leaving));
        }
        ASSERT_EQ(places.Held(), static_cast<int32_t>(held.size()));
        std::vector<TWaitingConnection> list;
        for (const auto& p : held) list.push_back({p->Address, arrivals + 1 - p->Arrival, p->MidWay()});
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
            // Its first to go: its oldest silent one, else the one mid-way stalled longest.
            const TPlace* first = nullptr;
            for (const auto& p : held)
                if (p->Address == address &&
                    (!first || std::pair(p->MidWay(), p->Arrival) < std::pair(first->MidWay(), first->Arrival)))
                    first = p.get();
            EXPECT_EQ(places.OldestOf(address), first) << "step " << step << ", " << newcomer;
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

// ---- The waiting room: places the proven addresses keep

struct THeldCase {
    const char* Address;
    bool Proven = false;
    bool MidWay = false;
};

struct TReserveCase {
    const char* Name;
    std::vector<THeldCase> Held; // oldest first, of a room of 4 places, 2 of them kept for the proven
    const char* Newcomer;
    bool NewcomerProven;
    int Victim;
    const char* ProvedSince = nullptr; // an address that proved itself while it held its places
};

const TReserveCase ReserveCases[] = {
    {"a stranger takes a stranger's place, though a proven one is older",
     {{"10.0.0.1", true}, {"10.0.0.2"}, {"10.0.0.3"}, {"10.0.0.4"}}, "10.0.0.9", false, 1},
    {"... and so while the proven hold their share",
     {{"10.0.0.1", true}, {"10.0.0.2", true}, {"10.0.0.3"}, {"10.0.0.4"}}, "10.0.0.9", false, 2},
    {"the stranger address holding the most loses, not the oldest stranger",
     {{"10.0.0.1", true}, {"10.0.0.3"}, {"10.0.0.4"}, {"10.0.0.4"}}, "10.0.0.9", false, 2},
    {"proven past their share: a stranger takes the top proven address's place",
     {{"10.0.0.3"}, {"10.0.0.2", true}, {"10.0.0.1", true}, {"10.0.0.1", true}}, "10.0.0.9", false, 2},
    {"all proven: a stranger takes the top proven address's place",
     {{"10.0.0.1", true}, {"10.0.0.2", true}, {"10.0.0.2", true}, {"10.0.0.3", true}}, "10.0.0.9", false, 1},
    {"a proven newcomer takes the top stranger's place while the proven hold less than their share",
     {{"10.0.0.2"}, {"10.0.0.1"}, {"10.0.0.5", true}, {"10.0.0.1"}}, "10.0.0.9", true, 1},
    {"a proven newcomer at the proven share takes a proven place",
     {{"10.0.0.1", true}, {"10.0.0.2"}, {"10.0.0.3", true}, {"10.0.0.4"}}, "10.0.0.9", true, 0},
    {"among strangers a silent one goes before an older one mid-way",
     {{"10.0.0.1", false, true}, {"10.0.0.5", true}, {"10.0.0.2"}, {"10.0.0.3"}}, "10.0.0.9", false, 2},
    {"among the proven too",
     {{"10.0.0.1", true, true}, {"10.0.0.2"}, {"10.0.0.3", true}, {"10.0.0.4"}}, "10.0.0.9", true, 2},
    {"an address that proves itself keeps the places it holds",
     {{"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.3"}, {"10.0.0.4"}}, "10.0.0.9", false, 1, "10.0.0.1"},
};

TEST(WaitingConnections, ProvenAddressesKeepHalfThePlacesFromStrangers)
{
    for (const TReserveCase& c : ReserveCases) {
        SCOPED_TRACE(c.Name);
        TWaitingRoom room;
        room.SetMax(4);
        ASSERT_EQ(room.Reserved(), 2);
        const auto stays = [](TAddressPlace&) { return false; };
        std::vector<TAddressPlace> places(c.Held.size());
        for (size_t i = 0; i < c.Held.size(); ++i) {
            room.Enter(places[i], AdmissionAddressOf(c.Held[i].Address), c.Held[i].Proven, stays);
            if (c.Held[i].MidWay) room.Progress(places[i]);
        }
        if (c.ProvedSince) room.Proved(AdmissionAddressOf(c.ProvedSince));
        const int32_t provenBefore = room.HeldByProven();
        TAddressPlace newcomer;
        const TWaitingRoom::TEntry entry = room.Enter(newcomer, AdmissionAddressOf(c.Newcomer), c.NewcomerProven, stays);
        ASSERT_TRUE(entry.Victim);
        EXPECT_EQ(static_cast<int>(entry.Victim - places.data()), c.Victim);
        EXPECT_FALSE(entry.Victim->HoldsPlace());
        EXPECT_TRUE(newcomer.HoldsPlace());
        EXPECT_EQ(room.Held(), 4);
        const bool victimProven = c.Held[static_cast<size_t>(c.Victim)].Proven ||
                                  (c.ProvedSince && String(c.ProvedSince) == c.Held[static_cast<size_t>(c.Victim)].Address);
        EXPECT_EQ(room.HeldByProven(), provenBefore - (victimProven ? 1 : 0) + (c.NewcomerProven ? 1 : 0));
        room.Leave(newcomer);
        for (TAddressPlace& place : places) room.Leave(place);
        EXPECT_EQ(room.Held(), 0);
        EXPECT_EQ(room.HeldByProven(), 0);
    }
}

// A flood of strangers' newcomers, silent, reopened as fast as the room closes them, never closes a proven client's
// place, nor a stranger's that has sent something.
TEST(WaitingConnections, AFloodOfSilentStrangersClosesNoProvenPlaceAndNoneMidWay)
{
    constexpr int32_t Max = 64;
    TWaitingRoom room;
    room.SetMax(Max);
    const auto stays = [](TAddressPlace&) { return false; };
    TAddressPlace proven, speaking;
    std::vector<TAddressPlace> flood(Max * 20);
    size_t next = 0;
    const auto knock = [&] {
        const int n = static_cast<int>(next);
        const String address = "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250);
        const TWaitingRoom::TEntry entry = room.Enter(flood[next++], AdmissionAddressOf(address), false, stays);
        if (entry.VictimClosing) room.Closed();
        return entry.Victim;
    };
    while (next < static_cast<size_t>(Max)) knock();
    room.Enter(proven, AdmissionAddressOf("127.0.0.2"), true, stays);
    room.Enter(speaking, AdmissionAddressOf("127.0.0.3"), false, stays);
    room.Progress(speaking);
    while (next < flood.size()) {
        const TAddressPlace* victim = knock();
        ASSERT_NE(victim, nullptr);
        ASSERT_NE(victim, &proven);
        ASSERT_NE(victim, &speaking);
    }
    EXPECT_TRUE(proven.HoldsPlace());
    EXPECT_TRUE(speaking.HoldsPlace());
}

// ---- The addresses that proved themselves

TEST(WaitingConnections, ProvenAddressesAreRememberedForAnHour)
{
    constexpr uint64_t Hour = TProvenAddresses::RememberedMs;
    struct TStep {
        uint64_t Now;
        const char* Proved; // proves itself at Now; none: only asks
        const char* Asked;
        bool Proven;
    };
    const uint64_t t = 5'000'000'000ull; // past what a 32-bit tick holds
    const TStep steps[] = {
        {t, nullptr, "10.0.0.1", false},
        {t, "10.0.0.1", "10.0.0.1", true},
        {t, nullptr, "::ffff:10.0.0.1", true},
        {t, nullptr, "10.0.0.2", false},
        {t + 1, "2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true}, // its /64
        {t + 1, nullptr, "2001:db8:1:3::1", false},
        {t + Hour - 1, nullptr, "10.0.0.1", true},
        {t + Hour, nullptr, "10.0.0.1", false}, // an hour on, forgotten
        {t + Hour, nullptr, "2001:db8:1:2::5", true},
        {t + Hour, "10.0.0.3", "10.0.0.3", true},
        {t + Hour + 1, "2001:db8:1:2::1", "2001:db8:1:2::1", true}, // proved again: its hour starts over
        {t + 2 * Hour, nullptr, "10.0.0.3", false},
        {t + 2 * Hour, nullptr, "2001:db8:1:2::1", true},
        {t + 2 * Hour + 1, nullptr, "2001:db8:1:2::1", false},
    };
    TProvenAddresses proven(3);
    for (const TStep& step : steps) {
        if (step.Proved) {
            EXPECT_TRUE(proven.Proved(AdmissionAddressOf(step.Proved), step.Now)) << step.Proved;
        }
        EXPECT_EQ(proven.Proven(AdmissionAddressOf(step.Asked), step.Now), step.Proven)
            << step.Now - t << ": " << step.Asked;
        EXPECT_LE(proven.Size(), 3u);
    }
    TProvenAddresses none(0);
    EXPECT_FALSE(none.Proved(AdmissionAddressOf("10.0.0.1"), t));
    EXPECT_FALSE(none.Proven(AdmissionAddressOf("10.0.0.1"), t));
}

// A full table: a proof takes the place of one an hour old, never of a younger one.
struct TFullProofCase {
    const char* Name;
    uint64_t HeldAt[3];          // when 10.0.0.1, .2 and .3 proved themselves, filling a table of 3
    const char* Proved;          // then proves itself
    uint64_t ProvedAt;
    bool Remembered;
    std::vector<const char*> ProvenThen;    // at ProvedAt, after the proof
    std::vector<const char*> NotProvenThen;
};

constexpr uint64_t Hour = TProvenAddresses::RememberedMs;

const TFullProofCase FullProofCases[] = {
    {"every proof younger than an hour: a new address is not remembered",
     {0, 1, 2}, "10.0.0.9", Hour - 1, false, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {"10.0.0.9"}},
    {"one an hour old to the millisecond: a new address takes its place",
     {0, 1, 2}, "10.0.0.9", Hour, true, {"10.0.0.9", "10.0.0.2", "10.0.0.3"}, {"10.0.0.1"}},
    {"the oldest gives way, whatever order the table was filled in",
     {5, 0, 9}, "10.0.0.9", Hour + 4, true, {"10.0.0.9", "10.0.0.1", "10.0.0.3"}, {"10.0.0.2"}},
    {"all an hour old: a new address takes one place and the others are forgotten as asked",
     {0, 1, 2}, "10.0.0.9", 3 * Hour, true, {"10.0.0.9"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
    {"a held address proving itself again keeps its place, however full",
     {0, 1, 2}, "10.0.0.1", Hour - 1, true, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {"10.0.0.9"}},
    {"... and is remembered when an hour old, its hour starting over",
     {0, 1, 2}, "10.0.0.1", Hour + 1, true, {"10.0.0.1", "10.0.0.3"}, {"10.0.0.2"}},
};

TEST(WaitingConnections, AFullTableOfProofsForgetsOnlyOnesAnHourOld)
{
    const uint64_t t = 5'000'000'000ull;
    for (const TFullProofCase& c : FullProofCases) {
        SCOPED_TRACE(c.Name);
        TProvenAddresses proven(3);
        // In the order of their times, as a clock gives them.
        std::vector<int> order{0, 1, 2};
        std::sort(order.begin(), order.end(), [&c](int a, int b) { return c.HeldAt[a] < c.HeldAt[b]; });
        for (const int i : order)
            ASSERT_TRUE(proven.Proved(AdmissionAddressOf("10.0.0." + std::to_string(i + 1)), t + c.HeldAt[i]));
        EXPECT_EQ(proven.Proved(AdmissionAddressOf(c.Proved), t + c.ProvedAt), c.Remembered);
        for (const char* address : c.ProvenThen)
            EXPECT_TRUE(proven.Proven(AdmissionAddressOf(address), t + c.ProvedAt)) << address;
        for (const char* address : c.NotProvenThen)
            EXPECT_FALSE(proven.Proven(AdmissionAddressOf(address), t + c.ProvedAt)) << address;
        EXPECT_LE(proven.Size(), 3u);
    }
}

// The addresses as a port counts them: a proven one, the many others that prove themselves, the flood's.
TAdmissionAddress LoopbackAddress(int Second, int Index)
{
    return AdmissionAddressOf("127." + std::to_string(Second) + "." + std::to_string(Index / 250) + "." +
                              std::to_string(Index % 250 + 1));
}

// As a port does it: an address that proved itself, then as many others as the table holds, one after the other;
// then the proven address opens more connections than half the places while a flood from 500 other addresses takes
// the rest, each newcomer asking whether its address is proven. The first proof keeps its address half the places.
TEST(WaitingConnections, AnAddressProvedWithinTheHourKeepsItsHalfAfterAFullTableOfOtherProofs)
{
    constexpr int32_t Max = 1024;
    constexpr int Own = 700;
    constexpr int FloodAddresses = 500;
    const uint64_t t = 5'000'000'000ull;
    const TAdmissionAddress returning = AdmissionAddressOf("127.0.0.1");
    for (const bool othersProve : {false, true}) {
        SCOPED_TRACE(othersProve ? "after a full table of other proofs" : "alone");
        TProvenAddresses proven;
        TWaitingRoom room;
        room.SetMax(Max);
        const auto stays = [](TAddressPlace&) { return false; };
        ASSERT_TRUE(proven.Proved(returning, t));
        uint64_t now = t + 1;
        for (int i = 0; othersProve && i < static_cast<int>(TProvenAddresses::DefaultCapacity); ++i)
            proven.Proved(LoopbackAddress(1, i), now++);
        std::vector<TAddressPlace> own(Own), flood(Max * 8);
        int opened = 0;
        const auto enter = [&](TAddressPlace& place, const TAdmissionAddress& address) {
            const TWaitingRoom::TEntry entry = room.Enter(place, address, proven.Proven(address, now++), stays);
            if (entry.VictimClosing) room.Closed();
        };
        for (size_t i = 0; i < flood.size(); ++i) {
            if (opened < Own && i % 2 == 0) enter(own[static_cast<size_t>(opened++)], returning);
            enter(flood[i], LoopbackAddress(3, static_cast<int>(i) % FloodAddresses));
        }
        const auto kept = std::count_if(own.begin(), own.end(), [](const TAddressPlace& p) { return p.HoldsPlace(); });
        EXPECT_GE(kept, room.Reserved());
        EXPECT_EQ(room.Held(), Max);
        for (TAddressPlace& place : own) room.Leave(place);
        for (TAddressPlace& place : flood) room.Leave(place);
    }
}

} // namespace
