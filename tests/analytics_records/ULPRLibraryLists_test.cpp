/*
 * Tests the LPR list records' own Serialize and Deserialize. These cover the real-time monitor
 * record with its numbered plate-list pairs, field-table records that must refuse bytes that are
 * not a container, and plate lists whose items carry plates and masks only when serialized with
 * All. Monitor builds one fully set monitor record. WithPlateLists reparses that record's form,
 * removes the count and both pairs, and lets a case write its own, so each case varies only the
 * plate lists.
 */
#include "ULPRLibraryLists.h"

#include "CommParamsTestSupport.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

TLPRRealtimeMonitorData Monitor()
{
    TLPRRealtimeMonitorData d;
    d.LicensePlate = "ABC1D23";
    d.PlateLocation = {1, 2, 3, 4};
    d.PlateColor = 0xFF00FF00u;
    d.Speed = 81.5f;
    d.MiddlewareData = "m";
    // Two lists, so the form holds PlateListsCount 2 with PlateList0 and PlateList1.
    d.PlateLists = {{"Wanted", 255}, {"Staff", 65280}};
    d.VehicleType = "truck";
    d.VehicleColor = 6;
    d.Coordinates = {-23.5f, -46.625f};
    return d;
}

TBytes PairForm(const String& key, int32_t value)
{
    // One key/value pair, in the form the monitor writes for each PlateListN entry.
    return TRecordSerialization<TLPRRealtimeMonitorPlateList>::Serialize({key, value});
}

// The monitor's saved form with the plate-list parameters replaced by what edit writes.
TBytes WithPlateLists(const std::function<void(TCommParams&)>& edit)
{
    TCommParams saved;
    EXPECT_TRUE(saved.Deserialize(Monitor().Serialize()));
    // All three plate-list keys are removed before edit runs, so a case that writes nothing tests
    // a form with no count at all.
    saved.DeleteParam("PlateListsCount");
    saved.DeleteParam("PlateList0");
    saved.DeleteParam("PlateList1");
    edit(saved);
    return saved.Serialize();
}

} // namespace

TEST(LPRRealtimeMonitor, RoundTripKeepsEveryFieldWithThePlateListsInTheirPlace)
{
    const TLPRRealtimeMonitorData sent = Monitor();
    TLPRRealtimeMonitorData got;
    ASSERT_TRUE(got.Deserialize(sent.Serialize()));
    EXPECT_EQ(got.LicensePlate, "ABC1D23");
    EXPECT_EQ(got.PlateLocation, sent.PlateLocation);
    EXPECT_EQ(got.PlateColor, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(got.Speed, 81.5f);
    EXPECT_EQ(got.PlateLists, sent.PlateLists);
    EXPECT_EQ(got.VehicleType, "truck");
    EXPECT_EQ(got.VehicleColor, 6);
    EXPECT_FLOAT_EQ(got.Coordinates.Lng, -46.625f);
    // The reread record must serialize to the same bytes, so no field changes on the way and the
    // order is kept.
    EXPECT_EQ(got.Serialize(), sent.Serialize());

    TLPRRealtimeMonitorData none;
    none.MiddlewareData = "m";
    // With no lists the count is still written between MiddlewareData and VehicleType, and no
    // PlateListN follows it.
    EXPECT_NE(Layout(none.Serialize()).find("MiddlewareData:String PlateListsCount:Integer VehicleType:String"),
              String::npos);
}

TEST(LPRRealtimeMonitor, PlateListCountsFromAPeer)
{
    const struct {
        const char* What;
        std::function<void(TCommParams&)> Edit;
        bool Ok;
        std::vector<TLPRRealtimeMonitorPlateList> Lists;
    } cases[] = {
        {"no count reads no lists", [](TCommParams&) {}, true, {}},
        {"a negative count fails", [](TCommParams& p) { p.CreateIntegerParam("PlateListsCount", -2); }, false, {}},
        // Refused before a pair is made.
        {"a huge count", [](TCommParams& p) {
             // Two billion is refused even though one pair is present.
             p.CreateIntegerParam("PlateListsCount", 2000000000);
             p.CreateBytesParam("PlateList0", PairForm("A", 1));
         }, false, {}},
        {"a count past the ceiling", [](TCommParams& p) {
             p.CreateIntegerParam("PlateListsCount", 4097);
             p.CreateBytesParam("PlateList0", PairForm("A", 1));
             // The 8192 padding bytes make the form large, so the refusal of 4097 cannot rest only
             // on the form being too small.
             p.CreateBytesParam("Padding", TBytes(8192, 0));
         }, false, {}},
        // As many pairs as counted; those not sent stay empty.
        {"a count past the pairs present", [](TCommParams& p) {
             p.CreateIntegerParam("PlateListsCount", 3);
             // Count 3 with only PlateList0 gives three entries: A,1 followed by two empty pairs.
             p.CreateBytesParam("PlateList0", PairForm("A", 1));
         }, true, {{"A", 1}, {}, {}}},
        {"a pair that does not decode stays empty", [](TCommParams& p) {
             p.CreateIntegerParam("PlateListsCount", 3);
             p.CreateBytesParam("PlateList0", PairForm("A", 1));
             // Bytes that do not decode at index 1 leave that entry empty, and reading goes on to
             // PlateList2.
             p.CreateBytesParam("PlateList1", TBytes{1, 2, 3});
             p.CreateBytesParam("PlateList2", PairForm("C", 3));
         }, true, {{"A", 1}, {}, {"C", 3}}},
        {"a missing pair stays empty", [](TCommParams& p) {
             p.CreateIntegerParam("PlateListsCount", 2);
             // Index 0 is absent, so the first entry is empty while the second holds B,2.
             p.CreateBytesParam("PlateList1", PairForm("B", 2));
         }, true, {{}, {"B", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLPRRealtimeMonitorData got;
        // A stale pair is put in first, so a passing case must replace the whole vector rather
        // than append to it.
        got.PlateLists = {{"stale", 9}};
        const TBytes form = WithPlateLists(c.Edit);
        // Lists are compared only on success; after a failed read they are not part of the
        // expectations.
        EXPECT_EQ(got.Deserialize(form), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(got.PlateLists, c.Lists);
        }
    }
}

TEST(LPRRealtimeMonitor, BytesThatAreNotAContainerFailAndChangeNothing)
{
    TLPRRealtimeMonitorData got = Monitor();
    // The failed Deserialize leaves every field as it was, here the plate and both lists.
    EXPECT_FALSE(got.Deserialize({0xFF, 0x00, 0x13}));
    EXPECT_EQ(got.LicensePlate, "ABC1D23");
    EXPECT_EQ(got.PlateLists.size(), 2u);
}

TEST(LPRRecords, FieldTableRecordsRefuseBytesThatAreNotAContainer)
{
    TLPRConfigurationStatus status;
    status.Name = "Gate";
    EXPECT_FALSE(status.Deserialize({1, 2, 3}));
    // Name stays "Gate" after the failed read.
    EXPECT_EQ(status.Name, "Gate");
    TLPRConfigurationCamera camera;
    EXPECT_FALSE(camera.Deserialize({1, 2, 3}));
    TLPRConfigurationOptions options;
    options.SaveMode = lsmDisk;
    options.SpeedMetric = smMPh;
    TLPRConfigurationOptions back;
    // Enum fields in the options record survive a round trip through its form.
    ASSERT_TRUE(back.Deserialize(options.Serialize()));
    EXPECT_EQ(back.SaveMode, lsmDisk);
    EXPECT_EQ(back.SpeedMetric, smMPh);
}

TEST(LPRLists, PlateListsCarryTheirPlatesAndMasksOnlyWhenAskedTo)
{
    TLPRListData wanted;
    wanted.SetDefaults();
    wanted.Name = "Wanted";
    wanted.LicensePlates.Items = {"ABC1D23"};
    wanted.Masks.Items = {"AB*"};
    TLPRListDataList list;
    // All starts false, so a list serialized without asking leaves plates and masks out.
    EXPECT_FALSE(list.All);
    list.Add(wanted);
    const struct {
        bool All;
        const char* Item;
        size_t Plates;
    } cases[] = {
        {false, "NA:String DE:String CR:Integer", 0},
        {true, "NA:String DE:String CR:Integer LP:Bytes MA:Bytes", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.All);
        const TBytes form = list.Serialize(c.All);
        // Serialize stores in All the flag it was given.
        EXPECT_EQ(list.All, c.All);
        EXPECT_EQ(Layout(form), "CO:Integer REC0:Bytes");
        EXPECT_EQ(Layout(InnerBytes(form, "REC0")), c.Item);
        TLPRListDataList back;
        ASSERT_TRUE(back.Deserialize(form));
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.GetItem(0).Name, "Wanted");
        // Color is never set in the test, so 65280 is the value SetDefaults gave, carried through
        // CR.
        EXPECT_EQ(back.GetItem(0).Color, 65280u);
        // One plate and one mask come back only when All was true; with false both lists are
        // empty.
        EXPECT_EQ(back.GetItem(0).LicensePlates.Items.size(), c.Plates);
        EXPECT_EQ(back.GetItem(0).Masks.Items.size(), c.Plates);
    }
}
