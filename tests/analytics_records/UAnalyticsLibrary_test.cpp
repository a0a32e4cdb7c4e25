#include "UAnalyticsLibrary.h"

#include "CommParamsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fc;
using namespace fc::UAnalyticsLibrary;
using fc::test::Layout;

namespace {

template <class R>
R Defaults()
{
    R r;
    r.SetDefaults();
    return r;
}

// Rebuilt through the bytes form, as an engine data class reads it.
template <class R>
R Reread(const TBytes& data, bool expected = true)
{
    R r;
    EXPECT_EQ(r.Deserialize(data), expected);
    return r;
}

TBytes Container(const std::function<void(TCommParams&)>& fill)
{
    TCommParams p;
    fill(p);
    return p.Serialize();
}

} // namespace

// Every record's keys, kinds and order as the engines read them; a record with items shows their numbering.
TEST(AnalyticsLibrary, LayoutOfEveryRecord)
{
    TAnalyticsVCAObjectsClass tracked = Defaults<TAnalyticsVCAObjectsClass>();
    tracked.TrackObjs = {7, 8};
    TAnalyticsVCASubCounters subs = Defaults<TAnalyticsVCASubCounters>();
    subs.SubCounters.resize(2);
    TAnalyticsVCACounters counters = Defaults<TAnalyticsVCACounters>();
    counters.Counters.resize(1);

    const struct {
        const char* Record;
        TBytes Form;
        String Layout;
    } rows[] = {
        {"features", Defaults<TAnalyticsVCAFeatures>().Serialize(), "OBT:Boolean ARO:Boolean CTL:Boolean CSC:Boolean"},
        {"tracker", Defaults<TAnalyticsVCATracker>().Serialize(), "MOS:Integer OHT:Integer TDP:Integer"},
        {"events", Defaults<TAnalyticsVCAEvents>().Serialize(), "ART:Integer"},
        {"advanced", Defaults<TAnalyticsVCAAdvanced>().Serialize(), "FTR:Bytes TRK:Bytes EVT:Bytes"},
        {"calibration: the units are Cardinal", Defaults<TAnalyticsVCACalibration>().Serialize(),
         "HGT:Double TLT:Double PAN:Double RLL:Double FOV:Double HUN:Cardinal SUN:Cardinal"},
        {"counting line: five parameters, no event actions", Defaults<TAnalyticsVCARuleCountingLine>().Serialize(),
         "DRA:Boolean DRB:Boolean UCB:Boolean WID:Double SHW:Boolean"},
        {"objects class: ids from 0", tracked.Serialize(), "LO:Integer CO:Integer ID0:Integer ID1:Integer"},
        {"sub-counter", Defaults<TAnalyticsVCASubCounter>().Serialize(), "ZID:Integer RTP:Integer"},
        {"sub-counters from 0", subs.Serialize(), "CO:Integer SUB0:Bytes SUB1:Bytes"},
        {"counter: its reference size is RFW/RFH", Defaults<TAnalyticsVCACounter>().Serialize(),
         "ID:Integer DES:String CLR:Integer POS:Bytes RFW:Integer RFH:Integer SCI:Bytes SCD:Bytes SCO:Bytes"},
        {"counters from 0", counters.Serialize(), "CO:Integer CT0:Bytes"},
        {"speed", Defaults<TAnalyticsVCASpeed>().Serialize(), "SLO:Integer SUP:Integer"},
        {"area", Defaults<TAnalyticsVCAArea>().Serialize(), "ALO:Integer AUP:Integer"},
        {"class object", Defaults<TAnalyticsVCAClassObject>().Serialize(),
         "ENB:Boolean NAM:String CID:Integer AST:Bytes SST:Bytes"},
        {"class objects: three by default", Defaults<TAnalyticsVCAClassObjects>().Serialize(),
         "CO:Integer CL0:Bytes CL1:Bytes CL2:Bytes"},
        {"size objects", Defaults<TTervalonAnalyticsSizeObjects>().Serialize(), "MAX:Bytes MIN:Bytes"},
        {"face detection", Defaults<TAnalyticsTervalonFaceDetect>().Serialize(), "ACT:Boolean"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Record);
        EXPECT_EQ(Layout(r.Form), r.Layout);
    }
}

TEST(AnalyticsLibrary, DefaultsAndTheDefaultObjectClasses)
{
    EXPECT_EQ(Reread<TAnalyticsVCAAdvanced>({}).Tracker.ObjectHoldOnTime, 60);
    EXPECT_DOUBLE_EQ(Reread<TAnalyticsVCACalibration>({}).FOV, 40.0);
    EXPECT_EQ(Defaults<TAnalyticsVCARuleCountingLine>().Width, 6.1);
    const struct {
        String Name;
        int32_t AreaLo, AreaUp, SpeedUp;
    } classes[] = {{"Pessoa", 5, 20, 20}, {"Grupo de pessoas", 21, 39, 20}, {"Veículo", 40, 1000, 200}};
    const TAnalyticsVCAClassObjects defaults = Defaults<TAnalyticsVCAClassObjects>();
    ASSERT_EQ(defaults.ClassObjects.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        const TAnalyticsVCAClassObject& o = defaults.ClassObjects[i];
        EXPECT_TRUE(o.Enable);
        EXPECT_EQ(o.ClsObjectId, i);
        EXPECT_EQ(o.Name, classes[i].Name);
        EXPECT_EQ(o.AreaSetting.AreaLo, classes[i].AreaLo);
        EXPECT_EQ(o.AreaSetting.AreaUp, classes[i].AreaUp);
        EXPECT_EQ(o.SpeedSetting.SpeedLo, 0);
        EXPECT_EQ(o.SpeedSetting.SpeedUp, classes[i].SpeedUp);
    }
}

TEST(AnalyticsLibrary, NonDefaultValuesRoundTrip)
{
    TAnalyticsVCAAdvanced advanced = Defaults<TAnalyticsVCAAdvanced>();
    advanced.Tracker.DetectionPoint = tdpMidbottom;
    advanced.Features.CameraShakeCancellation = true;
    EXPECT_EQ(Reread<TAnalyticsVCAAdvanced>(advanced.Serialize()).Serialize(), advanced.Serialize());

    TAnalyticsVCACalibration calibration = Defaults<TAnalyticsVCACalibration>();
    calibration.HeightUnits = 0xFFFFFFF0u;
    EXPECT_EQ(Reread<TAnalyticsVCACalibration>(calibration.Serialize()).HeightUnits, 0xFFFFFFF0u);

    TAnalyticsVCACounters counters;
    TAnalyticsVCACounter counter = Defaults<TAnalyticsVCACounter>();
    counter.Description = "Portão";
    counter.Color = caOrange;
    counter.Position = {1, 2, 3, 4};
    counter.SubCountersInstant.SubCounters = {{3, vcrCountingLineB}};
    counters.Counters = {counter};
    const TAnalyticsVCACounters back = Reread<TAnalyticsVCACounters>(counters.Serialize());
    EXPECT_EQ(back.Serialize(), counters.Serialize());
    EXPECT_EQ(back.Counters[0].Position.Bottom, 4);
    EXPECT_EQ(back.Counters[0].SubCountersInstant.SubCounters[0].RuleType, vcrCountingLineB);

    TAnalyticsVCAClassObjects classes = Defaults<TAnalyticsVCAClassObjects>();
    classes.ClassObjects.pop_back();
    classes.ClassObjects[1].Name = "Bicicleta";
    EXPECT_EQ(Reread<TAnalyticsVCAClassObjects>(classes.Serialize()).Serialize(), classes.Serialize());

    TTervalonAnalyticsSizeObjects size = Defaults<TTervalonAnalyticsSizeObjects>();
    size.Max = {0, 0, 50, 60};
    EXPECT_EQ(Reread<TTervalonAnalyticsSizeObjects>(size.Serialize()).Max.Bottom, 60);
}

// How a blob a peer sends is read: defaults for what is missing, the first refused part ends the record.
TEST(AnalyticsLibrary, ReaderRules)
{
    // Sub-counters: a missing "ZID" reads 0 though the defaults say -1.
    EXPECT_EQ(Defaults<TAnalyticsVCASubCounter>().ZoneID, -1);
    EXPECT_EQ(Reread<TAnalyticsVCASubCounter>(Container([](TCommParams& p) { p.CreateIntegerParam("RTP", 2); }))
                  .ZoneID, 0);
    // Counters: a missing "POS" is no failure.
    EXPECT_EQ(Reread<TAnalyticsVCACounter>(Container([](TCommParams& p) { p.CreateIntegerParam("ID", 4); })).ID, 4);
    // An ordinal outside the enumeration keeps the default.
    EXPECT_EQ(Reread<TAnalyticsVCATracker>(Container([](TCommParams& p) { p.CreateIntegerParam("TDP", 257); }))
                  .DetectionPoint, tdpDefault);
    // The size objects are strict.
    EXPECT_FALSE(TTervalonAnalyticsSizeObjects().Deserialize({}));

    const TBytes classBlob = Defaults<TAnalyticsVCAClassObjects>().ClassObjects[0].Serialize();
    const TBytes noArea = Container([](TCommParams& c) { c.CreateBooleanParam("ENB", false); });
    const struct {
        const char* Name;
        TBytes Form;
        bool Ok;
        size_t Classes;
    } cases[] = {
        {"empty: no count, no classes", {}, true, 0},
        {"\"CO\" = 0", Container([](TCommParams& q) { q.CreateIntegerParam("CO", 0); }), true, 0},
        {"no container", {0x07, 0x01, 0x02}, false, 3},
        {"two classes", Container([&](TCommParams& q) {
             q.CreateIntegerParam("CO", 2);
             q.CreateBytesParam("CL0", classBlob);
             q.CreateBytesParam("CL1", classBlob);
         }), true, 2},
        {"a class without its required area setting ends the array", Container([&](TCommParams& q) {
             q.CreateIntegerParam("CO", 2);
             q.CreateBytesParam("CL0", noArea);
             q.CreateBytesParam("CL1", classBlob);
         }), false, 1},
        {"a count far beyond the blobs present",
         Container([](TCommParams& q) { q.CreateIntegerParam("CO", 2000000000); }), false, 0},
        {"a negative count", Container([](TCommParams& q) { q.CreateIntegerParam("CO", -1); }), false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Reread<TAnalyticsVCAClassObjects>(c.Form, c.Ok).ClassObjects.size(), c.Classes);
    }
}
