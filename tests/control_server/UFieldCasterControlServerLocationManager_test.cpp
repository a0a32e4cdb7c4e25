/*
 * Tests the location directory: its commands (set, get, list, switch on or off, delete) answered
 * through their wire form, the query for locations operating at a position and time, storage in
 * the registry across reloads and refused writes, and queries running beside writes. Each test
 * points the process-wide registry store at a fresh file. Outside is a second store on the same
 * file, so checks see what was written rather than what the directory serves. Ask drives
 * ProcessCommCommand and passes the single reply through serialization before the test reads it.
 * Some tests hold an SQLite write transaction on the file so that the store's writes wait or fail.
 */
#include "UFieldCasterControlServerLocationManager.h"

#include "ControlLocationTestSupport.h"
#include "TestFiles.h"
#include "ThreadTestSupport.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdlib.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fc {
namespace {

using test::IdA;
using test::IdB;
using test::LM;
using test::Location;
using test::Square;

const auto* const DirectoryTranslations = test::FreeTranslationsAfter(__FILE__);

const String IdC = "0000000C-0000-0000-0000-000000000003";
const String IdD = "0000000D-0000-0000-0000-000000000004";
const String IdE = "0000000E-0000-0000-0000-000000000005";

// Monday 2024-01-01 09:00 and Tuesday 2024-01-02 09:00.
const TDateTime MondayMorning = EncodeDateTime(2024, 1, 1, 9, 0, 0, 0);
const TDateTime TuesdayMorning = EncodeDateTime(2024, 1, 2, 9, 0, 0, 0);

// Builds the location key from identifier text. Tests use it to look up or switch a location by
// identifier.
TKEVA Keva(const String& text)
{
    return TKEVA::CreateNew(text);
}

// A schedule blob with Monday 08:00-15:59 out of operation.
TBytes MondayDaytimeOff()
{
    TCommParams p;
    // Every weekday gets a string parameter. Every day but Monday gets an empty string, so only
    // Monday's entry holds rules.
    for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
        p.CreateStringParam(day, String(day) == "Monday"
                                     ? EncodeLengthPrefixedList({"CO:1", "R0:" + EncodeLengthPrefixedList(
                                                                                    {"I:96", "F:191", "S:OFF"})})
                                     : String());
    // The serialized parameters are the blob that tests put in OperationSchedule.
    return p.Serialize();
}

// Sorting makes the comparisons independent of the order in which the directory returns locations.
std::vector<String> Names(const std::vector<TFieldCasterControlLocationData>& list)
{
    std::vector<String> names;
    for (const auto& d : list) names.push_back(d.Name);
    std::sort(names.begin(), names.end());
    return names;
}

// Each test has a registry file of its own, which the process-wide store points at; Outside is another view
// of the same file, as another process has it.
class LocationDirectory : public ::testing::Test {
protected:
    // The default store must point at the file before the directory is built and initialized, so
    // Initialize loads from this test's file.
    LocationDirectory()
    {
        File = Dir.Path + "/reg.db";
        TRegistryStore::Default().SetPath(File);
        Outside = std::make_unique<TRegistryStore>(File);
        Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
        Directory->Initialize();
    }
    // Teardown runs in reverse: the directory goes first, then Outside, and last the default
    // store's path is cleared so it no longer names this test's file.
    ~LocationDirectory() override
    {
        Directory.reset();
        Outside.reset();
        TRegistryStore::Default().SetPath({});
    }

    String SubKey(const String& id) { return String(LocationsRegistryKey) + "\\" + id; }
    // Reads through Outside, so this reports what the file holds even when the directory
    // disagrees.
    bool Stored(const String& id) { return Outside->KeyExists(LM, SubKey(id)); }

    // Sends the command and decodes the one reply it gets through its wire form into a T.
    template <class T>
    std::unique_ptr<T> Ask(TCommCommand& command)
    {
        // Counts replies: exactly one is expected, and its name must be T's class name. If no
        // reply comes, the returned T is a default-constructed one.
        int replies = 0;
        String name;
        TBytes params;
        EXPECT_TRUE(Directory->ProcessCommCommand(
            [&](TCommCommand& reply) {
                ++replies;
                name = reply.CommandName();
                params = reply.GetParams().Serialize();
            },
            command));
        EXPECT_EQ(replies, 1);
        // Rebuilding the answer from serialized parameters means the test sees only what survives
        // the wire form.
        auto answer = std::make_unique<T>();
        EXPECT_EQ(name, T::ClassName());
        TCommParams p;
        p.Deserialize(params);
        answer->LoadParams(p);
        return answer;
    }

    TRegistrationError Set(const TFieldCasterControlLocationData& data)
    {
        TCommCommandFCCSSetLocation set(data);
        return Ask<TCommCommandFCCSLocationResponse>(set)->RegistrationError;
    }

    // The set command as a client sends it: a frame's parameters, whatever they decode to.
    TRegistrationError SetRaw(const TBytes& data)
    {
        // Only a "Data" bytes parameter is given, so the command takes whatever those bytes decode
        // to, including nothing.
        TCommParams p;
        p.CreateBytesParam("Data", data);
        TCommCommandFCCSSetLocation set;
        set.LoadParams(p);
        return Ask<TCommCommandFCCSLocationResponse>(set)->RegistrationError;
    }

    fc::test::TTempDir Dir{"fclocations"};
    String File;
    std::unique_ptr<TRegistryStore> Outside;
    std::unique_ptr<TFieldCasterControlServerLocationManager> Directory;
};

} // namespace

// ---- Commands -----------------------------------------------------------------------------------------

TEST_F(LocationDirectory, AddGetListSwitchAndDeleteThroughCommands)
{
    // reNone means the set was taken, and the key shows up in the file at once.
    EXPECT_EQ(Set(Location(IdA, "Alpha")), reNone);
    EXPECT_TRUE(Stored(IdA));
    EXPECT_EQ(Outside->ReadString(LM, SubKey(IdA), "Name"), "Alpha");

    TCommCommandFCCSGetLocation get(Keva(IdA));
    auto got = Ask<TCommCommandFCCSLocation>(get);
    EXPECT_EQ(got->RegistrationError, reNone);
    EXPECT_EQ(got->Data, Location(IdA, "Alpha"));

    TFieldCasterControlLocationData changed = Location(IdA, "Alpha 2");
    changed.Device.Quality = 9;
    EXPECT_EQ(Set(changed), reNone);
    // The device quality is stored as the DWord value "Quality".
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(IdA), "Quality"), 9u);
    EXPECT_EQ(Set(Location(IdB, "Beta")), reNone);

    TCommCommandFCCSGetLocationList list;
    auto listed = Ask<TCommCommandFCCSLocationList>(list);
    ASSERT_EQ(listed->List.Count(), 2);
    std::vector<String> names{listed->List[0].Name, listed->List[1].Name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<String>{"Alpha 2", "Beta"}));
    // Each listed record's description and extended columns must equal those of the full record
    // from GetLocation.
    for (const auto& record : listed->List) {
        TFieldCasterControlLocationData data;
        ASSERT_TRUE(Directory->GetLocation(record.KEVA, data));
        EXPECT_EQ(record.Description, data.Description);
        EXPECT_EQ(record.ExtendedColumns, data.ExtendedColumns());
    }

    // The identifier list has spaces around the commas; both locations must still be found and
    // switched off.
    TCommCommandFCCSSetLocationActive off(false, IdA + " , " + IdB);
    EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(off)->RegistrationError, reNone);
    // "Started" holds the switch, so 0 means off.
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(IdA), "Started"), 0u);
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(IdB), "Started"), 0u);
    EXPECT_TRUE(Directory->GetOperatingLocations(Square, TuesdayMorning).empty());

    // A delete removes both the registry key and the served entry.
    TCommCommandFCCSDelLocation del(IdA);
    EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(del)->RegistrationError, reNone);
    EXPECT_FALSE(Stored(IdA));
    EXPECT_EQ(Directory->Count(), 1);
    TFieldCasterControlLocationData data;
    EXPECT_FALSE(Directory->GetLocation(Keva(IdA), data));
}

TEST_F(LocationDirectory, RefusedSetsChangeNothing)
{
    ASSERT_EQ(Set(Location(IdA, "Alpha")), reNone);
    TFieldCasterControlLocationData noDevice = Location(IdA, "Alpha changed");
    // This record has identifier, name and stream server but no device parameter, so it does not
    // decode whole.
    TCommParams withoutDevice;
    withoutDevice.CreateStringParam("KEVA", IdA);
    withoutDevice.CreateStringParam("Name", "Alpha changed");
    withoutDevice.CreateBytesParam("StreamServer", noDevice.StreamServer.Serialize());
    TCommParams newWithoutDevice;
    newWithoutDevice.CreateStringParam("KEVA", IdC);
    newWithoutDevice.CreateStringParam("Name", "Gamma");
    newWithoutDevice.CreateBytesParam("StreamServer", noDevice.StreamServer.Serialize());

    struct {
        const char* Name;
        TBytes Data;
        TRegistrationError Expected;
        const char* Id;
    } cases[] = {
        {"new, blank name", Location(IdB, " ").Serialize(), reErrorAddingObject, IdB.c_str()},
        {"existing, blank name", Location(IdA, "").Serialize(), reErrorModifyingObject, IdA.c_str()},
        {"empty identifier", Location("00000000-0000-0000-0000-000000000000", "Zero").Serialize(),
         reErrorAddingObject, "00000000-0000-0000-0000-000000000000"},
        {"existing, record that does not decode whole", withoutDevice.Serialize(), reErrorModifyingObject,
         IdA.c_str()},
        {"new, record that does not decode whole", newWithoutDevice.Serialize(), reErrorAddingObject, IdC.c_str()},
        {"identifier that does not parse", TBytes{}, reErrorAddingObject, "00000000-0000-0000-0000-000000000000"},
    };
    // The error depends on whether the identifier is already served: modifying IdA, or adding
    // anything else.
    for (const auto& c : cases) {
        EXPECT_EQ(SetRaw(c.Data), c.Expected) << c.Name;
        // Only IdA, stored before the cases ran, may have a key afterwards.
        EXPECT_EQ(Stored(c.Id), String(c.Id) == IdA) << c.Name;
    }
    EXPECT_EQ(Outside->ReadString(LM, SubKey(IdA), "Name"), "Alpha");
    TFieldCasterControlLocationData kept;
    ASSERT_TRUE(Directory->GetLocation(Keva(IdA), kept));
    EXPECT_EQ(kept, Location(IdA, "Alpha"));
    EXPECT_EQ(Directory->Count(), 1);
}

// The geofence and the HTTP port are taken as sent, stored, loaded again and answered by the distance test; only a
// streaming server phones could never reach is refused, with why.
TEST_F(LocationDirectory, TheGeofenceAndHTTPPortAreTakenAsSentAndAStreamServerPhonesCannotReachIsRefused)
{
    const TLatLngValues farNorth{80.0f, 133.37f}; // latitude 100 is past the pole, on the far meridian
    struct {
        const char* Name;
        std::function<void(TFieldCasterControlLocationData&)> Change;
        const char* Refusal; // empty: taken
    } cases[] = {
        {"latitude 100", [](auto& d) { d.Geofence.Latitude = 100.0f; }, ""},
        {"longitude 200", [](auto& d) { d.Geofence.Longitude = 200.0f; }, ""},
        {"latitude -90.5, longitude -180.5", [](auto& d) { d.Geofence.Latitude = -90.5f; d.Geofence.Longitude = -180.5f; }, ""},
        {"radius -1", [](auto& d) { d.Geofence.Radius = -1; }, ""},
        {"radius 0", [](auto& d) { d.Geofence.Radius = 0; }, ""},
        {"HTTP port 0", [](auto& d) { d.StreamServer.HTTPPort = 0; }, ""},
        {"HTTP port 70000", [](auto& d) { d.StreamServer.HTTPPort = 70000; }, ""},
        {"stream port 0", [](auto& d) { d.StreamServer.TCPPort = 0; }, "its ServerTCPPort 0 is not a port from 1 to 65535"},
        {"stream port 70000", [](auto& d) { d.StreamServer.TCPPort = 70000; }, "its ServerTCPPort 70000 is not a port from 1 to 65535"},
        {"blank address", [](auto& d) { d.StreamServer.Address = " "; }, "its ServerAddress \" \" is a blank address"},
    };
    std::vector<TFieldCasterControlLocationData> taken;
    // Each case gets its own identifier from its number in two hex digits. Case 0 becomes
    // "00000001-0000-0000-0000-000000000000".
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Two hex digits plus the terminator. The mask keeps the value below 256, so at most two
        // digits are written.
        char number[3];
        std::snprintf(number, sizeof number, "%02X", static_cast<unsigned>(i + 1) & 0xFFu);
        const String id = String("000000") + number + "-0000-0000-0000-000000000000";
        TFieldCasterControlLocationData d = Location(id, c.Name);
        c.Change(d);
        TCommCommandFCCSSetLocation set(d);
        const auto answer = Ask<TCommCommandFCCSLocationResponse>(set);
        // An empty Refusal means taken. Otherwise the answer is reErrorAddingObject, and Reason
        // must contain the text. find of "" returns 0, so taken cases pass that check too.
        EXPECT_EQ(answer->RegistrationError, *c.Refusal ? reErrorAddingObject : reNone) << c.Name;
        EXPECT_NE(answer->Reason.find(c.Refusal), String::npos) << c.Name << ": " << answer->Reason;
        EXPECT_EQ(Stored(id), !*c.Refusal) << c.Name;
        if (!*c.Refusal) taken.push_back(d);
    }
    // A fresh directory reloads from the registry, so every taken record must come back equal to
    // what was sent.
    Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
    Directory->Initialize();
    ASSERT_EQ(Directory->Count(), static_cast<int>(taken.size()));
    for (const auto& d : taken) {
        TFieldCasterControlLocationData back;
        ASSERT_TRUE(Directory->GetLocation(d.KEVA, back)) << d.Name;
        EXPECT_EQ(back, d) << d.Name;
    }
    // Phones are answered by the distance test alone; a negative radius holds no position, not even its centre.
    for (const TLatLngValues& at : {Square, farNorth, TLatLngValues{-89.9f, 179.9f}, TLatLngValues{0.0f, 0.0f}}) {
        std::vector<String> expected;
        // The expected names come from IsCoordinateInArea on each taken record, so the query is
        // checked against the distance test itself.
        for (const auto& d : taken)
            if (d.IsCoordinateInArea(at)) expected.push_back(d.Name);
        std::sort(expected.begin(), expected.end());
        const std::vector<String> answered = Names(Directory->GetOperatingLocations(at, TuesdayMorning));
        EXPECT_EQ(answered, expected) << at.Lat.Value << ", " << at.Lng.Value;
        EXPECT_EQ(std::count(answered.begin(), answered.end(), "radius -1"), 0);
    }
    // At Square, only the cases that kept Location's geofence and a radius of 0 or more answer.
    // Radius 0 still holds its centre; radius -1 does not.
    EXPECT_EQ(Names(Directory->GetOperatingLocations(Square, TuesdayMorning)),
              (std::vector<String>{"HTTP port 0", "HTTP port 70000", "radius 0"}));
}

TEST_F(LocationDirectory, SwitchStopsAtTheFirstUnknownItem)
{
    // Both start switched off. State carries over between cases, so each row's expectations
    // include the switches made by earlier rows.
    for (const String& id : {IdA, IdC}) ASSERT_EQ(Set(Location(id, id, false)), reNone);
    struct {
        String KEVAs;
        TRegistrationError Expected;
        bool AOn, COn;
    } cases[] = {
        {IdA + ", " + IdB + ", " + IdC, reErrorReadingObjectData, true, false},
        {IdC + ",not an identifier," + IdA, reErrorReadingObjectData, true, true},
        {"", reNone, true, true},
        {" , ", reErrorReadingObjectData, true, true},
    };
    for (const auto& c : cases) {
        TCommCommandFCCSSetLocationActive on(true, c.KEVAs);
        EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(on)->RegistrationError, c.Expected) << c.KEVAs;
        TFieldCasterControlLocationData a, cc;
        ASSERT_TRUE(Directory->GetLocation(Keva(IdA), a));
        ASSERT_TRUE(Directory->GetLocation(Keva(IdC), cc));
        EXPECT_EQ(a.Active, c.AOn) << c.KEVAs;
        EXPECT_EQ(cc.Active, c.COn) << c.KEVAs;
        // The stored "Started" value follows IdA's switch in every row.
        EXPECT_EQ(Outside->ReadDWord(LM, SubKey(IdA), "Started"), c.AOn ? 1u : 0u) << c.KEVAs;
    }
}

// Only what the directory serves is switched: a location written by hand since the start is not found (nor is it
// changed); one served whose key was deleted by hand is stored again whole, switched.
TEST_F(LocationDirectory, TheSwitchIsForServedLocationsAndStoresOneWhoseKeyIsGone)
{
    ASSERT_EQ(Set(Location(IdA, "Alpha", false)), reNone);
    // IdB is written straight to the registry, so the directory loaded at start does not serve it.
    TFieldCasterControlLocationData byHand = Location(IdB, "Beta", false);
    ASSERT_TRUE(WriteLocationConfig(byHand));
    // IdA stays served, but its key is deleted behind the directory's back.
    ASSERT_TRUE(Outside->DeleteKey(LM, SubKey(IdA)));

    // IdB comes first, so the loop stops there and never reaches IdA.
    TCommCommandFCCSSetLocationActive onB(true, IdB + "," + IdA);
    EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(onB)->RegistrationError, reErrorReadingObjectData);
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(IdB), "Started"), 0u);
    EXPECT_FALSE(Stored(IdA)) << "the loop stops at the first item not served";
    TCommCommandFCCSGetLocation getB(Keva(IdB));
    const auto gotB = Ask<TCommCommandFCCSLocation>(getB);
    // Not found, yet the record read from the registry comes back in Data, with a reason.
    EXPECT_EQ(gotB->RegistrationError, reObjectNotFound);
    EXPECT_EQ(gotB->Data, byHand) << "the stored record comes along";
    EXPECT_FALSE(gotB->Reason.empty());

    // Switching a served location whose key is gone stores it again whole, with the new switch.
    TCommCommandFCCSSetLocationActive onA(true, IdA);
    EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(onA)->RegistrationError, reNone);
    TFieldCasterControlLocationData back;
    ASSERT_EQ(ReadLocationConfig(Keva(IdA), back).Found, TStoredLocation::Loadable);
    EXPECT_EQ(back, Location(IdA, "Alpha", true));
    EXPECT_EQ(Names(Directory->GetOperatingLocations(Square, TuesdayMorning)), (std::vector<String>{"Alpha"}));
}

TEST_F(LocationDirectory, DeleteGoesOnPastUnknownItems)
{
    for (const String& id : {IdA, IdC, IdD}) ASSERT_EQ(Set(Location(id, id)), reNone);
    // An empty list deletes nothing and answers reNone.
    TCommCommandFCCSDelLocation none("");
    EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(none)->RegistrationError, reNone);
    EXPECT_EQ(Directory->Count(), 3);

    // IdB is unknown and "xyz" is not an identifier. The delete still goes on to remove IdC after
    // IdA, and answers reErrorDeletingObject. IdD stays.
    TCommCommandFCCSDelLocation del(IdA + ", " + IdB + ",xyz, " + IdC);
    EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(del)->RegistrationError, reErrorDeletingObject);
    EXPECT_FALSE(Stored(IdA));
    EXPECT_FALSE(Stored(IdC));
    EXPECT_TRUE(Stored(IdD));
    EXPECT_EQ(Directory->Count(), 1);
}

TEST_F(LocationDirectory, GettingAnUnknownLocationAnswersItsDefaults)
{
    // An unknown identifier answers the default record, carrying the asked identifier, with
    // reObjectNotFound.
    TCommCommandFCCSGetLocation get(Keva(IdE));
    auto got = Ask<TCommCommandFCCSLocation>(get);
    EXPECT_EQ(got->RegistrationError, reObjectNotFound);
    TFieldCasterControlLocationData expected;
    expected.SetDefaults();
    expected.KEVA = Keva(IdE);
    EXPECT_EQ(got->Data, expected);
}

TEST_F(LocationDirectory, OtherCommandsAreLeftAlone)
{
    // A command the directory does not handle returns false and sends no reply. Its own response
    // type is not taken either.
    TCommCommandOK other(true);
    bool replied = false;
    EXPECT_FALSE(Directory->ProcessCommCommand([&](TCommCommand&) { replied = true; }, other));
    TCommCommandFCCSLocationResponse response;
    EXPECT_FALSE(Directory->ProcessCommCommand([&](TCommCommand&) { replied = true; }, response));
    EXPECT_FALSE(replied);
}

// ---- The route's query --------------------------------------------------------------------------------

TEST_F(LocationDirectory, OperatingLocationsAtAPositionAndTime)
{
    const TLatLngValues elsewhere{-22.90f, -43.17f};
    TFieldCasterControlLocationData scheduled = Location(IdD, "Scheduled");
    scheduled.OperationSchedule = MondayDaytimeOff();
    // These go in through AddOrUpdateLocation directly, not through commands.
    ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdA, "Inside")));
    ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdB, "Switched off", false)));
    ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdC, "Elsewhere", true, elsewhere)));
    ASSERT_TRUE(Directory->AddOrUpdateLocation(scheduled));
    // The "Wide" radius reaches Square from elsewhere, as the first two cases show.
    ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdE, "Wide", true, elsewhere, 400000)));

    struct {
        const char* Name;
        TLatLngValues Position;
        TDateTime Time;
        std::vector<String> Expected;
    } cases[] = {
        {"square, Monday daytime", Square, MondayMorning, {"Inside", "Wide"}},
        {"square, Tuesday", Square, TuesdayMorning, {"Inside", "Scheduled", "Wide"}},
        {"elsewhere", elsewhere, MondayMorning, {"Elsewhere", "Wide"}},
        {"nowhere", TLatLngValues{10, 10}, MondayMorning, {}},
    };
    // On Monday morning "Scheduled" is out by its schedule. "Switched off" never answers.
    for (const auto& c : cases)
        EXPECT_EQ(Names(Directory->GetOperatingLocations(c.Position, c.Time)), c.Expected) << c.Name;

    // The geofence alone, read under the lock.
    TLocationList list;
    // GetLocations and Locate hand out pointers into the directory, so they are read between Lock
    // and Unlock. Names are copied before unlocking.
    Directory->Lock();
    Directory->GetLocations(Square, list);
    std::vector<String> inArea;
    for (const auto* location : list) inArea.push_back(location->Data().Name);
    EXPECT_EQ(Directory->Locate(Keva(IdA))->Data().Name, "Inside");
    EXPECT_EQ(Directory->Locate(Keva("0000000F-0000-0000-0000-000000000000")), nullptr);
    Directory->Unlock();
    std::sort(inArea.begin(), inArea.end());
    // The geofence-only list ignores the switch and the schedule, so "Switched off" and
    // "Scheduled" are in it.
    EXPECT_EQ(inArea, (std::vector<String>{"Inside", "Scheduled", "Switched off", "Wide"}));
}

// The route's answer follows every kind of change exactly as a scan over all the locations would.
TEST_F(LocationDirectory, OperatingLocationsMatchAScanThroughChanges)
{
    // A fixed seed makes every run draw the same places and radii.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> lat(-90, 90), lng(-180, 180), near(-0.3f, 0.3f);
    std::uniform_int_distribution<int32_t> radius(0, 300000);
    const std::vector<TLatLngValues> anchors{{89.9f, 0}, {-89.9f, 0}, {0, 179.9f}, {0, -179.9f}, Square};
    // An odd i draws anywhere. An even i lands within 0.3 degrees of one of five anchors, clamped
    // to valid ranges. For example, i = 4 uses anchors[2], {0, 179.9}.
    auto randomPlace = [&](int i) {
        if (i % 2) return TLatLngValues{lat(random), lng(random)};
        const TLatLngValues a = anchors[static_cast<size_t>(i / 2) % anchors.size()];
        return TLatLngValues{std::clamp(a.Lat + near(random), -90.0f, 90.0f),
                             std::clamp(a.Lng + near(random), -180.0f, 180.0f)};
    };
    // Identifiers come from i + 1 in eight hex digits. i = 9 becomes
    // "0000000A-0000-0000-0000-000000000000".
    auto id = [](int i) {
        char text[40];
        std::snprintf(text, sizeof text, "%08X-0000-0000-0000-000000000000", i + 1);
        return String(text);
    };
    // At 300 places, the query's answer must equal a scan of GetAllLocations keeping active
    // locations whose area holds the place.
    auto expectSameAsScan = [&](const char* stage) {
        for (int i = 0; i < 300; ++i) {
            const TLatLngValues p = randomPlace(i);
            std::vector<TFieldCasterControlLocationData> scan;
            for (const auto& d : Directory->GetAllLocations())
                if (d.Active && d.IsCoordinateInArea(p)) scan.push_back(d);
            ASSERT_EQ(Names(Directory->GetOperatingLocations(p, TuesdayMorning)), Names(scan))
                << stage << " at " << p.Lat.Value << "," << p.Lng.Value;
        }
    };
    constexpr int Count = 40;
    // Every seventh location, where i % 7 == 0, is added switched off.
    for (int i = 0; i < Count; ++i)
        ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(id(i), id(i), i % 7 != 0, randomPlace(i), radius(random))));
    expectSameAsScan("added");
    // Every third is moved and switched on. Steps overlap: i = 12 is moved and then switched off,
    // and i = 21 is moved and then deleted.
    for (int i = 0; i < Count; i += 3)
        ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(id(i), id(i), true, randomPlace(i + 1), radius(random))));
    for (int i = 1; i < Count; i += 5) ASSERT_TRUE(Directory->DeleteLocation(Keva(id(i))));
    for (int i = 2; i < Count; i += 5) ASSERT_TRUE(Directory->SetLocationActive(Keva(id(i)), false));
    expectSameAsScan("moved, deleted, switched off");
    // A fresh directory loaded from the registry must answer the same as the one that made the
    // changes.
    Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
    Directory->Initialize();
    expectSameAsScan("reloaded");
    // Clearing empties the served set, so no place answers.
    Directory->ClearLocations();
    EXPECT_TRUE(Directory->GetOperatingLocations(Square, TuesdayMorning).empty());
}

TEST_F(LocationDirectory, AChangedScheduleIsDecodedWhenSet)
{
    TFieldCasterControlLocationData d = Location(IdA, "Alpha");
    ASSERT_TRUE(Directory->AddOrUpdateLocation(d));
    EXPECT_EQ(Directory->GetOperatingLocations(Square, MondayMorning).size(), 1u);
    d.OperationSchedule = MondayDaytimeOff();
    // Setting the record again with the new blob takes effect at once for Monday.
    ASSERT_TRUE(Directory->AddOrUpdateLocation(d));
    EXPECT_TRUE(Directory->GetOperatingLocations(Square, MondayMorning).empty());
    ASSERT_TRUE(Directory->SetLocationActive(d.KEVA, false));
    EXPECT_TRUE(Directory->GetOperatingLocations(Square, TuesdayMorning).empty());
    // Switching off and on keeps the decoded schedule: Tuesday answers again.
    ASSERT_TRUE(Directory->SetLocationActive(d.KEVA, true));
    EXPECT_EQ(Directory->GetOperatingLocations(Square, TuesdayMorning).size(), 1u);
}

// ---- Registry storage across restarts -----------------------------------------------------------------

TEST_F(LocationDirectory, LocationsSurviveAReload)
{
    TFieldCasterControlLocationData scheduled = Location(IdD, "Scheduled");
    scheduled.OperationSchedule = MondayDaytimeOff();
    scheduled.Device.Resolution = "640x480";
    // The geofence sits near the pole and the far meridian, to check that stored coordinates come
    // back exact.
    scheduled.Geofence.Latitude = 89.99f;
    scheduled.Geofence.Longitude = -179.5f;
    ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdA, "Alpha")));
    ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdB, "Beta", false)));
    ASSERT_TRUE(Directory->AddOrUpdateLocation(scheduled));
    // IdB is deleted, so two locations remain to reload.
    ASSERT_TRUE(Directory->DeleteLocation(Keva(IdB)));
    // Sub-keys that are not identifier texts are skipped.
    ASSERT_TRUE(Outside->OpenKey(LM, SubKey("abc"), true));
    ASSERT_TRUE(Outside->WriteString(LM, SubKey("abc"), "Name", "ignored"));

    const auto before = Directory->GetAllLocations();
    Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
    // A new directory serves nothing until Initialize loads the registry.
    EXPECT_EQ(Directory->Count(), 0);
    Directory->Initialize();
    auto after = Directory->GetAllLocations();
    ASSERT_EQ(after.size(), 2u);
    for (const auto& d : before) {
        TFieldCasterControlLocationData loaded;
        ASSERT_TRUE(Directory->GetLocation(d.KEVA, loaded)) << d.Name;
        EXPECT_EQ(loaded, d) << d.Name;
    }
    // The loaded schedule is in force.
    EXPECT_EQ(Names(Directory->GetOperatingLocations(Square, MondayMorning)), std::vector<String>{"Alpha"});
    // "Scheduled" answers only at its own geofence, on a day its schedule allows.
    EXPECT_EQ(Names(Directory->GetOperatingLocations({89.99f, -179.5f}, TuesdayMorning)),
              std::vector<String>{"Scheduled"});

    // Freeing the directory and clearing it leave the registry alone.
    Directory->ClearLocations();
    // Clearing affects only what is served; the stored keys checked below remain.
    EXPECT_EQ(Directory->Count(), 0);
    Directory.reset();
    EXPECT_TRUE(Stored(IdA));
    EXPECT_TRUE(Stored(IdD));
}

// Whatever a stored location lacks, the others load; the bad one is told once, stays in the store as it is, and
// a set of it mends it (or a delete removes it).
TEST_F(LocationDirectory, AStoredLocationInPartIsToldOnceAndLeftOut)
{
    // Each case damages IdB's key after all three locations are stored whole.
    struct Case {
        const char* Name;
        std::function<void(const String& key)> Write; // over a whole location
        const char* Reason;
    } cases[] = {
        {"a folder with no values",
         [&](const String& k) { ASSERT_TRUE(Outside->DeleteKey(LM, k) && Outside->OpenKey(LM, k, true)); },
         "its Name, Latitude, Longitude, Radius, ServerAddress, ServerTCPPort values are missing"},
        {"a description alone",
         [&](const String& k) {
             ASSERT_TRUE(Outside->DeleteKey(LM, k) && Outside->OpenKey(LM, k, true));
             ASSERT_TRUE(Outside->WriteString(LM, k, "Description", "half"));
         },
         "its Name, Latitude, Longitude, Radius, ServerAddress, ServerTCPPort values are missing"},
        {"all but the stream port", [&](const String& k) { ASSERT_TRUE(Outside->DeleteValue(LM, k, "ServerTCPPort")); },
         "its ServerTCPPort value is missing"},
        {"a blank name", [&](const String& k) { ASSERT_TRUE(Outside->WriteString(LM, k, "Name", " ")); },
         "its stored name is blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a fresh directory on the same file. Setting all three again
        // rewrites IdB whole, which mends the previous case's damage.
        Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
        Directory->Initialize();
        ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdA, "Alpha")));
        ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdB, "Beta")));
        ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdC, "Gamma")));
        c.Write(SubKey(IdB));
        std::vector<TRegValue> bad;
        // Snapshot of IdB's raw values, to show that nothing rewrites them later.
        ASSERT_TRUE(Outside->ReadValues(LM, SubKey(IdB), bad));

        std::vector<String> lines;
        Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
        // OnLog is set before Initialize, so the load's report is captured. It must be one line
        // naming IdB and the reason.
        Directory->OnLog = [&](const String& line) { lines.push_back(line); };
        ASSERT_NO_THROW(Directory->Initialize());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(IdB), String::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.Reason), String::npos) << lines[0];
        EXPECT_EQ(Names(Directory->GetAllLocations()), (std::vector<String>{"Alpha", "Gamma"}));
        EXPECT_EQ(Names(Directory->GetOperatingLocations(Square, TuesdayMorning)),
                  (std::vector<String>{"Alpha", "Gamma"}));
        std::vector<TRegValue> kept;
        ASSERT_TRUE(Outside->ReadValues(LM, SubKey(IdB), kept));
        EXPECT_EQ(kept.size(), bad.size());

        // Switching it is refused (it is not served) and writes nothing; a get answers it not found, with the
        // stored record and why; setting it stores it whole; deleting it removes it.
        TCommCommandFCCSSetLocationActive on(true, IdB);
        // Switching the unserved IdB is refused, and its stored values keep their count.
        EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(on)->RegistrationError, reErrorReadingObjectData);
        std::vector<TRegValue> after;
        ASSERT_TRUE(Outside->ReadValues(LM, SubKey(IdB), after));
        EXPECT_EQ(after.size(), bad.size());
        TCommCommandFCCSGetLocation get(Keva(IdB));
        const auto found = Ask<TCommCommandFCCSLocation>(get);
        EXPECT_EQ(found->RegistrationError, reObjectNotFound);
        EXPECT_NE(found->Reason.find(c.Reason), String::npos) << found->Reason;
        EXPECT_EQ(Names(Directory->GetAllLocations()), (std::vector<String>{"Alpha", "Gamma"}));
        // A set of the damaged location is taken and stores it whole.
        EXPECT_EQ(Set(Location(IdB, "Beta again")), reNone);
        TFieldCasterControlLocationData back;
        back.KEVA = Keva(IdB);
        EXPECT_EQ(ReadLocationConfig(back.KEVA, back).Found, TStoredLocation::Loadable);
        EXPECT_EQ(back, Location(IdB, "Beta again"));
        c.Write(SubKey(IdB));
        // A new directory loads with IdB damaged again. A delete of a stored but unserved location
        // removes the key with reNone.
        Directory = std::make_unique<TFieldCasterControlServerLocationManager>();
        Directory->Initialize();
        TCommCommandFCCSDelLocation del(IdB);
        EXPECT_EQ(Ask<TCommCommandFCCSLocationResponse>(del)->RegistrationError, reNone);
        EXPECT_FALSE(Stored(IdB));
        // The directory built just above has no OnLog. This shows that the commands sent to the
        // earlier directory logged nothing after its load.
        EXPECT_EQ(lines.size(), 1u);
    }
}

// A change the store refuses (another writer holds the file past the busy wait, as a full disk refuses it) is
// answered as refused, and neither the store nor what is served changes.
TEST_F(LocationDirectory, ChangesTheStoreRefusesAreAnsweredAsRefusedAndChangeNothing)
{
    // IdA is on and IdB is off, so each case has something to switch either way.
    ASSERT_EQ(Set(Location(IdA, "Alpha")), reNone);
    ASSERT_EQ(Set(Location(IdB, "Beta", false)), reNone);
    struct Case {
        const char* Name;
        std::function<TRegistrationError()> Change;
        TRegistrationError Expected;
    } cases[] = {
        {"a new location", [&] { return Set(Location(IdC, "Gamma")); }, reErrorAddingObject},
        {"a rename", [&] { return Set(Location(IdA, "Renamed")); }, reErrorModifyingObject},
        {"switching on",
         [&] {
             TCommCommandFCCSSetLocationActive on(true, IdB);
             return Ask<TCommCommandFCCSLocationResponse>(on)->RegistrationError;
         },
         reErrorReadingObjectData},
        {"switching off",
         [&] {
             TCommCommandFCCSSetLocationActive off(false, IdA);
             return Ask<TCommCommandFCCSLocationResponse>(off)->RegistrationError;
         },
         reErrorReadingObjectData},
        {"a delete",
         [&] {
             TCommCommandFCCSDelLocation del(IdA);
             return Ask<TCommCommandFCCSLocationResponse>(del)->RegistrationError;
         },
         reErrorDeletingObject},
    };
    // Snapshot of what is served, what operates at Square, and the raw stored values. Every
    // refused change is checked against it.
    const auto served = Directory->GetAllLocations();
    const auto operating = Names(Directory->GetOperatingLocations(Square, TuesdayMorning));
    std::vector<TRegValue> storedA, storedB;
    ASSERT_TRUE(Outside->ReadValues(LM, SubKey(IdA), storedA));
    ASSERT_TRUE(Outside->ReadValues(LM, SubKey(IdB), storedB));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &db), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock on the file, so other writers get a busy answer
    // until the rollback.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // With no busy wait, the store's writes fail at once instead of waiting out the lock.
    TRegistryStore::Default().SetBusyTimeout(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Change(), c.Expected);
        EXPECT_EQ(Directory->Count(), 2);
        for (const auto& d : served) {
            TFieldCasterControlLocationData now;
            ASSERT_TRUE(Directory->GetLocation(d.KEVA, now));
            EXPECT_EQ(now, d);
        }
        EXPECT_EQ(Names(Directory->GetOperatingLocations(Square, TuesdayMorning)), operating);
    }
    // Rolling back releases the lock, and the busy wait is put back to 10000 for the writes that
    // follow.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    TRegistryStore::Default().SetBusyTimeout(10000);

    EXPECT_FALSE(Stored(IdC));
    std::vector<TRegValue> afterA, afterB;
    ASSERT_TRUE(Outside->ReadValues(LM, SubKey(IdA), afterA));
    ASSERT_TRUE(Outside->ReadValues(LM, SubKey(IdB), afterB));
    // Compares stored values in order by name, type and data.
    const auto same = [](const std::vector<TRegValue>& x, const std::vector<TRegValue>& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const TRegValue& a, const TRegValue& b) {
            return a.Name == b.Name && a.Type == b.Type && a.Data == b.Data;
        });
    };
    EXPECT_TRUE(same(afterA, storedA));
    EXPECT_TRUE(same(afterB, storedB));
    // Once the store takes writes again, so do the commands.
    EXPECT_EQ(Set(Location(IdC, "Gamma")), reNone);
}

// ---- Locks --------------------------------------------------------------------------------------------

namespace {

// The scheduler state of a thread of this process ('R', 'S', 'D', ...), or 0 when it cannot be read.
char ThreadState(pid_t tid)
{
    // The state letter follows ") " after the thread name, which may itself hold parentheses,
    // hence the search for the last one.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    String text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    // An unreadable file leaves the text empty and gives 0. The state must lie inside the text.
    return close == String::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

} // namespace

TEST_F(LocationDirectory, AQueryDoesNotWaitBehindARegistryWrite)
{
    ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdA, "Before")));

    // Another process holds the registry's write lock, so the change below waits inside its registry write.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &db), SQLITE_OK);
    // The write lock is held, so the writer thread's registry write has to wait.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // The kernel thread id is needed for the /proc path, which std::thread ids do not give.
        writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        Directory->AddOrUpdateLocation(Location(IdA, "After"));
        written = true;
    });
    // The writer has nothing else to sleep on than the registry's busy wait.
    const auto deadline = std::chrono::steady_clock::now() + test::Deadline;
    bool waiting = false;
    // Polls until the writer is sleeping ('S') or the deadline passes.
    while (!waiting && std::chrono::steady_clock::now() < deadline) {
        const pid_t tid = writerTid;
        waiting = tid != 0 && ThreadState(tid) == 'S';
        if (!waiting) std::this_thread::yield();
    }

    // These queries run while the writer is still blocked. They must answer without it and still
    // see "Before".
    const auto during = Directory->GetOperatingLocations(Square, TuesdayMorning);
    TFieldCasterControlLocationData data;
    EXPECT_TRUE(Directory->GetLocation(Keva(IdA), data));
    // If written were true, the queries would have finished only after the write.
    EXPECT_FALSE(written) << "the query waited for the registry write";
    // The rollback lets the writer's registry write go through, and the join waits for it.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    writer.join();

    // Checked after the join, so the thread is always joined before the test can stop.
    ASSERT_TRUE(waiting) << "the writer never waited on the registry";
    EXPECT_EQ(Names(during), std::vector<String>{"Before"});
    EXPECT_EQ(data.Name, "Before");
    // After the write, both the served record and the stored name say "After".
    EXPECT_EQ(Names(Directory->GetOperatingLocations(Square, TuesdayMorning)), std::vector<String>{"After"});
    EXPECT_EQ(Outside->ReadString(LM, SubKey(IdA), "Name"), "After");
}

TEST_F(LocationDirectory, QueriesAndChangesRunTogether)
{
    for (const String& id : {IdA, IdB, IdC}) ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(id, id)));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    // Three readers query without pause. A record with an empty name or identifier counts as bad.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                for (const auto& d : Directory->GetOperatingLocations(Square, TuesdayMorning))
                    if (d.Name.empty() || d.KEVA.IsEmpty()) ++bad;
            }
        });
    // Each round adds IdD under a new name, flips IdA's switch, and deletes IdD.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(Directory->AddOrUpdateLocation(Location(IdD, "D" + std::to_string(round))));
        ASSERT_TRUE(Directory->SetLocationActive(Keva(IdA), round % 2 == 0));
        ASSERT_TRUE(Directory->DeleteLocation(Keva(IdD)));
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    // IdD is deleted in every round, so only IdA, IdB and IdC remain.
    EXPECT_EQ(Directory->Count(), 3);
}

} // namespace fc
