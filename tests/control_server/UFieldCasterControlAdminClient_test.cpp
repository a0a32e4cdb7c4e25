// fc-admin's conveniences for the control server: location records as JSON and from flags, and the
// location, configuration and password words run by a real administration client against the control
// server's administration server over loopback.
#include "UFieldCasterControlAdminClient.h"

#include "ControlAdminTestSupport.h"
#include "ControlLocationTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace fc;
using namespace fc::test;

namespace {

// An identifier that no test here adds, so each use of it exercises the answer for an unknown
// location.
const String Unknown = "0000000F-0000-0000-0000-00000000000F";

// Fills every field of a location, including a name with a non-ASCII letter and quotes that JSON
// must escape.
TFieldCasterControlLocationData Sample()
{
    TFieldCasterControlLocationData d;
    d.KEVA = TKEVA::CreateNew(IdA);
    d.Name = "Praça \"Sé\"";
    d.Description = "Centre";
    d.Active = true;
    d.Device = {"640x480", 7};
    d.Geofence.Latitude = -23.550512f;
    d.Geofence.Longitude = -46.633308f;
    d.Geofence.Radius = 750;
    d.StreamServer = {"stream.example", 9655, 9654};
    // The schedule is raw bytes; the JSON form writes it as upper-case hex, 01AB00.
    d.OperationSchedule = {0x01, 0xAB, 0x00};
    return d;
}

void WriteFile(const String& path, const String& text)
{
    // Binary mode keeps the bytes as given, so a schedule blob written here reads back unchanged.
    std::ofstream(path, std::ios::binary) << text;
}

// ---- JSON and flags --------------------------------------------------------------------------------------

TEST(LocationJson, RoundTripAndForm)
{
    const auto j = LocationToJson(Sample());
    // Longitude -46.633308f prints as -46.63331, a shorter text for the same float, while Latitude
    // needs all of its digits.
    EXPECT_EQ(j.dump(), "{\"KEVA\":\"" + IdA +
                            "\",\"Name\":\"Praça \\\"Sé\\\"\",\"Description\":\"Centre\",\"Active\":true,"
                            "\"Device\":{\"Resolution\":\"640x480\",\"Quality\":7},"
                            "\"Geofence\":{\"Latitude\":-23.550512,\"Longitude\":-46.63331,\"Radius\":750},"
                            "\"StreamServer\":{\"Address\":\"stream.example\",\"TCPPort\":9655,\"HTTPPort\":9654},"
                            "\"OperationSchedule\":\"01AB00\"}");
    TFieldCasterControlLocationData back;
    // The dump is parsed again before it is applied, so the check covers the printed text and not
    // only the in-memory JSON value.
    ApplyLocationJson(nlohmann::json::parse(j.dump()), back);
    EXPECT_EQ(back, Sample());

    // Coordinates print as the shortest text that reads back as the same value.
    TFieldCasterControlLocationData round;
    round.Geofence.Latitude = -23.55f;
    EXPECT_EQ(LocationToJson(round)["Geofence"]["Latitude"].dump(), "-23.55");
}

TEST(LocationJson, AppliesOnlyTheMembersPresent)
{
    TFieldCasterControlLocationData d = Sample();
    // Members absent from the JSON keep their values, including the other Geofence members, so a
    // nested object is merged into the location rather than replacing it.
    ApplyLocationJson(nlohmann::json::parse(R"({"Name": "Other", "Geofence": {"Radius": 10}})"), d);
    TFieldCasterControlLocationData expected = Sample();
    expected.Name = "Other";
    expected.Geofence.Radius = 10;
    EXPECT_EQ(d, expected);
}

TEST(LocationJson, RefusesWhatItCannotTake)
{
    // Each text must throw EConvertError: a non-object, a misspelt member, a wrong JSON type, an
    // identifier that does not parse, a fractional Quality or one of 2^32, an object given as a
    // string, a TCPPort of 0 or 65536, and a schedule of odd length or with non-hex digits.
    const char* cases[] = {
        R"([1, 2])",
        R"({"Nmae": "typo"})",
        R"({"Name": 5})",
        R"({"Active": "yes"})",
        R"({"KEVA": "not an identifier"})",
        R"({"KEVA": "00000000-0000-0000-0000-000000000000"})",
        R"({"Device": {"Quality": 1.5}})",
        R"({"Device": {"Quality": 4294967296}})",
        R"({"Device": "640x480"})",
        R"({"Geofence": {"Latitude": "91"}})",
        R"({"Geofence": {"Height": 1}})",
        R"({"StreamServer": {"TCPPort": "8655"}})",
        R"({"StreamServer": {"TCPPort": 0}})",
        R"({"StreamServer": {"TCPPort": 65536}})",
        R"({"OperationSchedule": "ABC"})",
        R"({"OperationSchedule": "XY"})",
    };
    for (const char* text : cases) {
        TFieldCasterControlLocationData d = Sample();
        EXPECT_THROW(ApplyLocationJson(nlohmann::json::parse(text), d), EConvertError) << text;
    }
}

TEST(LocationFlags, EveryFlagAndTheFileFirst)
{
    TTempRegistry dir; // a folder for the file
    const String file = dir.Dir + "/location.json";
    WriteFile(file, R"({"Name": "From file", "Description": "kept", "Geofence": {"Radius": 5}})");
    TFieldCasterControlLocationData d;
    ApplyLocationFlags({"--name", "From flag", "--active", "on", "--resolution", "320x240", "--quality", "3",
                        "--latitude", "-23.5", "--longitude", "-46.25", "--radius", "900", "--server-address", "host",
                        "--server-port", "7000", "--server-http-port", "7001", "--schedule", "0A0b", "--json", file},
                       d);
    EXPECT_EQ(d.Name, "From flag"); // the file is applied first, whatever its place
    // Description comes from the file because no flag sets it, while the file's Radius of 5 gives
    // way to --radius 900.
    EXPECT_EQ(d.Description, "kept");
    EXPECT_TRUE(d.Active);
    EXPECT_EQ(d.Device, (TDeviceConfiguration{"320x240", 3}));
    EXPECT_EQ(d.Geofence.Latitude.Value, -23.5f);
    EXPECT_EQ(d.Geofence.Longitude.Value, -46.25f);
    EXPECT_EQ(d.Geofence.Radius, 900);
    EXPECT_EQ(d.StreamServer, (TFieldCasterControlLocalizationServerStreamData{"host", 7000, 7001}));
    // --schedule takes hex digits in either case: 0A0b gives 0x0A and 0x0B.
    EXPECT_EQ(d.OperationSchedule, (TBytes{0x0A, 0x0B}));

    const String blob = dir.Dir + "/schedule.bin";
    WriteFile(blob, String("\x01\x02", 2));
    // An @ prefix reads the schedule as raw bytes from that file instead of as hex. This run
    // starts from d as the first run left it, so --active off has something to turn off.
    ApplyLocationFlags({"--schedule", "@" + blob, "--active", "off"}, d);
    EXPECT_EQ(d.OperationSchedule, (TBytes{1, 2}));
    EXPECT_FALSE(d.Active);
}

TEST(LocationFlags, RefusesWhatItCannotTake)
{
    TTempRegistry dir;
    const String notJson = dir.Dir + "/bad.json";
    WriteFile(notJson, "{\"Name\": ");
    // Each must throw EConvertError: a flag with no value, an unknown flag, a word without dashes,
    // a Boolean word such as maybe, non-numbers, a stream port of 0 or 65536, and a file that is
    // missing or is not JSON.
    const std::vector<std::vector<String>> cases = {
        {"--name"},
        {"--bogus", "x"},
        {"name", "x"},
        {"--active", "maybe"},
        {"--quality", "4x"},
        {"--latitude", "north"},
        {"--server-port", "0"},
        {"--server-port", "65536"},
        {"--server-http-port", "x"},
        {"--schedule", "@" + dir.Dir + "/missing"},
        {"--json", dir.Dir + "/missing.json"},
        {"--json", notJson},
    };
    for (const auto& flags : cases) {
        TFieldCasterControlLocationData d;
        EXPECT_THROW(ApplyLocationFlags(flags, d), EConvertError) << flags[0];
    }
}

// The geofence and the HTTP port go to the service as given: it takes them (a fence that holds no position sends
// no phone anywhere), so the client refuses none of them.
TEST(LocationFlags, TakeTheGeofenceAndHTTPPortTheServiceTakes)
{
    // Each row gives the flags, the equivalent JSON and the values that both must produce.
    const struct {
        std::vector<String> Flags;
        String Json;
        float Latitude, Longitude;
        int32_t Radius, HTTPPort;
    } cases[] = {
        {{"--latitude", "100", "--longitude", "200"}, R"({"Geofence": {"Latitude": 100, "Longitude": 200}})", 100, 200, 5, 8654},
        {{"--latitude", "-90.5", "--longitude", "-180.5"}, R"({"Geofence": {"Latitude": -90.5, "Longitude": -180.5}})", -90.5f, -180.5f, 5, 8654},
        {{"--radius", "-1"}, R"({"Geofence": {"Radius": -1}})", 0, 0, -1, 8654},
        {{"--server-http-port", "0"}, R"({"StreamServer": {"HTTPPort": 0}})", 0, 0, 5, 0},
        {{"--server-http-port", "70000"}, R"({"StreamServer": {"HTTPPort": 70000}})", 0, 0, 5, 70000},
    };
    for (const auto& c : cases) {
        TFieldCasterControlLocationData byFlags, byJson;
        for (TFieldCasterControlLocationData* d : {&byFlags, &byJson}) {
            // SetDefaults leaves the HTTP port at the 8654 and the zero coordinates that the rows
            // expect where they change nothing; Radius starts at 5 so that a change to -1 shows.
            d->SetDefaults();
            d->Geofence.Radius = 5;
        }
        ApplyLocationFlags(c.Flags, byFlags);
        // The same row is applied both ways, and both results are checked alike.
        ApplyLocationJson(nlohmann::json::parse(c.Json), byJson);
        for (const TFieldCasterControlLocationData* d : {&byFlags, &byJson}) {
            EXPECT_EQ(d->Geofence.Latitude.Value, c.Latitude) << c.Json;
            EXPECT_EQ(d->Geofence.Longitude.Value, c.Longitude) << c.Json;
            EXPECT_EQ(d->Geofence.Radius, c.Radius) << c.Json;
            EXPECT_EQ(d->StreamServer.HTTPPort, c.HTTPPort) << c.Json;
        }
    }
}

TEST(ControlAdminWords, ArgumentsAreCheckedBeforeConnecting)
{
    struct TCase {
        String Word;
        std::vector<String> Args;
        // Usable means CheckControlAdminWords returned no message; no connection is made for these
        // checks.
        bool Usable;
    } cases[] = {
        {"locations", {}, true},
        {"locations", {"x"}, false},
        {"reset-password", {}, true},
        {"reset-password", {"now"}, false},
        {"location", {}, false},
        {"location", {"list"}, false},
        {"location", {"show"}, false},
        {"location", {"show", "abc"}, false},
        {"location", {"show", IdA, IdB}, false},
        {"location", {"show", IdA}, true},
        {"location", {"on"}, false},
        {"location", {"off", IdA, "x"}, false},
        {"location", {"delete", IdA + "," + IdB, Unknown}, true},
        {"location", {"set"}, true},
        {"location", {"set", IdA, "--name", "A"}, true},
        {"location", {"set", "--name"}, false},
        {"location", {"set", "nonsense", "--name", "A"}, false},
    };
    // For location, the verb decides the arguments. Show needs exactly one valid identifier. On,
    // off and delete need one or more, given comma-joined or as separate arguments. Set takes an
    // optional identifier and then flags, each of which needs a value.
    for (const auto& c : cases) {
        EXPECT_TRUE(IsControlAdminWord(c.Word));
        EXPECT_EQ(CheckControlAdminWords(c.Word, c.Args).empty(), c.Usable) << c.Word << " " << c.Args.size();
    }
    // IsControlAdminWord answers false for words this module does not run, such as config or a raw
    // command name.
    EXPECT_FALSE(IsControlAdminWord("config"));
    EXPECT_FALSE(IsControlAdminWord("GetLocationList"));
}

// ---- Against the control server ---------------------------------------------------------------------------

class ControlAdminClient : public ::testing::Test {
protected:
    // Starts a hosted control administration server, then logs a client in to it.
    ControlAdminClient()
    {
        Server = std::make_unique<THostedControlAdmin>();
        Client = Server->LoggedIn("");
    }
    ~ControlAdminClient() override
    {
        Client.reset();
        Server.reset();
    }

    struct TRun {
        int Code;
        String Out;
        String Err;
    };
    // Runs one word as the command line would, capturing both output streams; Code is the word's
    // exit status.
    TRun Run(const String& word, const std::vector<String>& args)
    {
        std::ostringstream out, err;
        const int code = RunControlAdminWords(*Client, word, args, out, err);
        return {code, out.str(), err.str()};
    }
    // Reads the location straight from the server's store rather than through the client, and
    // records a failure when it is absent.
    TFieldCasterControlLocationData Held(const String& id)
    {
        TFieldCasterControlLocationData d;
        EXPECT_TRUE(Server->Locations->GetLocation(TKEVA::CreateNew(id), d)) << id;
        return d;
    }

    // These are declared before Server, so the environment and the temporary registry exist while
    // the server runs and outlive it.
    TControlAdminEnvironment Environment;
    TTempRegistry Registry;
    std::unique_ptr<THostedControlAdmin> Server;
    std::unique_ptr<TAdminClient> Client;
};

TEST_F(ControlAdminClient, AddShowChangeAndListLocations)
{
    // Added without an identifier: a new one is drawn and printed.
    auto added = Run("location", {"set", "--name", "Beta", "--latitude", "-23.5", "--longitude", "-46.6",
                                  "--radius", "300", "--active", "on"});
    ASSERT_EQ(added.Code, 0) << added.Err;
    // The printed identifier ends with a newline, which is cut off before parsing.
    const String newId = added.Out.substr(0, added.Out.size() - 1);
    TKEVA drawn;
    ASSERT_TRUE(drawn.FromString(newId)) << added.Out;
    EXPECT_EQ(Held(newId).Name, "Beta");
    EXPECT_TRUE(Held(newId).Active);

    // Added with one, from a file.
    const String file = Registry.Dir + "/alpha.json";
    WriteFile(file, LocationToJson(Sample()).dump());
    // The file's KEVA supplies the identifier, and the output echoes it.
    auto fromFile = Run("location", {"set", "--json", file});
    ASSERT_EQ(fromFile.Code, 0) << fromFile.Err;
    EXPECT_EQ(fromFile.Out, IdA + "\n");
    EXPECT_EQ(Held(IdA), Sample());

    // Changed: only the fields given move.
    auto changed = Run("location", {"set", IdA, "--description", "New centre", "--server-port", "9000"});
    ASSERT_EQ(changed.Code, 0) << changed.Err;
    TFieldCasterControlLocationData expected = Sample();
    expected.Description = "New centre";
    expected.StreamServer.TCPPort = 9000;
    EXPECT_EQ(Held(IdA), expected);

    auto shown = Run("location", {"show", IdA});
    ASSERT_EQ(shown.Code, 0) << shown.Err;
    // The outputs are compared as parsed JSON, so spacing and member order in the printed form do
    // not matter.
    EXPECT_EQ(nlohmann::json::parse(shown.Out), nlohmann::json::parse(LocationToJson(expected).dump()));

    auto listed = Run("locations", {});
    ASSERT_EQ(listed.Code, 0) << listed.Err;
    EXPECT_EQ(listed.Out, newId + "  on   Beta  (-23.500000, -46.599998) 300 m  127.0.0.1:8655  \n" + IdA +
                              "  on   Praça \"Sé\"  (-23.550512, -46.633308) 750 m  stream.example:9000  New centre\n");
}

TEST_F(ControlAdminClient, RefusalsAreReportedWithTheirReason)
{
    // Each case must end with a non-zero code, nothing on standard output, and its reason text in
    // standard error.
    struct TCase {
        const char* Name;
        std::vector<String> Args;
        const char* Reason;
    } cases[] = {
        {"new without a name", {"set", IdB, "--description", "no name"}, "reErrorAddingObject"},
        {"an identifier that differs from the file's", {"set", IdB, "--json", ""}, "differs"},
        {"switching an unknown one", {"on", Unknown}, "reErrorReadingObjectData"},
        {"deleting an unknown one", {"delete", Unknown}, "reErrorDeletingObject"},
        {"showing an unknown one", {"show", Unknown}, "no location"},
    };
    // The loop replaces each empty argument with this file's path. The file holds IdA, so "set IdB
    // --json" names two identifiers that differ.
    const String file = Registry.Dir + "/alpha.json";
    WriteFile(file, LocationToJson(Sample()).dump());
    // c is a copy, so replacing its arguments leaves the cases array as written.
    for (auto c : cases) {
        for (auto& a : c.Args)
            if (a.empty()) a = file;
        auto run = Run("location", c.Args);
        EXPECT_NE(run.Code, 0) << c.Name;
        EXPECT_NE(run.Err.find(c.Reason), String::npos) << c.Name << ": " << run.Err;
        EXPECT_EQ(run.Out, "") << c.Name;
    }
    // No refusal left anything behind: the server holds no location, and the registry has no key
    // for IdB.
    EXPECT_EQ(Server->Locations->Count(), 0);
    EXPECT_FALSE(TRegistryStore::Default().KeyExists(LM, String(LocationsRegistryKey) + "\\" + IdB));
}

TEST_F(ControlAdminClient, SwitchAndDeleteSeveral)
{
    ASSERT_EQ(Run("location", {"set", IdA, "--name", "A"}).Code, 0);
    ASSERT_EQ(Run("location", {"set", IdB, "--name", "B"}).Code, 0);

    // Identifiers joined by a comma count as separate items, and a successful switch prints OK.
    auto on = Run("location", {"on", IdA + "," + IdB});
    EXPECT_EQ(on.Code, 0) << on.Err;
    EXPECT_EQ(on.Out, "OK\n");
    EXPECT_TRUE(Held(IdA).Active);
    EXPECT_TRUE(Held(IdB).Active);
    EXPECT_EQ(Run("location", {"off", IdB}).Code, 0);
    EXPECT_TRUE(Held(IdA).Active);
    EXPECT_FALSE(Held(IdB).Active);

    // The items before an unknown one are switched all the same.
    EXPECT_EQ(Run("location", {"off", IdA, Unknown}).Code, 1);
    EXPECT_FALSE(Held(IdA).Active);

    // delete also takes several identifiers as separate arguments.
    auto deleted = Run("location", {"delete", IdA, IdB});
    EXPECT_EQ(deleted.Code, 0) << deleted.Err;
    EXPECT_EQ(Server->Locations->Count(), 0);
    // With no locations left, the locations word prints nothing at all.
    EXPECT_EQ(Run("locations", {}).Out, "");
}

TEST_F(ControlAdminClient, ConfigurationThroughTheServiceTable)
{
    TAdminOperations operations(*Client);
    // FormatSettings prints each setting as a "Section.Name = Value" line, which the find calls
    // rely on.
    const String settings = FormatSettings(operations.GetSettings("config"));
    EXPECT_NE(settings.find("Network.AdminPort = 8656\n"), String::npos) << settings;
    EXPECT_NE(settings.find("Network.SSL.UseSSL = False\n"), String::npos) << settings;

    // Short names such as UseSSL and AdminPassword are accepted alongside full paths, and the
    // Boolean takes lower-case true.
    EXPECT_TRUE(operations.ChangeSettings("config", {"Network.HTTPPort=9100", "UseSSL=true", "AdminPassword=new"}).Accepted);
    const auto data = Server->Config->GetData();
    EXPECT_EQ(data.Network.HTTPPort, 9100);
    EXPECT_TRUE(data.Network.SSL.UseSSL);
    EXPECT_EQ(data.General.AdminPassword, "new");
    // An admin port of 0 makes the whole change refused, so the stored port stays 8656.
    const TChangeAnswer refused = operations.ChangeSettings("config", {"Network.AdminPort=0"});
    EXPECT_FALSE(refused.Accepted);
    EXPECT_EQ(refused.Reason, "Invalid configuration data");
    EXPECT_EQ(Server->Config->GetData().Network.AdminPort, 8656);
}

TEST_F(ControlAdminClient, ResetPassword)
{
    // Starts with the password secret, so the reset has something to clear.
    Server->Config->SetConfig([] {
        TFieldCasterControlServerConfigData c;
        c.General = {"secret", true};
        return c;
    }());
    auto reset = Run("reset-password", {});
    EXPECT_EQ(reset.Code, 0) << reset.Err;
    EXPECT_EQ(reset.Out, "OK\n");
    EXPECT_EQ(Server->Config->AdminPassword(), "");

    // A registry that refuses the save: the refusal is reported.
    Server->Run([] { TRegistryStore::Default().SetPath(UnopenableRegistry); });
    reset = Run("reset-password", {});
    Server->Run([this] { TRegistryStore::Default().SetPath(Registry.File); });
    EXPECT_EQ(reset.Code, 1);
    EXPECT_NE(reset.Err.find("refused"), String::npos);
}

TEST_F(ControlAdminClient, LocationWordsNeedTheControlServer)
{
    // A plain test administration server accepts the login but not the location commands. Both
    // constructing the location client and running a location word therefore throw
    // EAdminClientError.
    RegisterTestAdminCommands();
    THostedServer<TTestAdminServer> other;
    TAdminClient client(Deadline);
    client.Connect("127.0.0.1", other.Port, false);
    ASSERT_TRUE(client.Login(TestAdminPassword()));
    EXPECT_THROW(TControlLocationClient{client}, EAdminClientError);
    std::ostringstream out, err;
    EXPECT_THROW(RunControlAdminWords(client, "locations", {}, out, err), EAdminClientError);
}

} // namespace
