/*
 * Tests the slot record and its list, JSON device descriptions, line-safe text, name/value lines
 * and GPS reply lines. SetDefaults resets a slot but keeps HasDeviceInfo, while ClearDeviceInfo
 * also clears the flag and the description. ReadDeviceDescription first clears the record, then
 * fills only the keys it recognizes, and returns false on any text that is not exactly one JSON
 * object. LineSafeText and FormatNameValueLines together keep every name and value on its own
 * single line.
 */
#include "UFieldCasterLibrary.h"

#include <gtest/gtest.h>

using namespace fc;

namespace {

// A description with every field set and a location, the baseline for the slot and GPS tests.
TDeviceInfoData FullInfo()
{
    TDeviceInfoData info;
    info.Brand = "Brand";
    info.Model = "Model";
    info.UserName = "Ana";
    info.UserEmail = "ana@example.org";
    info.UserPhone = "+55 11 5555-0000";
    info.UserNotes = "notes";
    info.Coordinates.Lat = -23.5f;
    info.Coordinates.Lng = -46.625f;
    info.NoLocation = false;
    return info;
}

} // namespace

// SetDefaults leaves HasDeviceInfo as it was. Only ClearDeviceInfo resets the flag, the
// description and the coordinates.
TEST(UFieldCasterLibrary, SlotDefaultsKeepTheDescriptionFlagAndClearingResetsIt)
{
    TDeviceData slot;
    EXPECT_FALSE(slot.HasDeviceInfo);
    EXPECT_TRUE(slot.DeviceInfo.NoLocation);
    slot.DeviceName = "DEVICE_1";
    slot.InUse = true;
    slot.SetStreamServer("10.0.0.5", 8655);
    slot.SetDeviceInfo(FullInfo());
    EXPECT_TRUE(slot.HasDeviceInfo);
    EXPECT_EQ(slot.DeviceInfo.UserEmail, "ana@example.org");
    EXPECT_EQ(slot.StreamServer.Port, 8655);

    slot.SetDefaults();
    EXPECT_TRUE(slot.HasDeviceInfo); // left as it was
    EXPECT_EQ(slot.DeviceName, "");
    EXPECT_FALSE(slot.InUse);
    EXPECT_EQ(slot.StreamServer.Address, "");
    EXPECT_EQ(slot.StreamServer.Port, 0);
    EXPECT_EQ(slot.DeviceInfo.Brand, "");
    EXPECT_TRUE(slot.DeviceInfo.NoLocation);

    slot.SetDeviceInfo(FullInfo());
    slot.ClearDeviceInfo();
    EXPECT_FALSE(slot.HasDeviceInfo);
    EXPECT_EQ(slot.DeviceInfo.UserNotes, "");
    // The coordinate fields are compared through their Value member.
    EXPECT_EQ(slot.DeviceInfo.Coordinates.Lat.Value, 0.0f);
    EXPECT_EQ(slot.DeviceInfo.Coordinates.Lng.Value, 0.0f);
    EXPECT_TRUE(slot.DeviceInfo.NoLocation);
}

// Looks names up ignoring letter case and returns the first of any duplicates. Returns -1 for a
// name that is absent or empty.
TEST(UFieldCasterLibrary, SlotListFindsNamesInAnyLetterCase)
{
    TFieldCasterDeviceList list;
    for (const char* name : {"DEVICE_1", "DEVICE_2", "DEVICE_2"}) {
        auto* slot = new TDeviceData;
        slot->DeviceName = name;
        list.Add(slot);
    }
    EXPECT_EQ(list.IndexOf(String("DEVICE_1")), 0);
    EXPECT_EQ(list.IndexOf(String("device_2")), 1); // the first of two
    EXPECT_EQ(list.IndexOf(String("DEVICE_3")), -1);
    EXPECT_EQ(list.IndexOf(String("")), -1);
    // The object overload finds the entry by pointer, not by name.
    EXPECT_EQ(list.IndexOf(list[2]), 2); // by object, as every object list
}

TEST(UFieldCasterLibrary, DescriptionKeysSetTheirFieldsAndMissingOnesStayCleared)
{
    const struct {
        const char* Json;
        TDeviceInfoData Expected;
    } cases[] = {
        {R"({"brand":"Acme","model":"X1","username":"Ana","useremail":"ana@example.com","userphone":"+55 11 1234",)"
         R"("usernotes":"night shift","lat":-23.550520,"long":-46.633308})",
         {"Acme", "X1", "Ana", "ana@example.com", "+55 11 1234", "night shift", {-23.550520f, -46.633308f}, false}},
        {R"({"brand":"Acme"})", {"Acme", "", "", "", "", "", {0.0f, 0.0f}, true}},
        {R"({"lat":0,"long":0,"model":"Z"})", {"", "Z", "", "", "", "", {0.0f, 0.0f}, true}},
        {R"({"lat":"12.5"})", {"", "", "", "", "", "", {12.5f, 0.0f}, false}},
        {R"({"long":-1e1})", {"", "", "", "", "", "", {0.0f, -10.0f}, false}},
        {R"({"lat":"north","long":"3,5"})", {"", "", "", "", "", "", {0.0f, 0.0f}, true}},
        // Numbers keep their digits as written; letter case of keys counts; nested values leave fields empty.
        {R"({"userphone":5511999,"usernotes":1.50,"Brand":"no","model":{"a":"b"},"username":[1,2],"useremail":true})",
         {"", "", "", "true", "5511999", "1.50", {0.0f, 0.0f}, true}},
        {R"({"extra":{"brand":"inner"},"brand":null})", {"", "", "", "", "", "", {0.0f, 0.0f}, true}},
        {R"({"brand":"first","brand":"last"})", {"last", "", "", "", "", "", {0.0f, 0.0f}, true}},
        {"{}", {"", "", "", "", "", "", {0.0f, 0.0f}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json);
        TDeviceInfoData info;
        // A value left over must be cleared by the read, which shows the record is reset before
        // any key is applied.
        info.Brand = "left over";
        ASSERT_TRUE(ReadDeviceDescription(c.Json, info));
        EXPECT_EQ(info.Brand, c.Expected.Brand);
        EXPECT_EQ(info.Model, c.Expected.Model);
        EXPECT_EQ(info.UserName, c.Expected.UserName);
        EXPECT_EQ(info.UserEmail, c.Expected.UserEmail);
        EXPECT_EQ(info.UserPhone, c.Expected.UserPhone);
        EXPECT_EQ(info.UserNotes, c.Expected.UserNotes);
        EXPECT_FLOAT_EQ(info.Coordinates.Lat, c.Expected.Coordinates.Lat);
        EXPECT_FLOAT_EQ(info.Coordinates.Lng, c.Expected.Coordinates.Lng);
        EXPECT_EQ(info.NoLocation, c.Expected.NoLocation);
    }
}

TEST(UFieldCasterLibrary, DescriptionTextsThatAreNotOneJsonObjectAreRefusedAndLeaveTheRecordCleared)
{
    // Two hundred thousand nested arrays at the top level. They must be refused like any other
    // non-object.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    for (const std::string& text : {std::string("not json"), std::string("[1,2]"), std::string("\"brand\""),
                                    std::string("42"), std::string(R"({"brand":"cut)"), std::string("{} {}"),
                                    std::string(R"({"brand":"x"} trailing)"), std::string(""), deep,
                                    std::string("{\"brand\":\"a\0b\"}", 15)}) {
        SCOPED_TRACE(text.substr(0, 40));
        TDeviceInfoData info;
        info.Brand = "left over";
        info.NoLocation = false;
        EXPECT_FALSE(ReadDeviceDescription(text, info));
        // Even a refused text clears the record and leaves the location off.
        EXPECT_EQ(info.Brand, "");
        EXPECT_TRUE(info.NoLocation);
    }
}

TEST(UFieldCasterLibrary, DescriptionDeepNestingInsideTheObjectCostsNoStack)
{
    // A million nested arrays as the brand's value. The read must skip them without recursion,
    // leave the brand empty as for any nested value, and still read the later key.
    const std::string text = R"({"brand":)" + std::string(1000000, '[') + std::string(1000000, ']') +
                             R"(,"model":"after"})";
    TDeviceInfoData info;
    ASSERT_TRUE(ReadDeviceDescription(text, info));
    EXPECT_EQ(info.Brand, "");
    EXPECT_EQ(info.Model, "after");
}

// The removed sequences include the C0 controls, DEL, and the two- and three-byte sequences named
// in the cases. Other multibyte characters pass through unchanged.
TEST(UFieldCasterLibrary, LineSafeTextDropsEveryLineBreakAndControlCharacter)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"a\r\nEventType=END_STREAMING", "aEventType=END_STREAMING"},
        {"tab\there\x01\x1F\x7F!", "tabhere!"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"next\xC2\x85line", "nextline"},               // NEL
        {"c1\xC2\x80\xC2\x9F.", "c1."},                  // C1 range ends
        {"keep \xC2\xA0 and \xC3\xA9", "keep \xC2\xA0 and \xC3\xA9"}, // no-break space, e acute
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9.", "lsps."},     // line and paragraph separators
        {"dash \xE2\x80\x94 ok", "dash \xE2\x80\x94 ok"},
        {"cut\xC2", "cut\xC2"},                          // a lone lead byte at the end stays
        // Removing a control must not join the bytes around it into one of the sequences above.
        {"nel\xC2\x01\x85.", "nel."},
        {"ls\xE2\x01\x80\x1F\xA8.", "ls."},
        {"nested\xE2\x80\xE2\x80\xA8\xA9.", "nested."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(LineSafeText(in), out) << in;
}

// Both names and values go through line-safe filtering. Each pair therefore gives exactly one
// "name=value" line with a CR LF, and injected breaks only join text.
TEST(UFieldCasterLibrary, NameValueLinesCannotBeForged)
{
    const String text = FormatNameValueLines({{"A", "1"}, {"B\r\nX", "2\r\nInjected=TRUE"}});
    EXPECT_EQ(text, "A=1\r\nBX=2Injected=TRUE\r\n");
}

// A known location gives GET_GPS=TRUE plus name_LAT and name_LONG with six decimals. The name is
// used as passed, in its own letter case.
TEST(UFieldCasterLibrary, GPSLinesUseTheQueryNameAsWritten)
{
    const TDeviceInfoData info = FullInfo();
    EXPECT_EQ(DeviceGPSLines("device_1", &info),
              (TNameValueLines{{"GET_GPS", "TRUE"}, {"device_1_LAT", "-23.500000"}, {"device_1_LONG", "-46.625000"}}));
    // The query name is filtered when the lines are formatted, so it cannot add a GET_GPS line of
    // its own.
    EXPECT_EQ(FormatNameValueLines(DeviceGPSLines("dev\r\nGET_GPS=FALSE", &info)),
              "GET_GPS=TRUE\r\ndevGET_GPS=FALSE_LAT=-23.500000\r\ndevGET_GPS=FALSE_LONG=-46.625000\r\n");

    TDeviceInfoData unknown = FullInfo();
    unknown.NoLocation = true;
    const TNameValueLines none = {{"GET_GPS", "FALSE"}};
    // Both a description with NoLocation set and a null description give the single FALSE line.
    EXPECT_EQ(DeviceGPSLines("DEVICE_1", &unknown), none);
    EXPECT_EQ(DeviceGPSLines("DEVICE_1", nullptr), none);
}
