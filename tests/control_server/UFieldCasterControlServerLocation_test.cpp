#include "UFieldCasterControlServerLocation.h"

#include "ControlLocationTestSupport.h"
#include "TestFiles.h"
#include "UFuncoes.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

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
    LocationStorage()
    {
        File = Dir.Path + "/reg.db";
        TRegistryStore::Default().SetPath(File);
        Outside = std::make_unique<TRegistryStore>(File);
    }
    ~LocationStorage() override
    {
        Outside.reset();
        TRegistryStore::Default().SetPath({});
    }

    String SubKey(const String& id = SampleLocationId)
    {
        // Appended piece by piece: GCC 12 warns, wrongly, of the copy in a chained "+" of this shape.
        String key = LocationsRegistryKey;
        key += '\\';
        return key += id;
    }

    fc::test::TTempDir Dir{"fclocation"};
    String File;
    std::unique_ptr<TRegistryStore> Outside;
};

} // namespace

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
    ASSERT_EQ(values.size(), std::size(expected));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].Name, expected[i].Name);
        EXPECT_EQ(values[i].Type, expected[i].Type) << expected[i].Name;
    }
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(), "Started"), 1u);
    auto latitude = Outside->ReadBinary(LM, SubKey(), "Latitude");
    ASSERT_TRUE(latitude && latitude->size() == 8);
    double lat = 0;
    std::memcpy(&lat, latitude->data(), 8);
    EXPECT_EQ(lat, static_cast<double>(-23.55f));
    EXPECT_EQ(Outside->ReadBinary(LM, SubKey(), "Schedule"), (TBytes{1, 2, 3}));
    // The sub-key is named by the upper-case identifier text.
    std::vector<String> names;
    ASSERT_TRUE(Outside->SubKeyNames(LM, LocationsRegistryKey, names));
    EXPECT_EQ(names, std::vector<String>{SampleLocationId});
}

TEST_F(LocationStorage, RoundTripThroughTheRegistry)
{
    ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
    TFieldCasterControlLocationData back;
    back.KEVA = SampleLocation().KEVA;
    ASSERT_EQ(ReadLocationConfig(back.KEVA, back), TStoredLocation::Whole);
    EXPECT_EQ(back, SampleLocation());
    EXPECT_TRUE(LocationConfigExists(back.KEVA));

    TFieldCasterControlLocationData missing;
    EXPECT_EQ(ReadLocationConfig(TKEVA::CreateNew("00000000-0000-0000-0000-000000000001"), missing),
              TStoredLocation::Missing);
    EXPECT_TRUE(DeleteLocationConfig(SampleLocation().KEVA));
    EXPECT_FALSE(Outside->KeyExists(LM, SubKey()));
    EXPECT_TRUE(Outside->KeyExists(LM, LocationsRegistryKey));
    EXPECT_FALSE(LocationConfigExists(back.KEVA));
    // Gone already is what a delete asks.
    EXPECT_TRUE(DeleteLocationConfig(SampleLocation().KEVA));
}

// A sub-key with a value missing or of another type is read as far as it goes and said to be in part.
TEST_F(LocationStorage, AStoredLocationCutShortReadsAsPartial)
{
    struct Case {
        const char* Name;
        std::function<bool(TRegistryStore&, const String&)> Cut;
    } cases[] = {
        {"no values", [](TRegistryStore& s, const String& k) { return s.DeleteKey(LM, k) && s.OpenKey(LM, k, true); }},
        {"Radius missing", [](TRegistryStore& s, const String& k) { return s.DeleteValue(LM, k, "Radius"); }},
        {"Schedule missing", [](TRegistryStore& s, const String& k) { return s.DeleteValue(LM, k, "Schedule"); }},
        {"Quality as text", [](TRegistryStore& s, const String& k) { return s.WriteString(LM, k, "Quality", "7"); }},
        {"Latitude of 4 bytes",
         [](TRegistryStore& s, const String& k) { return s.WriteBinary(LM, k, "Latitude", {1, 2, 3, 4}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
        ASSERT_TRUE(c.Cut(*Outside, SubKey()));
        TFieldCasterControlLocationData back;
        back.KEVA = SampleLocation().KEVA;
        EXPECT_EQ(ReadLocationConfig(back.KEVA, back), TStoredLocation::Partial);
    }
}

TEST_F(LocationStorage, ANewLocationIsStoredOnlyWhenValid)
{
    TFieldCasterControlServerLocation location(SampleLocation());
    EXPECT_EQ(location.Data(), SampleLocation());
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Praça da Sé");

    TFieldCasterControlLocationData blank = SampleLocation();
    blank.KEVA.FromString("00000000-0000-0000-0000-0000000000AA");
    blank.Name = "  ";
    try {
        TFieldCasterControlServerLocation refused(blank);
        FAIL() << "no error";
    } catch (const ELocationConfigError& e) {
        EXPECT_STREQ(e.what(), "Invalid location configurations");
    }
    EXPECT_FALSE(Outside->KeyExists(LM, SubKey("00000000-0000-0000-0000-0000000000AA")));
}

TEST_F(LocationStorage, AWholeStoredLocationWinsOverTheGivenRecord)
{
    ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
    TFieldCasterControlLocationData given;
    given.KEVA = SampleLocation().KEVA;
    given.Name = "Given";
    given.Device.Quality = 9;
    TFieldCasterControlServerLocation location(given);
    EXPECT_EQ(location.Data(), SampleLocation());
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Praça da Sé");
}

// A sub-key cut short, or without a name, is never filled in with defaults: a valid record set for it takes
// its place whole; the start-up's record, which holds only the identifier, cannot load it and leaves it as is.
TEST_F(LocationStorage, AStoredLocationInPartIsReplacedByAValidRecordOrNotLoaded)
{
    struct Case {
        const char* Name;
        std::function<bool(TRegistryStore&, const String&)> Cut;
        const char* Reason;
    } cases[] = {
        {"no values", [](TRegistryStore& s, const String& k) { return s.DeleteKey(LM, k) && s.OpenKey(LM, k, true); },
         "some of its stored values are missing"},
        {"port missing", [](TRegistryStore& s, const String& k) { return s.DeleteValue(LM, k, "ServerTCPPort"); },
         "some of its stored values are missing"},
        {"name missing", [](TRegistryStore& s, const String& k) { return s.DeleteValue(LM, k, "Name"); },
         "some of its stored values are missing"},
        {"name blank", [](TRegistryStore& s, const String& k) { return s.WriteString(LM, k, "Name", " \t"); },
         "its stored name is blank"},
    };
    TFieldCasterControlLocationData given = SampleLocation();
    given.Name = "Given";
    given.StreamServer.TCPPort = 7000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteLocationConfig(SampleLocation()));
        ASSERT_TRUE(c.Cut(*Outside, SubKey()));
        std::vector<TRegValue> cut;
        ASSERT_TRUE(Outside->ReadValues(LM, SubKey(), cut));

        TFieldCasterControlLocationData idOnly;
        idOnly.KEVA = SampleLocation().KEVA;
        try {
            TFieldCasterControlServerLocation location(idOnly);
            FAIL() << "no error";
        } catch (const ELocationConfigError& e) {
            EXPECT_STREQ(e.what(), "Error loading location configurations");
            EXPECT_EQ(e.Reason, c.Reason);
        }
        std::vector<TRegValue> after;
        ASSERT_TRUE(Outside->ReadValues(LM, SubKey(), after));
        EXPECT_EQ(after.size(), cut.size()) << "the stored values stay for the operator";

        TFieldCasterControlServerLocation mended(given);
        EXPECT_EQ(mended.Data(), given);
        TFieldCasterControlLocationData back;
        back.KEVA = given.KEVA;
        ASSERT_EQ(ReadLocationConfig(back.KEVA, back), TStoredLocation::Whole);
        EXPECT_EQ(back, given);
    }
}

TEST_F(LocationStorage, UpdateValidatesThenStoresAndDecodesTheSchedule)
{
    TFieldCasterControlServerLocation location(SampleLocation());
    TFieldCasterControlLocationData changed = SampleLocation();
    changed.Name = "";
    EXPECT_FALSE(location.Update(changed));
    EXPECT_EQ(location.Data(), SampleLocation());
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Praça da Sé");

    changed.Name = "Renamed";
    changed.Active = false;
    EXPECT_TRUE(location.Update(changed));
    EXPECT_EQ(location.Data(), changed);
    EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Name"), "Renamed");
    EXPECT_EQ(Outside->ReadDWord(LM, SubKey(), "Started"), 0u);
    EXPECT_FALSE(location.State().OperatesAt(Now()));
}

} // namespace fc
