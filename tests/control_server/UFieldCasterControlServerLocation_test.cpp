#include "UFieldCasterControlServerLocation.h"

#include "ControlLocationTestSupport.h"
#include "TestFiles.h"
#include "UFuncoes.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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
    WriteLocationConfig(SampleLocation());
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
    WriteLocationConfig(SampleLocation());
    TFieldCasterControlLocationData back;
    back.KEVA = SampleLocation().KEVA;
    ASSERT_TRUE(ReadLocationConfig(back.KEVA, back));
    EXPECT_EQ(back, SampleLocation());

    TFieldCasterControlLocationData missing;
    EXPECT_FALSE(ReadLocationConfig(TKEVA::CreateNew("00000000-0000-0000-0000-000000000001"), missing));
    DeleteLocationConfig(SampleLocation().KEVA);
    EXPECT_FALSE(Outside->KeyExists(LM, SubKey()));
    EXPECT_TRUE(Outside->KeyExists(LM, LocationsRegistryKey));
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

TEST_F(LocationStorage, AStoredLocationWinsOverTheGivenRecord)
{
    WriteLocationConfig(SampleLocation());
    // Values missing from the sub-key take the defaults, not the given record's values.
    ASSERT_TRUE(Outside->DeleteValue(LM, SubKey(), "Quality"));
    ASSERT_TRUE(Outside->DeleteValue(LM, SubKey(), "Schedule"));
    TFieldCasterControlLocationData given;
    given.KEVA = SampleLocation().KEVA;
    given.Name = "Given";
    given.Device.Quality = 9;
    given.OperationSchedule = {9};
    TFieldCasterControlServerLocation location(given);
    TFieldCasterControlLocationData expected = SampleLocation();
    expected.Device.Quality = 4;
    expected.OperationSchedule = {9}; // the schedule is not among the defaults
    EXPECT_EQ(location.Data(), expected);
}

TEST_F(LocationStorage, AStoredLocationWithoutANameCannotBeLoaded)
{
    for (const char* name : {"", " \t"}) {
        WriteLocationConfig(SampleLocation());
        if (*name) ASSERT_TRUE(Outside->WriteString(LM, SubKey(), "Name", name));
        else ASSERT_TRUE(Outside->DeleteValue(LM, SubKey(), "Name"));
        TFieldCasterControlLocationData idOnly;
        idOnly.KEVA = SampleLocation().KEVA;
        try {
            TFieldCasterControlServerLocation location(idOnly);
            FAIL() << "no error for [" << name << "]";
        } catch (const ELocationConfigError& e) {
            EXPECT_STREQ(e.what(), "Error loading location configurations");
        }
        // The stored values stay.
        EXPECT_EQ(Outside->ReadString(LM, SubKey(), "Description"), "Centro");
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
