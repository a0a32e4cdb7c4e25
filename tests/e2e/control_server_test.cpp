// Starts the real FieldCasterControlServer on free loopback ports with a throw-away registry file, sets
// locations over its administration port with the administration client, asks its HTTP port for endpoints
// as a phone does, restarts it, feeds both ports bad input, and stops it with a signal.
#include "ControlRouteTestSupport.h"
#include "HTTPTestClient.h"
#include "FrameCostTestSupport.h"
#include "FullStoreTestSupport.h"
#include "HostileRecordFrames.h"
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"
#include "UAdminClient.h"
#include "UCustomTervalonProtocolServer.h"
#include "UFuncoesCrypt.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>


using namespace fc;
using namespace fc::test;

namespace {

constexpr THive LM = THive::LocalMachine;

// What the service wrote to its standard error besides the notices it may rightly print at start: its
// administration password is empty (the sandbox sets none), the HTTP places its limits allow, and the open-files
// limit is below what its ports' places take (a hard limit of a few thousand).
String ErrBesidesStartNotices(const TServiceProcess& service)
{
    static const String notices[] = {"FieldCasterControlServer: The administration password is empty: ",
                                     "FieldCasterControlServer: HTTP places: ",
                                     "FieldCasterControlServer: Open files limit "};
    String rest;
    size_t at = 0;
    while (at < service.Err.size()) {
        size_t end = service.Err.find('\n', at);
        end = end == String::npos ? service.Err.size() : end + 1;
        const String line = service.Err.substr(at, end - at);
        if (std::none_of(std::begin(notices), std::end(notices),
                         [&](const String& notice) { return line.rfind(notice, 0) == 0; }))
            rest += line;
        at = end;
    }
    return rest;
}
const String LocationsKey = "Software\\Tervalon Field Caster Control Server\\Config\\Locations";

// ---- Locations in their wire form, as an administration client writes them

struct TLoc {
    String Id;
    String Name;
    float Lat = 0, Lng = 0;
    bool Active = true;
    TBytes Schedule;
    int32_t Radius = 5000;
    String Host = "10.0.0.1";
    int32_t StreamPort = 8655;
};

TLoc Loc(const String& id, const String& name, float lat, float lng, bool active = true, TBytes schedule = {})
{
    TLoc l;
    l.Id = id;
    l.Name = name;
    l.Lat = lat;
    l.Lng = lng;
    l.Active = active;
    l.Schedule = std::move(schedule);
    return l;
}

TBytes LocationBlob(const TLoc& l)
{
    TCommParams device, geofence, server, p;
    device.CreateStringParam("Resolution", "1280x720");
    device.CreateIntegerParam("Quality", 4);
    geofence.CreateSingleParam("Latitude", l.Lat);
    geofence.CreateSingleParam("Longitude", l.Lng);
    geofence.CreateIntegerParam("Radius", l.Radius);
    server.CreateStringParam("Address", l.Host);
    server.CreateIntegerParam("TCPPort", l.StreamPort);
    server.CreateIntegerParam("HTTPPort", 8654);
    p.CreateStringParam("KEVA", l.Id);
    p.CreateStringParam("Name", l.Name);
    p.CreateStringParam("Description", l.Name + " for phones");
    p.CreateBooleanParam("Active", l.Active);
    p.CreateBytesParam("Device", device.Serialize());
    p.CreateBytesParam("Geofence", geofence.Serialize());
    p.CreateBytesParam("StreamServer", server.Serialize());
    p.CreateBytesParam("OperationSchedule", l.Schedule);
    return p.Serialize();
}

// Every slot of every weekday out of operation.
TBytes NeverOperating()
{
    TCommParams p;
    const String off = EncodeLengthPrefixedList({"CO:1", "R0:" + EncodeLengthPrefixedList({"I:0", "F:287", "S:OFF"})});
    for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
        p.CreateStringParam(day, off);
    return p.Serialize();
}

// A logged-in administration client of the control server.
class TControlAdmin {
public:
    explicit TControlAdmin(uint16_t port) : Client(Deadline)
    {
        Client.Connect("127.0.0.1", port, false);
        if (Client.Family() != "TCommCommandFCCS") throw std::runtime_error("not the control server: " + Client.Family());
        if (!Client.Login("")) throw std::runtime_error("login refused");
    }

    // The "RegistrationError" of the answer to the request ("" when none came).
    String Ask(const String& command, TCommParams& params)
    {
        Client.Send(command, &params);
        TAdminFrame frame;
        if (!Client.Receive(frame) || frame.Command != "TCommCommandFCCSLocationResponse") return "";
        const TCommParam* error = frame.Params->FindParam("RegistrationError");
        return error && error->GetParamType() == ptString ? static_cast<const TCommParamString*>(error)->Data() : "";
    }
    String Set(const TBytes& data)
    {
        TCommParams p;
        p.CreateBytesParam("Data", data);
        return Ask("TCommCommandFCCSSetLocation", p);
    }
    String Set(const TLoc& l) { return Set(LocationBlob(l)); }
    String SetActive(bool active, const String& kevas)
    {
        TCommParams p;
        p.CreateStringParam("Active", active ? "True" : "False");
        p.CreateStringParam("KEVAs", kevas);
        return Ask("TCommCommandFCCSSetLocationActive", p);
    }

    TAdminClient Client;
};

const TLoc Square = Loc("0000000A-0000-0000-0000-000000000001", "Square", -23.55f, -46.63f);
const TLoc DateLine = Loc("0000000A-0000-0000-0000-000000000002", "DateLine", 0.0f, 179.99f);
const TLoc Pole = Loc("0000000A-0000-0000-0000-000000000003", "Pole", 89.99f, 0.0f);
const TLoc Off = Loc("0000000A-0000-0000-0000-000000000004", "Off", -23.55f, -46.63f, false);
const TLoc Closed = Loc("0000000A-0000-0000-0000-000000000005", "Closed", -23.55f, -46.63f, true, NeverOperating());

// A registry file of its own, with the announcement switched off so that nothing leaves the machine.
class ControlServerProgram : public ::testing::Test {
protected:
    std::unique_ptr<TServiceProcess> Start(const std::vector<String>& extra = {})
    {
        return Sandbox.Start(TService::Control, extra);
    }

    TServiceSandbox Sandbox{"fccontrol-e2e"};
    const String& Registry = Sandbox.Registry;
};

} // namespace

TEST_F(ControlServerProgram, ServesEndpointsByPositionAndKeepsLocationsAcrossARestart)
{
    auto server = Start();
    {
        TControlAdmin admin(server->AdminPort);
        for (const TLoc& l : {Square, DateLine, Pole, Off, Closed}) EXPECT_EQ(admin.Set(l), "reNone") << l.Name;
    }
    struct {
        const char* Lat;
        const char* Lng;
        std::vector<String> Names;
    } cases[] = {
        {"-23.55", "-46.63", {"Square for phones"}},
        {"-23.56", "-46.62", {"Square for phones"}},  // about 1.5 km from the centre
        {"-23.60", "-46.63", {}},                     // about 5.6 km
        {"0", "-179.99", {"DateLine for phones"}},    // over the antimeridian, about 2.2 km
        {"0", "-179.9", {}},
        {"89.99", "180", {"Pole for phones"}},        // over the pole, about 2.2 km
        {"90", "0", {"Pole for phones"}},
        {"89.9", "180", {}},
        {"0", "0", {}},
    };
    const auto checkAll = [&] {
        for (const auto& c : cases) EXPECT_EQ(Endpoints(server->HTTPPort, c.Lat, c.Lng), c.Names) << c.Lat << "," << c.Lng;
    };
    checkAll();
    EXPECT_EQ(HTTPGet(server->HTTPPort, "/Interface/StartStreamingSession?Lat=-23.55&Lng=-46.63").Body,
              R"({"endpoints":[{"locationName":"Square for phones","endpoint":{"host":"10.0.0.1","port":8655},)"
              R"("video":{"quality":40,"res":"1280x720"}}]})");

    // Switched on, the inactive location joins; the one out of its schedule stays out.
    {
        TControlAdmin admin(server->AdminPort);
        EXPECT_EQ(admin.SetActive(true, Off.Id + ", " + Closed.Id), "reNone");
    }
    cases[0].Names = cases[1].Names = {"Off for phones", "Square for phones"};
    checkAll();

    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(ErrBesidesStartNotices(*server), "");

    // Everything was stored: a new process answers the same.
    server = Start();
    checkAll();
    EXPECT_EQ(server->Stop(SIGINT), 0) << server->Err;
    EXPECT_EQ(ErrBesidesStartNotices(*server), "");
}

TEST_F(ControlServerProgram, BadInputOnBothPortsLeavesTheServiceAnswering)
{
    auto server = Start();
    TControlAdmin admin(server->AdminPort);
    EXPECT_EQ(admin.Set(Square), "reNone");

    // Administration port: bytes that are no frame, an HTTP request, a half frame left hanging.
    for (const String& garbage : {String("\xFF\xFF\xFF\xFF\x00\x01garbage", 14),
                                  String("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), String("\x00\x00\x00\x40TComm", 9)}) {
        THTTPTestConnection raw(server->AdminPort);
        ASSERT_TRUE(raw.Ok);
        raw.SendRaw(garbage);
    }
    // Refused location sets change nothing: a blob that does not decode, a blank name, the empty identifier.
    EXPECT_NE(admin.Set(TBytes{1, 2, 3, 4, 5}), "reNone");
    EXPECT_NE(admin.Set(Loc(Square.Id, "  ", 0.0f, 0.0f)), "reNone");
    EXPECT_NE(admin.Set(Loc("00000000-0000-0000-0000-000000000000", "Empty", -23.55f, -46.63f)), "reNone");
    EXPECT_EQ(admin.SetActive(true, "not-an-identifier"), "reErrorReadingObjectData");

    // HTTP port: garbage, an oversized head, and bad positions.
    {
        THTTPTestConnection raw(server->HTTPPort);
        raw.SendRaw(String("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16));
        const THTTPTestResponse r = raw.ReadResponse();
        EXPECT_TRUE(r.Status == 0 || r.Status >= 400) << r.Status;
    }
    {
        THTTPTestConnection raw(server->HTTPPort);
        raw.SendRaw("GET /Interface/StartStreamingSession?Lat=" + String(200000, '1') + " HTTP/1.1\r\n\r\n");
        const THTTPTestResponse r = raw.ReadResponse();
        EXPECT_TRUE(r.Status == 0 || r.Status >= 400) << r.Status;
    }
    // A position that is missing, not a decimal number or out of range is refused with the reason, never read
    // as some other place (such as 0, 0).
    const struct {
        const char* Query;
        const char* Reason;
    } refused[] = {
        {"", "Missing position"},
        {"?Lat=&Lng=", "Missing position"},
        {"?Lat=5", "Missing position"},
        {"?Lng=5", "Missing position"},
        {"?Lat&Lng", "Missing position"},
        {"?Lat=abc&Lng=xyz", "Invalid position"},
        {"?Lat=12,5&Lng=0", "Invalid position"},
        {"?Lat=12%2C5&Lng=0", "Invalid position"},
        {"?Lat=nan&Lng=0", "Invalid position"},
        {"?Lat=inf&Lng=0", "Invalid position"},
        {"?Lat=0&Lng=-Infinity", "Invalid position"},
        {"?Lat=0x10&Lng=0", "Invalid position"},
        {"?Lat=1e1&Lng=0", "Invalid position"},
        {"?Lat=1.5.0&Lng=0", "Invalid position"},
        {"?Lat=95&Lng=0", "Invalid position"},
        {"?Lat=0&Lng=-200", "Invalid position"},
    };
    for (const auto& c : refused) {
        const THTTPTestResponse r = HTTPGet(server->HTTPPort, String("/Interface/StartStreamingSession") + c.Query);
        EXPECT_EQ(r.Status, 400) << c.Query;
        EXPECT_EQ(r.Body.rfind(c.Reason, 0), 0u) << c.Query << " answered " << r.Body;
    }
    EXPECT_EQ(Endpoints(server->HTTPPort, "0.", "-0.0"), std::vector<String>{});  // a sign and one "." are allowed
    EXPECT_EQ(HTTPGet(server->HTTPPort, "/Interface/Other?Lat=1&Lng=1").Status, 404);

    // Both ports still serve, and the stored location is as it was.
    EXPECT_EQ(Endpoints(server->HTTPPort, "-23.55", "-46.63"), std::vector<String>{"Square for phones"});
    EXPECT_EQ(TControlAdmin(server->AdminPort).SetActive(false, Square.Id), "reNone");
    EXPECT_EQ(Endpoints(server->HTTPPort, "-23.55", "-46.63"), std::vector<String>{});

    EXPECT_EQ(server->Stop(), 0) << server->Err;
    // One line for each connection the garbage closed; the half frame was only waited for.
    const String closed = "FieldCasterControlServer: Administration connection from 127.0.0.1 closed: not a command frame\n";
    EXPECT_EQ(ErrBesidesStartNotices(*server), closed + closed);
}

// Locations written by hand: one without its schedule is served (always in operation), one with a value of
// another type is served with the default in its place and told; one without the values phones need, and a key
// that names no location, are told and left out. The service starts and serves the rest, and the stored values
// stay as they were.
TEST_F(ControlServerProgram, StoredLocationsLoadWithTheirDefaultsOrAreToldAndLeftOut)
{
    auto server = Start();
    EXPECT_EQ(TControlAdmin(server->AdminPort).Set(Square), "reNone");
    EXPECT_EQ(TControlAdmin(server->AdminPort).Set(Loc("0000000A-0000-0000-0000-000000000006", "Unscheduled", 10, 10)),
              "reNone");
    EXPECT_EQ(TControlAdmin(server->AdminPort).Set(Loc("0000000A-0000-0000-0000-000000000007", "Quality", 20, 20)),
              "reNone");
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    const String half = "11111111-2222-3333-4444-555555555555";
    const auto fcreg = [&](std::vector<String> args) {
        args.insert(args.begin(), {"--registry", Registry});
        TChildProcess tool(ProgramPath("fcreg"), std::move(args));
        ASSERT_EQ(tool.WaitExit(), 0) << tool.Err;
    };
    const String key = "HKLM\\" + LocationsKey + "\\";
    fcreg({"set", key + half, "Description", "sz", "half"});
    fcreg({"set", key + "abc", "Name", "sz", "not a location"});
    fcreg({"delete", key + "0000000A-0000-0000-0000-000000000006", "Schedule"});
    fcreg({"set", key + "0000000A-0000-0000-0000-000000000007", "Quality", "sz", "high"});
    const String stored = DumpRegistry(Registry);

    for (int start = 0; start < 2; ++start) {
        server = Start();
        EXPECT_EQ(Endpoints(server->HTTPPort, "-23.55", "-46.63"), std::vector<String>{"Square for phones"});
        EXPECT_EQ(Endpoints(server->HTTPPort, "10", "10"), std::vector<String>{"Unscheduled for phones"});
        const THTTPTestResponse quality = HTTPGet(server->HTTPPort, "/Interface/StartStreamingSession?Lat=20&Lng=20");
        EXPECT_NE(quality.Body.find("\"quality\":40"), String::npos) << quality.Body;
        const TProgramResult list = RunFcAdmin(server->AdminPort, "", {"locations"});
        EXPECT_EQ(list.Code, 0) << list.Err;
        EXPECT_EQ(list.Out.find(half), String::npos) << list.Out;
        EXPECT_EQ(server->Stop(), 0) << server->Err;
        // Those lines once each, beside the notices of the start.
        const String told =
            "FieldCasterControlServer: Location 0000000A-0000-0000-0000-000000000007: Registry value HKLM\\" +
            LocationsKey + "\\0000000A-0000-0000-0000-000000000007\\Quality (sz \"high\") not taken: a sz of 4 bytes "
                           "where a dword belongs; the default stands in its place, and the next change of these "
                           "settings stores it there (mend the stored value by hand before then to keep it)\n"
                           "FieldCasterControlServer: Location " +
            half +
            " not loaded: its Name, Latitude, Longitude, Radius, ServerAddress, ServerTCPPort values are missing; it "
            "stays in the store, to be set again or deleted\n"
            "FieldCasterControlServer: Location key abc not loaded: its name is not a location identifier; it stays in "
            "the store\n";
        EXPECT_EQ(ErrBesidesStartNotices(*server), told);
        EXPECT_EQ(DumpRegistry(Registry), stored);
    }

    TServiceProcess usage(TService::Control, {"--registry"});
    EXPECT_EQ(usage.WaitExit(), 2);
    EXPECT_NE(usage.Err.find("usage:"), String::npos) << usage.Err;
}

// With its disk full, every change is refused with the reason and nothing of it is served; after a restart the
// store and what is served are as they were.
TEST_F(ControlServerProgram, OnAFullDiskEveryChangeIsRefusedAndNothingIsLost)
{
    auto server = Start();
    {
        TControlAdmin admin(server->AdminPort);
        ASSERT_EQ(admin.Set(Square), "reNone");
        ASSERT_EQ(admin.Set(Off), "reNone");
    }
    const auto served = [&] {
        return RunFcAdmin(server->AdminPort, "", {"locations"}).Out +
               RunFcAdmin(server->AdminPort, "", {"location", "show", Square.Id}).Out +
               RunFcAdmin(server->AdminPort, "", {"config", "get"}).Out +
               HTTPGet(server->HTTPPort, "/Interface/StartStreamingSession?Lat=-23.55&Lng=-46.63").Body;
    };
    const String before = served();
    const String stored = DumpRegistry(Registry);
    ASSERT_TRUE(FillDiskOf(server->Pid()));

    const struct {
        const char* Name;
        std::vector<String> Args;
        const char* Reason;
    } cases[] = {
        {"a new location",
         {"location", "set", "--name", "New", "--latitude", "-23.55", "--longitude", "-46.63", "--radius", "500",
          "--server-address", "127.0.0.1", "--server-port", "9000", "--active", "on"},
         "reErrorAddingObject"},
        {"a rename", {"location", "set", Square.Id, "--name", "Renamed", "--radius", "1"}, "reErrorModifyingObject"},
        {"switching on", {"location", "on", Off.Id}, "reErrorReadingObjectData"},
        {"switching off", {"location", "off", Square.Id}, "reErrorReadingObjectData"},
        {"a delete", {"location", "delete", Square.Id}, "reErrorDeletingObject"},
        {"a configuration", {"config", "set", "CipherList=HIGH", "Network.HTTPPort=1"}, "refused the change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TProgramResult r = RunFcAdmin(server->AdminPort, "", c.Args);
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_NE(r.Err.find(c.Reason), String::npos) << r.Err;
        EXPECT_EQ(served(), before);
    }
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(DumpRegistry(Registry), stored);
    server = Start();
    EXPECT_EQ(served(), before);
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

TEST_F(ControlServerProgram, HostileRecordFramesBeforeAndAfterLoginLeaveItAnsweringWithMemoryBounded)
{
    auto server = Start();
    const long before = ResidentKilobytes(server->Pid());
    ASSERT_GT(before, 0);
    TAdminClient client(HostileFramesAnswerWait);
    client.Connect("127.0.0.1", server->AdminPort, false);
    // Before the login those that fit its bound are decoded and dropped; the connection stays and the login
    // goes through.
    SendHostileRecordFrames(client, 3, MaxAdminFrameSizeBeforeLogin);
    ASSERT_TRUE(client.Login(""));
    // After it they are built and refused one by one.
    SendHostileRecordFrames(client, 3);
    TCommParams set;
    set.CreateBytesParam("Data", LocationBlob(Square));
    client.Send("TCommCommandFCCSSetLocation", &set);
    // Keep-alive pings may come first.
    TAdminFrame frame;
    do {
        ASSERT_TRUE(client.Receive(frame));
    } while (frame.Command.find("Ping") != String::npos);
    EXPECT_EQ(frame.Command, "TCommCommandFCCSLocationResponse");
    {
        TControlAdmin other(server->AdminPort);
        EXPECT_EQ(other.Set(DateLine), "reNone");
    }
    const long after = ResidentKilobytes(server->Pid());
    EXPECT_LT(after - before, 64 * 1024) << before << " kB -> " << after << " kB";
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(ErrBesidesStartNotices(*server), "");
}

// The costliest frames a peer can write (a 98 KB frame whose "Data" inflates to 64 MiB of six-byte parameters,
// plate pictures whose progressive files make the decoder hold hundreds of times their bytes) are paid for by
// their own bytes: the service's peak memory and CPU time grow by at most what those bytes pay for, and its
// configuration asked for after each still comes.
TEST_F(ControlServerProgram, CostlyFramesCostOnlyWhatTheirBytesPayFor)
{
    auto server = Start();
    TControlAdmin admin(server->AdminPort);
    ExpectCostlyFramesPaidForByTheirBytes(
        server->Pid(), [&](const String& command, TCommParams& params) { admin.Client.Send(command, &params); },
        [&] { EXPECT_FALSE(TAdminOperations(admin.Client).GetSettings("config").empty()); });
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

TEST_F(ControlServerProgram, ASecondInstanceOnBusyPortsExitsWithOneAndSaysWhy)
{
    auto first = Start();
    const String admin = std::to_string(first->AdminPort), http = std::to_string(first->HTTPPort);
    TServiceProcess second(TService::Control, {"--registry", Registry, "--admin-port", admin, "--http-port", http});
    EXPECT_EQ(second.WaitExit(), 1);
    for (const String& listener : {"administration listener 0.0.0.0 port " + admin, "HTTP listener port " + http})
        EXPECT_NE(second.Err.find("FieldCasterControlServer: " + listener + " not open: "), String::npos) << second.Err;
    EXPECT_NE(second.Err.find("Address already in use"), String::npos) << second.Err;
    EXPECT_NE(second.Err.find("FieldCasterControlServer: start-up failed: not one listener is open\n"), String::npos);
    EXPECT_EQ(second.Out, "");

    // With the administration port free it runs and names only the HTTP listener.
    auto partial = Start({"--http-port", http});
    EXPECT_EQ(partial->Stop(), 0);
    EXPECT_NE(partial->Err.find("HTTP listener port " + http + " not open"), String::npos) << partial->Err;
    EXPECT_EQ(partial->Err.find("administration listener"), String::npos) << partial->Err;

    EXPECT_EQ(Endpoints(first->HTTPPort, "0", "0"), std::vector<String>{});
    EXPECT_EQ(first->Stop(), 0) << first->Err;
}
