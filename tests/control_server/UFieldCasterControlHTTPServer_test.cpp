/*
 * Tests the control server's HTTP route that takes a position in the query and answers a JSON list
 * of streaming endpoints. Each test builds a location manager over a registry file in a temporary
 * directory, starts the HTTP server over it on a loopback port, and adds locations straight
 * through the manager. Requests go through HTTPGet or a THTTPTestConnection, and answers are
 * checked as exact text or parsed JSON. The tests cover the answer's form and escaping, which
 * locations are selected, how ReadPosition reads the query, the 404 and 400 answers, garbage on a
 * connection, and requests that run while locations are switched on and off.
 */
#include "UFieldCasterControlHTTPServer.h"

#include "ControlLocationTestSupport.h"
#include "HTTPTestClient.h"
#include "TestFiles.h"
#include "ThreadTestSupport.h"
#include "UFuncoesCrypt.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <climits>
#include <filesystem>
#include <set>
#include <thread>

namespace fc {
namespace {

using test::HTTPGet;
using test::Location;
using test::LocationId;
using test::SquareSessionTarget;
using test::THTTPTestConnection;
using test::THTTPTestResponse;
using Json = nlohmann::ordered_json;

// Every slot of every weekday out of operation.
TBytes NeverOperating()
{
    // Builds the same schedule text for each of the seven weekdays and serializes them as named
    // string parameters, in the form a location's OperationSchedule holds.
    TCommParams p;
    const String allDayOff = EncodeLengthPrefixedList({"CO:1", "R0:" + EncodeLengthPrefixedList({"I:0", "F:287", "S:OFF"})});
    for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
        p.CreateStringParam(day, allDayOff);
    return p.Serialize();
}

// The route's server on a free loopback port over a directory of a throw-away registry file.
class LocationRoute : public ::testing::Test {
protected:
    LocationRoute()
    {
        // The registry path is set before the manager is created and initialized, so the directory
        // reads and stores in the throw-away file; if the server could not bind, BoundPort leaves
        // Port at 0, which the first test reports with LastStartError.
        TRegistryStore::Default().SetPath(Dir + "/reg.db");
        Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
        Directory->Initialize();
        Server = std::make_unique<TFieldCasterControlHTTPServer>(*Directory);
        Server->SetActive(true);
        Port = Server->BoundPort();
    }
    ~LocationRoute() override
    {
        // The server was constructed over *Directory, so it is destroyed first; the registry path
        // is cleared only after both are gone.
        Server.reset();
        Directory.reset();
        TRegistryStore::Default().SetPath({});
    }

    // An ASSERT inside a helper returns only from the helper, so a refused location marks the test
    // failed but the calling test body keeps running.
    void Add(const TFieldCasterControlLocationData& d) { ASSERT_TRUE(Directory->AddOrUpdateLocation(d)); }

    // The names of the endpoints answered for the target, in answer order; fails on anything but JSON.
    std::vector<String> Names(const String& target)
    {
        const THTTPTestResponse r = HTTPGet(Port, target);
        EXPECT_EQ(r.Status, 200) << target;
        EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8") << target;
        std::vector<String> names;
        // Parsing with exceptions off yields a discarded value for a body that is not JSON, which
        // fails the object check and is reported with the body instead of throwing.
        const Json j = Json::parse(r.Body, nullptr, false);
        if (!j.is_object() || !j.contains("endpoints")) {
            ADD_FAILURE() << target << " answered " << r.Body;
            return names;
        }
        for (const auto& e : j["endpoints"]) names.push_back(e["locationName"].get<String>());
        return names;
    }

    // Scratch is declared before Dir, and members are initialized in declaration order, so its
    // Path exists when Dir copies it.
    const test::TTempDir Scratch{"fcroute"};
    const String Dir = Scratch.Path;
    std::unique_ptr<TFieldCasterControlServerLocationManager> Directory;
    std::unique_ptr<TFieldCasterControlHTTPServer> Server;
    uint16_t Port = 0;
};

} // namespace

// ---- The answer's form --------------------------------------------------------------------------------

TEST_F(LocationRoute, AnswersTheEndpointListInItsExactForm)
{
    ASSERT_NE(Port, 0) << Server->LastStartError();
    TFieldCasterControlLocationData d = Location(LocationId(1), "Square");
    d.StreamServer.HTTPPort = 9999;  // never the port a phone is sent to
    Add(d);
    const THTTPTestResponse r = HTTPGet(Port, SquareSessionTarget);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
    // locationName carries the location's Description, as the twin with "Twin for phones" shows,
    // and the port is not the HTTPPort just set; quality is ten times Device.Quality, as the
    // escaping test works out with INT32_MAX.
    EXPECT_EQ(r.Body, R"({"endpoints":[{"locationName":"Square for phones","endpoint":{"host":"stream-Square",)"
                      R"("port":8655},"video":{"quality":40,"res":"1280x720"}}]})");

    // No open session is needed, and the method is not examined.
    THTTPTestConnection c(Port);
    // A POST with an empty body gets the same body as the GET.
    ASSERT_TRUE(c.SendRaw("POST " + SquareSessionTarget + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(c.ReadResponse().Body, r.Body);
}

TEST_F(LocationRoute, EmptyListWhenNothingServesThePosition)
{
    // The fence is centred at 10, 10, far from the square's position, so an active, operating
    // location still yields an empty list rather than an error.
    Add(Location(LocationId(1), "Far", true, {10.0f, 10.0f}));
    const THTTPTestResponse r = HTTPGet(Port, SquareSessionTarget);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"endpoints":[]})");
}

TEST_F(LocationRoute, TextsAreEscapedAndBadUTF8IsReplaced)
{
    TFieldCasterControlLocationData d = Location(LocationId(1), "Quoted");
    // The description mixes valid UTF-8, a quote, a backslash, a newline, a tab, byte 0x01 and a
    // lone 0xFF that is not valid UTF-8; the expected text keeps the valid parts and turns 0xFF
    // into U+FFFD, bytes EF BF BD.
    d.Description = "Pra\xC3\xA7" "a \"S\\\xC3\xA9\"\n\t\x01 \xFF end";
    d.Device.Resolution = "</script>";
    d.Device.Quality = INT32_MAX;  // told ten times over without wrapping
    Add(d);
    const THTTPTestResponse r = HTTPGet(Port, SquareSessionTarget);
    ASSERT_EQ(r.Status, 200);
    const Json j = Json::parse(r.Body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.Body;
    const Json& e = j["endpoints"][0];
    EXPECT_EQ(e["locationName"], "Pra\xC3\xA7" "a \"S\\\xC3\xA9\"\n\t\x01 \xEF\xBF\xBD end");
    EXPECT_EQ(e["video"]["res"], "</script>");
    // INT32_MAX times 10 is about 2.1e10, beyond 32 bits, so the value is read back as int64_t.
    EXPECT_EQ(e["video"]["quality"].get<int64_t>(), int64_t{INT32_MAX} * 10);
    EXPECT_EQ(r.Body.find('\n'), std::string::npos);  // control characters travel escaped
}

// ---- Selection ----------------------------------------------------------------------------------------

TEST_F(LocationRoute, OnlyActiveOperatingLocationsWhoseFenceHoldsThePosition)
{
    Add(Location(LocationId(1), "Inside"));
    TFieldCasterControlLocationData off = Location(LocationId(2), "SwitchedOff");
    off.Active = false;
    Add(off);
    TFieldCasterControlLocationData closed = Location(LocationId(3), "OutOfSchedule");
    closed.OperationSchedule = NeverOperating();
    Add(closed);
    Add(Location(LocationId(4), "TooSmall", true, {-23.60f, -46.63f}, 5000));  // about 5.6 km away
    // The same streaming server twice: listed twice, nothing merged.
    TFieldCasterControlLocationData twin = Location(LocationId(5), "Inside");
    twin.Description = "Twin for phones";
    Add(twin);

    // Two entries come back and their order is not checked here, so they are sorted before
    // comparing.
    std::vector<String> names = Names(SquareSessionTarget);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<String>{"Inside for phones", "Twin for phones"}));

    // Each change to the directory shows on the next request without a restart: switching
    // SwitchedOff on gives 3 names, then deleting the twin and switching 1 off leaves only
    // SwitchedOff, while OutOfSchedule and TooSmall stay out throughout.
    ASSERT_TRUE(Directory->SetLocationActive(off.KEVA, true));
    EXPECT_EQ(Names(SquareSessionTarget).size(), 3u);
    ASSERT_TRUE(Directory->DeleteLocation(twin.KEVA));
    ASSERT_TRUE(Directory->SetLocationActive(TKEVA::CreateNew(LocationId(1)), false));
    EXPECT_EQ(Names(SquareSessionTarget), (std::vector<String>{"SwitchedOff for phones"}));
}

TEST_F(LocationRoute, FencesAcrossTheAntimeridianAndAroundAPole)
{
    Add(Location(LocationId(1), "DateLine", true, {0.0f, 179.99f}, 5000));
    Add(Location(LocationId(2), "NorthPole", true, {89.99f, 0.0f}, 5000));
    const struct {
        const char* Query;
        std::vector<String> Names;
    } cases[] = {
        {"Lat=0&Lng=-179.99", {"DateLine for phones"}},   // about 2.2 km, over the line
        {"Lat=0&Lng=180", {"DateLine for phones"}},
        {"Lat=0&Lng=-179.9", {}},                          // about 12 km
        {"Lat=89.99&Lng=180", {"NorthPole for phones"}},   // over the pole, about 2.2 km
        {"Lat=90&Lng=-123", {"NorthPole for phones"}},
        {"Lat=89.9&Lng=180", {}},                          // over the pole, about 12 km
    };
    // Each query goes to the start path and must list exactly the expected names, an empty list
    // when the distance across the line or over the pole exceeds the fence.
    for (const auto& c : cases) EXPECT_EQ(Names(String("/Interface/StartStreamingSession?") + c.Query), c.Names) << c.Query;
}

// ---- Reading the request ------------------------------------------------------------------------------

TEST_F(LocationRoute, PathAndQueryFormsThatAreAccepted)
{
    // Accepted forms: a lower-case path, the parameters reversed, extra path segments, unknown
    // parameters, blanks encoded as %20 around the value, and an over-long decimal; the later
    // Lat=50 lies far outside the square's fence, so the match shows the first Lat is the one
    // read.
    Add(Location(LocationId(1), "Square"));
    const char* const targets[] = {
        "/interface/startstreamingsession?lat=-23.55&lng=-46.63",
        "/Interface/StartStreamingSession?Lng=-46.63&Lat=-23.55",
        "/Interface/StartStreamingSession/ignored/segments?Lat=-23.55&Lng=-46.63",
        "/Interface/StartStreamingSession?x=1&Lat=%20-23.55%20&Lng=-46.63&Lat=50",
        "/Interface/StartStreamingSession?Lat=-23.550000000000000000000000000001&Lng=-46.63",
    };
    for (const char* t : targets) EXPECT_EQ(Names(t), std::vector<String>{"Square for phones"}) << t;
}

// Which positions are read, and why the others are refused; the route answers each refusal 400.
TEST_F(LocationRoute, ReadsOnlyDecimalPositionsWithinRange)
{
    using P = TPositionQuery;
    const struct {
        const char* Query;
        P Result;
        float Lat, Lng;
    } cases[] = {
        {"Lat=-23.55&Lng=-46.63", P::Valid, -23.55f, -46.63f},
        {"Lat=+5&Lng=-0", P::Valid, 5.0f, 0.0f},
        {"Lat=5.&Lng=.5", P::Valid, 5.0f, 0.5f},
        {"Lat=90&Lng=-180", P::Valid, 90.0f, -180.0f},  // the bounds themselves are positions
        {"", P::Missing, 0, 0},
        {"Lat=5", P::Missing, 0, 0},
        {"Lng=5", P::Missing, 0, 0},
        {"Lat&Lng", P::Missing, 0, 0},  // named without "=": no value
        {"Lat=&Lng=", P::Missing, 0, 0},
        {"Lat=1&Lng= ", P::Missing, 0, 0},  // the query as decoded: blanks trimmed
        {"Lat=abc&Lng=xyz", P::NotDecimal, 0, 0},
        {"Lat=12,5&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=nan&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=0&Lng=inf", P::NotDecimal, 0, 0},
        {"Lat=0x10&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=-2.355e1&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=1.2.3&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=--1&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=1-&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=+&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=.&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=1 2&Lng=0", P::NotDecimal, 0, 0},
        {"Lat=90.5&Lng=0", P::OutOfRange, 0, 0},
        {"Lat=-91&Lng=0", P::OutOfRange, 0, 0},
        {"Lat=0&Lng=180.01", P::OutOfRange, 0, 0},
        // Far beyond what a float holds: refused, never narrowed to some other value.
        {"Lat=0&Lng=-1000000000000000000000000000000000000000000000000000", P::OutOfRange, 0, 0},
    };
    // Refusals expect 0 in both parts, so on refusal the parts hold zeros rather than partly read
    // values.
    for (const auto& c : cases) {
        TLatLngValues p;
        EXPECT_EQ(ReadPosition(c.Query, p), c.Result) << c.Query;
        EXPECT_FLOAT_EQ(p.Lat.Value, c.Lat) << c.Query;
        EXPECT_FLOAT_EQ(p.Lng.Value, c.Lng) << c.Query;
    }
    // Through HTTP, a missing position, one that is not decimal and one out of range are each
    // answered 400 with no endpoint list in the body.
    for (const char* q : {"", "?Lat=nan&Lng=0", "?Lat=91&Lng=0"}) {
        const THTTPTestResponse r = HTTPGet(Port, String("/Interface/StartStreamingSession") + q);
        EXPECT_EQ(r.Status, 400) << q;
        EXPECT_EQ(r.Body.find("endpoints"), std::string::npos) << q;
    }
}

TEST_F(LocationRoute, OtherPathsAnswerNotFound)
{
    // Other paths under Interface, the name without its Interface segment, another first segment
    // and the root all answer 404.
    for (const char* target : {"/Interface/StopStreamingSession?Lat=0&Lng=0", "/Interface?Lat=0&Lng=0",
                               "/StartStreamingSession?Lat=0&Lng=0", "/Other/StartStreamingSession?Lat=0&Lng=0", "/"})
        EXPECT_EQ(HTTPGet(Port, target).Status, 404) << target;
}

TEST_F(LocationRoute, GarbageOnTheConnectionLeavesTheRouteAnswering)
{
    Add(Location(LocationId(1), "Square"));
    {
        THTTPTestConnection bad(Port);
        // The length 15 is given because the text starts with a NUL byte, and a String built from
        // the bare pointer would stop there.
        ASSERT_TRUE(bad.SendRaw(String("\x00\x01\x02 GARBAGE\r\n\r\n", 15)));
        const THTTPTestResponse r = bad.ReadResponse();
        // Status 0 stands for a connection closed without any answer, which is allowed as well as
        // an error status.
        EXPECT_TRUE(r.Status == 0 || r.Status >= 400);
    }
    EXPECT_EQ(Names(SquareSessionTarget), std::vector<String>{"Square for phones"});
}

// ---- Concurrency --------------------------------------------------------------------------------------

// Requests on several connections while the directory changes: every answer is whole, and lists exactly the
// locations that were switched on at some moment of the run.
TEST_F(LocationRoute, AnswersStayWholeWhileLocationsChange)
{
    // Twenty locations, all served at the square's position; each of the four client threads keeps
    // its own connection and counts as bad any answer that is not 200, does not parse or lists
    // more than 20 endpoints.
    for (int i = 1; i <= 20; ++i) Add(Location(LocationId(i), "L" + std::to_string(i)));
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0}, bad{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&] {
            THTTPTestConnection c(Port);
            while (!stop.load()) {
                const THTTPTestResponse r = c.Get(SquareSessionTarget);
                const Json j = Json::parse(r.Body, nullptr, false);
                if (r.Status != 200 || j.is_discarded() || j["endpoints"].size() > 20) ++bad;
                ++answers;
            }
        });
    // Ten rounds switch every location off on even rounds and on on odd ones; the last round, 9,
    // is odd, so all 20 end switched on.
    for (int round = 0; round < 10; ++round)
        for (int i = 1; i <= 20; ++i) Directory->SetLocationActive(TKEVA::CreateNew(LocationId(i)), round % 2 == 1);
    // The clients stop only after at least 40 answers in all have been counted.
    EXPECT_TRUE(test::SpinUntil([&] { return answers.load() >= 40; }));
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Names(SquareSessionTarget).size(), 20u);  // the last round switched every one on
}

} // namespace fc
