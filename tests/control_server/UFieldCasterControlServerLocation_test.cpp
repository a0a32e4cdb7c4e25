/*
 * Tests how a location's configuration is stored in a registry file: writing it, reading it back,
 * deleting it, and how reads treat values that are missing, of the wrong type or out of range.
 * Most tests write the sample location with WriteLocationConfig, then change its sub-key through a
 * second store on the same file. They read it back with ReadLocationConfig or by building a
 * TFieldCasterControlServerLocation, and check the found state, the reason text and the names of
 * values that could not be read. Building a location prefers a whole stored record over the given
 * one and throws ELocationConfigError for invalid records. Update validates before it stores
 * anything.
 */
#include "UFieldCasterControlServerLocation.h"

#include "ControlLocationTestSupport.h"
#include "TestFiles.h"
#include "UFuncoes.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdlib.h>

namespace fc {
namespace {

using test::LM;
using test::SampleLocation;
using test::SampleLocationId;

// Each test has a registry file of its own, which the process-wide store (used by the location) points at;
// Outside is another view of the same file.
class LocationStorage : public ::testing::Test {
protected:
    // The process-wide store is pointed at this test's file before Outside opens it, so the code
    // under test and Outside work on the same file.
    LocationStorage()
    {
        File = Dir.Path + "/reg.db";
        TRegistryStore::Default().SetPath(File);
        Outside = std::make_unique<TRegistryStore>(File);
    }
    // Outside is released first, then the process-wide store is detached from this test's file, so
    // neither store outlives the test's file.
    ~LocationStorage() override
    {
        Outside.reset();
        TRegistryStore::Default().SetPath({});
    }

    // Builds the path of one location's sub-key: the locations key, a backslash, then the
    // identifier. By default the identifier is the sample's.
    String SubKey(const String& id = SampleLocationId)
    {
        // Appended piece by piece: GCC 12 warns, wrongly, of the copy in a chained "+" of this shape.
        String key = LocationsRegistryKey;
        key += '\\';
        return key += id;
    }

    // Dir is declared first, so it is built before the constructor body reads Dir.Path and is
    // destroyed after Outside.
    fc::test::TTempDir Dir{"fclocation"};
    String File;
    std::unique_ptr<TRegistryStore> Outside;
};

} // namespace

// Checks that a write produces exactly twelve values, each with its name and registry type, plus
// the raw contents of a few of them.
TEST_F(LocationStorage, TwelveValuesWithTheirRegistryTypes)
{
    ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
    std::vector<TRegValue> values;
    ASSERT_TRUE(Outside->ReadValues(LM, SubKey(), values));
    struct {
        const char* Name;
        uint32_t Type;
    } expected[] = {
        {"Name", REG_SZ},         {"Description", REG_SZ},  {"Started", REG_DWORD},       {"Resolution", REG_SZ},
        {"Quality", REG_DWORD},   {"Latitude", REG_BINARY}, {"Longitude", REG_BINARY},    {"Radius", REG_DWORD},
        {"ServerAddress", REG_SZ}, {"ServerTCPPort", REG_DWORD}, {"ServerHTTPPort", REG_DWORD}, {"Schedule", REG_BINARY},
    };
    // Values are compared by position, so ReadValues must return them in the order the table
    // lists.
    ASSERT_EQ(values.size(), std::size(expected));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].Name, expected[i].Name);
        EXPECT_EQ(values[i].Type, expected[i].Type) << expected[i].Name;
    }
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(), "Started"), 1u);
    auto latitude = Outside->ReadBinary(LM, SubKey(), "Latitude");
    ASSERT_TRUE(latitude && latitude->size() == 8);
    double lat = 0;
    // Latitude is stored as the 8 bytes of a double. The sample's float -23.55f is widened to a
    // double, so the expected value is that widened float and not the double literal -23.55, which
    // differs in its low bits.
    std::memcpy(&lat, latitude->data(), 8);
    EXPECT_EQ(lat, static_cast<double>(-23.55f));
    EXPECT_EQ(Outside->ReadBinary(LM, SubKey(), "Schedule"), (TBytes{1, 2, 3}));
    // The sub-key is named by the upper-case identifier text.
    std::vector<String> names;
    // Exactly one sub-key must sit under the locations key after one write.
    ASSERT_TRUE(Outside->SubKeyNames(LM, LocationsRegistryKey, names));
    EXPECT_EQ(names, std::vector<String>{SampleLocationId});
}

TEST_F(LocationStorage, RoundTripThroughTheRegistry)
{
    ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
    TFieldCasterControlLocationData back;
    back.KEVA = SampleLocation().KEVA;
    // The key to read by is taken from back itself, so the whole record, identifier included, can
    // compare equal to the sample.
    ASSERT_EQ(ReadLocationConfig(back.KEVA, back).Found, TStoredLocation::Loadable);
    EXPECT_EQ(back, SampleLocation());
    EXPECT_TRUE(LocationConfigExists(back.KEVA));

    TFieldCasterControlLocationData missing;
    // An identifier that was never written reads as Missing, not Skipped.
    EXPECT_EQ(ReadLocationConfig(TKEVA::CreateNew("00000000-0000-0000-0000-000000000001"), missing).Found,
              TStoredLocation::Missing);
    EXPECT_TRUE(DeleteLocationConfig(SampleLocation().KEVA));
    EXPECT_FALSE(Outside->KeyExists(LM, SubKey()));
    // Deleting a location removes only its own sub-key; the parent locations key stays.
    EXPECT_TRUE(Outside->KeyExists(LM, LocationsRegistryKey));
    EXPECT_FALSE(LocationConfigExists(back.KEVA));
    // Gone already is what a delete asks.
    EXPECT_TRUE(DeleteLocationConfig(SampleLocation().KEVA));
}

TBytes DoubleData(double v)
{
    TBytes data(sizeof v);
    std::memcpy(data.data(), &v, sizeof v);
    return data;
}

// A value with a sound default that is missing or unreadable takes its default (an unreadable one is named); a
// value without which phones would be sent somewhere wrong keeps the record from being served, and is named.
TEST_F(LocationStorage, AStoredLocationCutShortLoadsWithDefaultsOrIsSkippedForWhatPhonesNeed)
{
    // drop(name) builds a cut that deletes the single value called name from the sub-key.
    const auto drop = [](const char* name) {
        return [name](TRegistryStore& s, const String& k) { return s.DeleteValue(LM, k, name); };
    };
    // For a Loadable case, an empty Reason means no value may be listed as unread, and a non-empty
    // one means exactly that value is. A null Default skips the record comparison; the NaN
    // latitude needs that, since NaN never equals itself.
    struct Case {
        const char* Name;
        std::function<bool(TRegistryStore&, const String&)> Cut;
        TStoredLocation Found;
        const char* Reason;                                   // Skipped: why; Loadable: the unread value's name
        std::function<void(TFieldCasterControlLocationData&)> Default; // Loadable: the defaults in the cut's place
    } cases[] = {
        {"Schedule missing", drop("Schedule"), TStoredLocation::Loadable, "",
         [](auto& d) { d.OperationSchedule.clear(); }},
        {"Description missing", drop("Description"), TStoredLocation::Loadable, "", [](auto& d) { d.Description.clear(); }},
        {"Started missing", drop("Started"), TStoredLocation::Loadable, "", [](auto& d) { d.Active = false; }},
        {"Quality as text", [](TRegistryStore& s, const String& k) { return s.WriteString(LM, k, "Quality", "7"); },
         TStoredLocation::Loadable, "Quality", [](auto& d) { d.Device.Quality = 4; }},
        {"HTTP port as binary",
         [](TRegistryStore& s, const String& k) { return s.WriteBinary(LM, k, "ServerHTTPPort", {1, 2}); },
         TStoredLocation::Loadable, "ServerHTTPPort", [](auto& d) { d.StreamServer.HTTPPort = 8654; }},
        {"no values", [](TRegistryStore& s, const String& k) { return s.DeleteKey(LM, k) && s.OpenKey(LM, k, true); },
         TStoredLocation::Skipped,
         "its Name, Latitude, Longitude, Radius, ServerAddress, ServerTCPPort values are missing", nullptr},
        {"Radius missing", drop("Radius"), TStoredLocation::Skipped, "its Radius value is missing", nullptr},
        {"port missing, address unreadable",
         [](TRegistryStore& s, const String& k) {
             return s.DeleteValue(LM, k, "ServerTCPPort") && s.WriteDWord(LM, k, "ServerAddress", 1);
         },
         TStoredLocation::Skipped,
         "its ServerTCPPort value is missing; its ServerAddress value (dword 1) is not taken: a dword of 4 bytes where "
         "a text belongs",
         nullptr},
        {"Latitude of 4 bytes",
         [](TRegistryStore& s, const String& k) { return s.WriteBinary(LM, k, "Latitude", {1, 2, 3, 4}); },
         TStoredLocation::Skipped, "its Latitude value (binary 01020304) is not taken: a binary of 4 bytes", nullptr},
        {"name blank", [](TRegistryStore& s, const String& k) { return s.WriteString(LM, k, "Name", " \t"); },
         TStoredLocation::Skipped, "its stored name is blank", nullptr},
        // Values of the right type that would send phones nowhere, as the administration client refuses them.
        {"stream port 0", [](TRegistryStore& s, const String& k) { return s.WriteDWord(LM, k, "ServerTCPPort", 0); },
         TStoredLocation::Skipped, "its ServerTCPPort value (dword 0) is not taken: not a port from 1 to 65535", nullptr},
        {"stream port 70000",
         [](TRegistryStore& s, const String& k) { return s.WriteDWord(LM, k, "ServerTCPPort", 70000); },
         TStoredLocation::Skipped, "(dword 70000) is not taken: not a port from 1 to 65535", nullptr},
        {"address blank", [](TRegistryStore& s, const String& k) { return s.WriteString(LM, k, "ServerAddress", " "); },
         TStoredLocation::Skipped, "its ServerAddress value (sz \" \") is not taken: a blank address", nullptr},
        // A geofence and an HTTP port are taken as stored: a fence that holds no position sends no phone anywhere,
        // and phones are never given the HTTP port.
        {"latitude NaN", [](TRegistryStore& s, const String& k) { return s.WriteBinary(LM, k, "Latitude", DoubleData(NAN)); },
         TStoredLocation::Loadable, "", nullptr},
        {"latitude 2400", [](TRegistryStore& s, const String& k) { return s.WriteBinary(LM, k, "Latitude", DoubleData(2400)); },
         TStoredLocation::Loadable, "", [](auto& d) { d.Geofence.Latitude = 2400.0f; }},
        {"longitude +Inf",
         [](TRegistryStore& s, const String& k) { return s.WriteBinary(LM, k, "Longitude", DoubleData(INFINITY)); },
         TStoredLocation::Loadable, "", [](auto& d) { d.Geofence.Longitude = INFINITY; }},
        {"radius 4294967295",
         [](TRegistryStore& s, const String& k) { return s.WriteDWord(LM, k, "Radius", 4294967295u); },
         TStoredLocation::Loadable, "", [](auto& d) { d.Geofence.Radius = -1; }},
        {"HTTP port 0", [](TRegistryStore& s, const String& k) { return s.WriteDWord(LM, k, "ServerHTTPPort", 0); },
         TStoredLocation::Loadable, "", [](auto& d) { d.StreamServer.HTTPPort = 0; }},
        {"HTTP port 70000", [](TRegistryStore& s, const String& k) { return s.WriteDWord(LM, k, "ServerHTTPPort", 70000); },
         TStoredLocation::Loadable, "", [](auto& d) { d.StreamServer.HTTPPort = 70000; }},
    };
    // Each case rewrites the full sample first, so every cut applies to a complete record and none
    // carries into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
        ASSERT_TRUE(c.Cut(*Outside, SubKey()));
        TFieldCasterControlLocationData back;
        const TLocationReading found = ReadLocationConfig(SampleLocation().KEVA, back);
        EXPECT_EQ(found.Found, c.Found);
        if (c.Found == TStoredLocation::Skipped) {
            // Skipped reasons are matched as substrings. For example, the 70000 case checks only
            // the tail "(dword 70000) is not taken: not a port from 1 to 65535".
            EXPECT_NE(found.Reason.find(c.Reason), String::npos) << found.Reason;
            continue;
        }
        // This check runs even for cases with no Default, such as the NaN latitude.
        EXPECT_TRUE(*c.Reason || found.Unread.empty());
        if (!c.Default) continue;
        // Default changes only the field the cut touched. Quality stored as text "7" expects the
        // default 4. A Radius dword of 4294967295 expects -1, the same 32 bits read as a signed
        // value.
        TFieldCasterControlLocationData expected = SampleLocation();
        c.Default(expected);
        EXPECT_EQ(back, expected);
        if (*c.Reason) {
            ASSERT_EQ(found.Unread.size(), 1u);
            EXPECT_EQ(found.Unread[0].Name, c.Reason);
        } else {
            EXPECT_TRUE(found.Unread.empty());
        }
    }
}

// Building a location from a valid record stores it at once. The non-ASCII name checks that the
// text survives the round trip.
TEST_F(LocationStorage, ANewLocationIsStoredOnlyWhenValid)
{
    TFieldCasterControlServerLocation location(SampleLocation());
    EXPECT_EQ(location.Data(), SampleLocation());
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Praça da Sé");

    TFieldCasterControlLocationData blank = SampleLocation();
    // A different identifier keeps the refused record away from the sample's sub-key, which the
    // first location just wrote.
    blank.KEVA.FromString("00000000-0000-0000-0000-0000000000AA");
    blank.Name = "  ";
    try {
        TFieldCasterControlServerLocation refused(blank);
        FAIL() << "no error";
    } catch (const ELocationConfigError& e) {
        EXPECT_STREQ(e.what(), "Invalid location configurations");
    }
    // A refused record leaves no sub-key behind under its identifier.
    EXPECT_FALSE(Outside->KeyExists(LM, SubKey("00000000-0000-0000-0000-0000000000AA")));
}

TEST_F(LocationStorage, AWholeStoredLocationWinsOverTheGivenRecord)
{
    ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
    TFieldCasterControlLocationData given;
    given.KEVA = SampleLocation().KEVA;
    given.Name = "Given";
    given.Device.Quality = 9;
    // The given record differs from the stored one in Name and Quality; the location takes the
    // stored record, and the stored name is not overwritten.
    TFieldCasterControlServerLocation location(given);
    EXPECT_EQ(location.Data(), SampleLocation());
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Praça da Sé");
}

// A sub-key phones cannot be served from is never filled in with defaults: a valid record set for it takes its
// place whole; the start-up's record, which holds only the identifier, cannot load it and leaves it as is.
TEST_F(LocationStorage, AStoredLocationInPartIsReplacedByAValidRecordOrNotLoaded)
{
    struct Case {
        const char* Name;
        std::function<bool(TRegistryStore&, const String&)> Cut;
        const char* Reason;
    } cases[] = {
        {"port missing", [](TRegistryStore& s, const String& k) { return s.DeleteValue(LM, k, "ServerTCPPort"); },
         "its ServerTCPPort value is missing"},
        {"name missing", [](TRegistryStore& s, const String& k) { return s.DeleteValue(LM, k, "Name"); },
         "its Name value is missing"},
        {"name blank", [](TRegistryStore& s, const String& k) { return s.WriteString(LM, k, "Name", " \t"); },
         "its stored name is blank"},
    };
    // Name and TCPPort differ from the sample, so a full replacement of the stored sub-key shows
    // in the read-back.
    TFieldCasterControlLocationData given = SampleLocation();
    given.Name = "Given";
    given.StreamServer.TCPPort = 7000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
        ASSERT_TRUE(c.Cut(*Outside, SubKey()));
        std::vector<TRegValue> cut;
        ASSERT_TRUE(Outside->ReadValues(LM, SubKey(), cut));

        // A record holding only the identifier can come only from storage. A partial sub-key makes
        // the constructor throw, with StoreFailed false because the registry itself was read
        // without failure.
        TFieldCasterControlLocationData idOnly;
        idOnly.KEVA = SampleLocation().KEVA;
        try {
            TFieldCasterControlServerLocation location(idOnly);
            FAIL() << "no error";
        } catch (const ELocationConfigError& e) {
            EXPECT_STREQ(e.what(), "Error loading location configurations");
            EXPECT_EQ(e.Reason, c.Reason);
            EXPECT_FALSE(e.StoreFailed);
        }
        std::vector<TRegValue> after;
        ASSERT_TRUE(Outside->ReadValues(LM, SubKey(), after));
        // The failed load must not delete or rewrite any stored value; the count before and after
        // is the same.
        EXPECT_EQ(after.size(), cut.size()) << "the stored values stay for the operator";

        // A valid given record replaces the partial sub-key whole. The read-back must equal given,
        // so no leftover stored value such as the sample's port survives.
        TFieldCasterControlServerLocation mended(given);
        EXPECT_EQ(mended.Data(), given);
        TFieldCasterControlLocationData back;
        ASSERT_EQ(ReadLocationConfig(given.KEVA, back).Found, TStoredLocation::Loadable);
        EXPECT_EQ(back, given);
    }
}

TEST_F(LocationStorage, UpdateValidatesThenStoresAndDecodesTheSchedule)
{
    TFieldCasterControlServerLocation location(SampleLocation());
    TFieldCasterControlLocationData changed = SampleLocation();
    changed.Name = "";
    // An empty name fails validation: Update returns false and changes neither the in-memory
    // record nor the stored Name.
    EXPECT_FALSE(location.Update(changed));
    EXPECT_EQ(location.Data(), SampleLocation());
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Praça da Sé");

    changed.Name = "Renamed";
    changed.Active = false;
    // A valid update is stored at once, with Active false written as a Started dword of 0. An
    // inactive location does not operate at the current time.
    EXPECT_TRUE(location.Update(changed));
    EXPECT_EQ(location.Data(), changed);
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Renamed");
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(), "Started"), 0u);
    EXPECT_FALSE(location.State().OperatesAt(Now()));
}

} // namespace fc
