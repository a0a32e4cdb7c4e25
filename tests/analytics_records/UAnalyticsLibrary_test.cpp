/*
 * Checks the analytics settings records that the engine data classes carry. It pins each record's
 * keys, kinds and order, checks the defaults that SetDefaults and an empty blob give, and
 * round-trips values off those defaults. It also checks how a reader treats partial or malformed
 * blobs: missing parts default, and the first refused part ends the read while keeping what came
 * before it. Array counts are checked too: an array comes back whole at any saved length, and a
 * count its bytes could not hold is refused. Each record is checked through its Serialize and
 * Deserialize pair, with TCommParams containers built by hand where a malformed form is needed.
 */
#include "UAnalyticsLibrary.h"

#include "CommParamsTestSupport.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

using namespace fc;
using namespace fc::UAnalyticsLibrary;
using fc::test::ContainerForm;
using fc::test::Layout;

namespace {

// Builds a record and sets its defaults. Records are not guaranteed to start at their defaults
// without this call.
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
    // Checks the Deserialize result against the expected one but returns the record either way, so
    // a refused read can still be inspected for what it kept.
    R r;
    EXPECT_EQ(r.Deserialize(data), expected);
    return r;
}

// Two points make the zone layout show the numbering from PTX0 through PTY1.
TAnalyticsVCAZone TwoPointZone()
{
    TAnalyticsVCAZone z = Defaults<TAnalyticsVCAZone>();
    z.Points = {{1, 2}, {3, 4}};
    return z;
}

// Gives the ACT and RTM parameters that each rule layout starts with. The trailing space lets a
// row append the rule's own keys.
const String kRule = "ACT:Boolean RTM:Integer ";

} // namespace

// Every record's keys, kinds and order as the engines read them; a record with items shows their numbering.
TEST(AnalyticsLibrary, LayoutOfEveryRecord)
{
    // Records with items are filled so that their numbered keys (ID0, ZN1, SUB1) appear in the
    // layouts.
    TAnalyticsVCAObjectsClass tracked = Defaults<TAnalyticsVCAObjectsClass>();
    tracked.TrackObjs = {7, 8};
    TAnalyticsVCAZones zones = Defaults<TAnalyticsVCAZones>();
    zones.Zones = {TwoPointZone(), TwoPointZone()};
    TAnalyticsVCASubCounters subs = Defaults<TAnalyticsVCASubCounters>();
    // resize adds value-initialized items, which is enough to show the numbered keys.
    subs.SubCounters.resize(2);
    TAnalyticsVCACounters counters = Defaults<TAnalyticsVCACounters>();
    counters.Counters.resize(1);
    TAnalyticsTervalonZone builtInZone = Defaults<TAnalyticsTervalonZone>();
    builtInZone.Points = {{5, 6}};
    TAnalyticsTervalonZones builtInZones = Defaults<TAnalyticsTervalonZones>();
    builtInZones.Zones = {builtInZone};

    const struct {
        const char* Record;
        TBytes Form;
        String Layout;
    } rows[] = {
        {"tamper", Defaults<TAnalyticsVCATamper>().Serialize(),
         kRule + "TTM:Integer TAR:Integer LGT:Boolean EAC:Bytes"},
        {"features", Defaults<TAnalyticsVCAFeatures>().Serialize(), "OBT:Boolean ARO:Boolean CTL:Boolean CSC:Boolean"},
        {"tracker", Defaults<TAnalyticsVCATracker>().Serialize(), "MOS:Integer OHT:Integer TDP:Integer"},
        {"events", Defaults<TAnalyticsVCAEvents>().Serialize(), "ART:Integer"},
        {"advanced", Defaults<TAnalyticsVCAAdvanced>().Serialize(), "FTR:Bytes TRK:Bytes EVT:Bytes"},
        {"calibration: the units are Cardinal", Defaults<TAnalyticsVCACalibration>().Serialize(),
         "HGT:Double TLT:Double PAN:Double RLL:Double FOV:Double HUN:Cardinal SUN:Cardinal"},
        {"basic rule: no \"AAC\"", Defaults<TAnalyticsVCARulePresence>().Serialize(), kRule + "EAC:Bytes"},
        {"stopped", Defaults<TAnalyticsVCARuleStopped>().Serialize(), kRule + "STM:Integer EAC:Bytes"},
        {"direction", Defaults<TAnalyticsVCARuleDirectionFilter>().Serialize(),
         kRule + "DTN:Integer AGL:Integer EAC:Bytes"},
        {"speed", Defaults<TAnalyticsVCARuleSpeedFilter>().Serialize(), kRule + "LBD:Integer UBD:Integer EAC:Bytes"},
        {"loitering", Defaults<TAnalyticsVCARuleLoitering>().Serialize(), kRule + "LTT:Integer EAC:Bytes"},
        {"tailgating", Defaults<TAnalyticsVCARuleTailgating>().Serialize(),
         kRule + "TRG:Integer THR:Integer EAC:Bytes"},
        {"abandoned", Defaults<TAnalyticsVCARuleAbandonedObjects>().Serialize(), kRule + "ATM:Integer EAC:Bytes"},
        {"removed", Defaults<TAnalyticsVCARuleRemovedObjects>().Serialize(), kRule + "RMT:Integer EAC:Bytes"},
        {"counting line: five parameters, no event actions", Defaults<TAnalyticsVCARuleCountingLine>().Serialize(),
         "DRA:Boolean DRB:Boolean UCB:Boolean WID:Double SHW:Boolean"},
        {"rules", Defaults<TAnalyticsVCARules>().Serialize(),
         "PSC:Bytes ETR:Bytes EXT:Bytes APP:Bytes DPP:Bytes STP:Bytes DFT:Bytes SFT:Bytes LTR:Bytes TLG:Bytes "
         "CTL:Bytes ABO:Bytes RMO:Bytes"},
        {"objects class: ids from 0", tracked.Serialize(), "LO:Integer CO:Integer ID0:Integer ID1:Integer"},
        {"zone: count after the colour, points after the reference size", TwoPointZone().Serialize(),
         "ID:Integer NAM:String CLR:Integer CO:Integer ZTP:Integer ZSL:Integer XWR:Integer YHR:Integer "
         "PTX0:Integer PTY0:Integer PTX1:Integer PTY1:Integer RLS:Bytes COB:Bytes"},
        {"zones from 0", zones.Serialize(), "CO:Integer ZN0:Bytes ZN1:Bytes"},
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
        {"VCA settings", Defaults<TAnalyticsConfigurationDataVCA>().Serialize(),
         "ADV:Bytes TMP:Bytes CCL:Bytes ZNS:Bytes CNT:Bytes CSO:Bytes"},
        {"size objects", Defaults<TTervalonAnalyticsSizeObjects>().Serialize(), "MAX:Bytes MIN:Bytes"},
        {"face detection", Defaults<TAnalyticsTervalonFaceDetect>().Serialize(), "ACT:Boolean"},
        {"built-in abandoned", Defaults<TAnalyticsTervalonRuleAbandonedObjects>().Serialize(),
         kRule + "FTM:Integer ITA:Boolean OSZ:Bytes EAC:Bytes"},
        {"built-in removed", Defaults<TAnalyticsTervalonRuleRemovedObjects>().Serialize(),
         kRule + "ATM:Integer EAC:Bytes"},
        {"built-in rules", Defaults<TAnalyticsTervalonRules>().Serialize(), "FOJ:Bytes MOJ:Bytes"},
        {"built-in zone", builtInZone.Serialize(),
         "ID:Integer NAM:String CLR:Integer CO:Integer XWR:Integer YHR:Integer PTX0:Integer PTY0:Integer RLS:Bytes"},
        {"built-in zones", builtInZones.Serialize(), "CO:Integer ZN0:Bytes"},
        {"built-in settings", Defaults<TAnalyticsConfigurationDataTervalon>().Serialize(), "FCD:Bytes ZNS:Bytes"},
    };
    // A row's trace names the record, so a mismatched layout points straight to its row.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Record);
        EXPECT_EQ(Layout(r.Form), r.Layout);
    }
}

TEST(AnalyticsLibrary, DefaultsAndTheDefaultObjectClasses)
{
    // An empty blob reads as every part missing, which gives the same bytes as SetDefaults.
    const TAnalyticsConfigurationDataVCA vca = Reread<TAnalyticsConfigurationDataVCA>({});
    EXPECT_EQ(vca.Serialize(), Defaults<TAnalyticsConfigurationDataVCA>().Serialize());
    EXPECT_EQ(vca.Tamper.TamperTime, 20);
    EXPECT_EQ(vca.Advanced.Tracker.ObjectHoldOnTime, 60);
    EXPECT_DOUBLE_EQ(vca.CameraCalibration.FOV, 40.0);
    EXPECT_EQ(Defaults<TAnalyticsVCARules>().CountingLine.Width, 6.1);
    // The expected default classes, in order: ids run from 0, every speed floor is 0, and the area
    // ranges do not overlap.
    const struct {
        String Name;
        int32_t AreaLo, AreaUp, SpeedUp;
    } classes[] = {{"Pessoa", 5, 20, 20}, {"Grupo de pessoas", 21, 39, 20}, {"Veículo", 40, 1000, 200}};
    ASSERT_EQ(vca.ClassObjects.ClassObjects.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        const TAnalyticsVCAClassObject& o = vca.ClassObjects.ClassObjects[i];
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
    TAnalyticsConfigurationDataVCA vca = Defaults<TAnalyticsConfigurationDataVCA>();
    vca.Advanced.Tracker.DetectionPoint = tdpMidbottom;
    vca.Tamper.Active = true;
    vca.Tamper.EventActions.Receivers.Users = "ana";
    // A Cardinal above the signed range checks that the unsigned value is carried without change.
    vca.CameraCalibration.HeightUnits = 0xFFFFFFF0u;
    TAnalyticsVCAZone zone = TwoPointZone();
    zone.Name = "Portão";
    zone.Color = caOrange;
    zone.ZoneStyle = UAnalyticsTypes::azsPolygon;
    zone.XWidthRef = 640;
    zone.Rules.Tailgating.Trigger = vttLine;
    zone.Rules.CountingLine.Width = 2.5;
    zone.ClassObject.Logic = vclExclude;
    // A negative tracked id checks that signed Integers survive.
    zone.ClassObject.TrackObjs = {1, -2};
    vca.Zones.Zones = {zone};
    TAnalyticsVCACounter counter = Defaults<TAnalyticsVCACounter>();
    counter.Position = {1, 2, 3, 4};
    counter.SubCountersInstant.SubCounters = {{3, vcrCountingLineB}};
    vca.Counters.Counters = {counter};
    // Dropping one default class checks that the saved count, not the default three, decides how
    // many come back.
    vca.ClassObjects.ClassObjects.pop_back();

    // Equal bytes after re-serializing show every field was read back, not just those checked
    // below.
    const TAnalyticsConfigurationDataVCA back = Reread<TAnalyticsConfigurationDataVCA>(vca.Serialize());
    EXPECT_EQ(back.Serialize(), vca.Serialize());
    ASSERT_EQ(back.Zones.Zones.size(), 1u);
    EXPECT_EQ(back.Zones.Zones[0].Points[1].Y, 4);
    EXPECT_EQ(back.Zones.Zones[0].ClassObject.TrackObjs[1], -2);
    EXPECT_EQ(back.Counters.Counters[0].Position.Bottom, 4);
    EXPECT_EQ(back.Counters.Counters[0].SubCountersInstant.SubCounters[0].RuleType, vcrCountingLineB);
    EXPECT_EQ(back.CameraCalibration.HeightUnits, 0xFFFFFFF0u);
    EXPECT_EQ(back.ClassObjects.ClassObjects.size(), 2u);

    TAnalyticsConfigurationDataTervalon builtIn = Defaults<TAnalyticsConfigurationDataTervalon>();
    builtIn.FaceDetect.Active = true;
    TAnalyticsTervalonZone z = Defaults<TAnalyticsTervalonZone>();
    z.Points = {{9, 8}};
    z.YHeightRef = 480;
    z.Rules.AbandonedObjectsRule.ObjectSize.Max = {0, 0, 50, 60};
    z.Rules.RemovedObjectsRule.EventActions.Receivers.UserGroups = "guards";
    builtIn.Zones.Zones = {z};
    const TAnalyticsConfigurationDataTervalon builtInBack =
        Reread<TAnalyticsConfigurationDataTervalon>(builtIn.Serialize());
    EXPECT_EQ(builtInBack.Serialize(), builtIn.Serialize());
    EXPECT_EQ(builtInBack.Zones.Zones[0].Rules.RemovedObjectsRule.EventActions.Receivers.UserGroups, "guards");
}

namespace {

// A VCA settings container of default parts, some replaced (nullopt: left out).
TBytes VCAWith(const std::map<String, std::optional<TBytes>>& parts)
{
    // Each part starts as its default serialized form. A map entry replaces a part, and nullopt
    // leaves it out.
    const TAnalyticsConfigurationDataVCA d = Defaults<TAnalyticsConfigurationDataVCA>();
    std::map<String, std::optional<TBytes>> all = {
        {"ADV", d.Advanced.Serialize()}, {"TMP", d.Tamper.Serialize()}, {"CCL", d.CameraCalibration.Serialize()},
        {"ZNS", d.Zones.Serialize()},    {"CNT", d.Counters.Serialize()}, {"CSO", d.ClassObjects.Serialize()}};
    for (const auto& [key, part] : parts) all[key] = part;
    TCommParams p;
    // Keys are written in this fixed reader order rather than the map's sorted order, which would
    // put TMP and ZNS last.
    for (const char* key : {"ADV", "TMP", "CCL", "ZNS", "CNT", "CSO"})
        if (all[key]) p.CreateBytesParam(key, *all[key]);
    return p.Serialize();
}

} // namespace

// How a blob a peer sends is read: defaults for what is missing, the first refused part ends the record.
TEST(AnalyticsLibrary, ReaderRules)
{
    // Event actions with one user set, so that reading "EAC" can be told apart from reading the
    // legacy text.
    TEventActions ana;
    ana.SetDefaults();
    ana.Receivers.Users = "ana";
    // Builds the legacy "AAC" text from the encode and compress helpers. The receiver users it
    // holds read back as "zz".
    const String legacy =
        CompressStringToBase64(EncodeLengthPrefixedList({"AR:" + EncodeLengthPrefixedList({"USR:zz"})}));
    EXPECT_EQ(Reread<TAnalyticsVCARuleEnter>(ContainerForm([&](TCommParams& p) { p.CreateStringParam("AAC", legacy); }))
                  .EventActions.Receivers.Users,
              "zz");
    EXPECT_EQ(Reread<TAnalyticsVCARuleEnter>(ContainerForm([&](TCommParams& p) {
                  p.CreateStringParam("AAC", legacy);
                  p.CreateBytesParam("EAC", ana.Serialize());
              })).EventActions.Receivers.Users,
              "ana")
        << "\"EAC\" wins over the legacy text";

    // Sub-counters: a missing "ZID" reads 0 though the defaults say -1.
    EXPECT_EQ(Defaults<TAnalyticsVCASubCounter>().ZoneID, -1);
    // Only RTP is given. The missing ZID reads as 0, not the -1 default.
    EXPECT_EQ(Reread<TAnalyticsVCASubCounter>(ContainerForm([](TCommParams& p) { p.CreateIntegerParam("RTP", 2); }))
                  .ZoneID, 0);
    // Counters: a missing "POS" is no failure.
    EXPECT_EQ(Reread<TAnalyticsVCACounter>(ContainerForm([](TCommParams& p) { p.CreateIntegerParam("ID", 4); })).ID, 4);
    // An enumeration is one byte: the low 8 bits of the Integer, named or not, written back as held.
    const TAnalyticsVCATracker tracker =
        Reread<TAnalyticsVCATracker>(ContainerForm([](TCommParams& p) { p.CreateIntegerParam("TDP", 257); }));
    EXPECT_EQ(tracker.DetectionPoint, tdpCentroid);
    const TAnalyticsVCATracker unnamed =
        Reread<TAnalyticsVCATracker>(ContainerForm([](TCommParams& p) { p.CreateIntegerParam("TDP", 7); }));
    // A value with no named enumerator is kept as is and written back as 7.
    EXPECT_EQ(static_cast<int>(unnamed.DetectionPoint), 7);
    TCommParams saved;
    ASSERT_TRUE(saved.Deserialize(unnamed.Serialize()));
    EXPECT_EQ(saved.ReadIntegerParam("TDP"), 7);
    const TAnalyticsVCASubCounter rule =
        Reread<TAnalyticsVCASubCounter>(ContainerForm([](TCommParams& p) { p.CreateIntegerParam("RTP", 300); }));
    // 300 & 0xFF is 44 (300 - 256), with no range check.
    EXPECT_EQ(static_cast<int>(rule.RuleType), 44);
    // The built-in zone's reference size: SetDefaults leaves it, a blob without it reads 0.
    TAnalyticsTervalonZone kept;
    kept.XWidthRef = 5;
    kept.SetDefaults();
    EXPECT_EQ(kept.XWidthRef, 5);
    EXPECT_TRUE(kept.Deserialize({}));
    EXPECT_EQ(kept.XWidthRef, 0);

    // A zone whose second point lacks its y: the rules stay at their defaults.
    TAnalyticsVCARules activeRules = Defaults<TAnalyticsVCARules>();
    activeRules.Presence.Active = true;
    // CO says 2 points but PTY1 is missing. Points is sized to 2 first, the read stops at the
    // second point's y, and RLS after it is left unread.
    const TBytes badZone = ContainerForm([&](TCommParams& p) {
        p.CreateIntegerParam("CO", 2);
        p.CreateIntegerParam("PTX0", 1);
        p.CreateIntegerParam("PTY0", 2);
        p.CreateIntegerParam("PTX1", 3);
        p.CreateBytesParam("RLS", activeRules.Serialize());
    });
    const TAnalyticsVCAZone cut = Reread<TAnalyticsVCAZone>(badZone, false);
    ASSERT_EQ(cut.Points.size(), 2u);
    EXPECT_EQ(cut.Points[1].X, 3);
    EXPECT_EQ(cut.Points[1].Y, 0);
    EXPECT_FALSE(cut.Rules.Presence.Active);

    // Three bytes that do not parse as a container.
    const TBytes notAContainer{0x07, 0x01, 0x02};
    const TBytes noClasses = ContainerForm([](TCommParams& q) { q.CreateIntegerParam("CO", 0); });
    // Takes the count and the blobs separately, so CO can disagree with the ZN parameters present.
    const auto zones = [](int32_t count, const std::vector<TBytes>& blobs) {
        return ContainerForm([&](TCommParams& q) {
            q.CreateIntegerParam("CO", count);
            for (size_t i = 0; i < blobs.size(); ++i) q.CreateBytesParam("ZN" + std::to_string(i), blobs[i]);
        });
    };
    // Traced: a refused zone is kept as the last one (1 zone), and CSO is never reached, so the
    // three default classes stay even though the form sends none. With CO 3 and one blob, the read
    // zone and the missing second are kept (2). A refused tamper stops the chain before ZNS. A
    // huge or negative count is refused before any zone is added.
    const struct {
        const char* Name;
        std::map<String, std::optional<TBytes>> Parts;
        bool Ok;
        size_t Zones, Classes;
    } cases[] = {
        {"default parts", {}, true, 0, 3},
        {"no \"CSO\": the default classes", {{"CSO", std::nullopt}}, true, 0, 3},
        {"\"CSO\" holding \"CO\" = 0: no classes", {{"CSO", noClasses}}, true, 0, 0},
        {"\"CSO\" that is no container is refused", {{"CSO", notAContainer}}, false, 0, 3},
        {"a class without its required area setting",
         {{"CSO", ContainerForm([](TCommParams& q) {
               q.CreateIntegerParam("CO", 1);
               q.CreateBytesParam("CL0", ContainerForm([](TCommParams& c) { c.CreateBooleanParam("ENB", false); }));
           })}},
         false, 0, 1},
        // Zones are added as they are read: the refused one is the last.
        {"a refused zone ends the zones and the chain",
         {{"ZNS", zones(2, {badZone, TwoPointZone().Serialize()})}, {"CSO", noClasses}}, false, 1, 3},
        {"a count past the blobs present: the zones read and the missing one, the chain ends",
         {{"ZNS", zones(3, {TwoPointZone().Serialize()})}, {"CSO", noClasses}}, false, 2, 3},
        {"a refused tamper leaves the later parts at their defaults",
         {{"TMP", notAContainer}, {"ZNS", zones(1, {TwoPointZone().Serialize()})}, {"CSO", noClasses}}, false, 0, 3},
        {"two zones read", {{"ZNS", zones(2, {TwoPointZone().Serialize(), TwoPointZone().Serialize()})}}, true, 2, 3},
        {"a count far beyond the blobs present", {{"ZNS", zones(2000000000, {})}}, false, 0, 3},
        {"a negative count", {{"ZNS", zones(-1, {})}}, false, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case runs over a fresh record, so the counts show only what that blob did.
        const TAnalyticsConfigurationDataVCA r = Reread<TAnalyticsConfigurationDataVCA>(VCAWith(c.Parts), c.Ok);
        EXPECT_EQ(r.Zones.Zones.size(), c.Zones);
        EXPECT_EQ(r.ClassObjects.ClassObjects.size(), c.Classes);
    }

    // Built-in engine: the size objects are strict; the abandoned rule reads its actions before them.
    EXPECT_FALSE(TTervalonAnalyticsSizeObjects().Deserialize({}));
    // The OSZ container holds only an X, so it is refused. "EAC" is still read because the
    // abandoned rule reads its actions before its size objects, even though OSZ comes first in its
    // layout.
    const TBytes badSize = ContainerForm([&](TCommParams& p) {
        p.CreateBytesParam("OSZ", ContainerForm([](TCommParams& q) { q.CreateIntegerParam("X", 1); }));
        p.CreateBytesParam("EAC", ana.Serialize());
    });
    EXPECT_EQ(Reread<TAnalyticsTervalonRuleAbandonedObjects>(badSize, false).EventActions.Receivers.Users, "ana");
    // With OSZ left out entirely the rule reads fine. Only a present but incomplete size is
    // refused.
    const TBytes noSize = ContainerForm([&](TCommParams& p) { p.CreateBytesParam("EAC", ana.Serialize()); });
    EXPECT_EQ(Reread<TAnalyticsTervalonRuleAbandonedObjects>(noSize).EventActions.Receivers.Users, "ana");
}

// An array loads back whole at any length it was saved with; a count past what its form could hold is refused
// whole, never cut and answered as read.
TEST(AnalyticsLibrary, ArraysLoadBackWholeAndForgedCountsAreRefusedNotCut)
{
    // Lengths on and past 4096 come back whole, so no fixed cap cuts them.
    for (const size_t count : {size_t(4096), size_t(4097), size_t(50000)}) {
        SCOPED_TRACE(count);
        TAnalyticsVCAObjectsClass tracked = Defaults<TAnalyticsVCAObjectsClass>();
        tracked.TrackObjs.assign(count, 1);
        TAnalyticsVCAObjectsClass back;
        EXPECT_TRUE(back.Deserialize(tracked.Serialize()));
        EXPECT_EQ(back.TrackObjs, tracked.TrackObjs);
    }
    // 5000 "ID<i>" Integers take at least 5000 * 12 bytes and their digits.
    TCommParams forged;
    // CO 5000 with 50000 pad bytes falls short of the 60000 bytes that 5000 Integers need, so the
    // count is refused.
    forged.CreateIntegerParam("CO", 5000);
    forged.CreateBytesParam("PAD", TBytes(50000, 0));
    TAnalyticsVCAObjectsClass back;
    back.TrackObjs.assign(3, 7);
    EXPECT_FALSE(back.Deserialize(forged.Serialize()));
    // The three earlier ids are cleared, not kept, when the count is refused.
    EXPECT_TRUE(back.TrackObjs.empty());
}

TEST(AnalyticsLibrary, ObjectClassesAreCutToTheCountOverTheDefaultClasses)
{
    // A default class's bytes give a class blob that reads successfully.
    const TBytes classBlob = Defaults<TAnalyticsVCAClassObjects>().ClassObjects[0].Serialize();
    // A class with only ENB lacks the required area setting, so reading it is refused.
    const TBytes noArea = ContainerForm([](TCommParams& c) { c.CreateBooleanParam("ENB", false); });
    const struct {
        const char* Name;
        TBytes Form;
        bool Ok;
        size_t Classes;
    } cases[] = {
        {"empty: no count, no classes", {}, true, 0},
        {"\"CO\" = 0", ContainerForm([](TCommParams& q) { q.CreateIntegerParam("CO", 0); }), true, 0},
        {"no container", {0x07, 0x01, 0x02}, false, 3},
        {"two classes", ContainerForm([&](TCommParams& q) {
             q.CreateIntegerParam("CO", 2);
             q.CreateBytesParam("CL0", classBlob);
             q.CreateBytesParam("CL1", classBlob);
         }), true, 2},
        // Sized to the count over the default classes: the ones not reached stay the defaults.
        {"a class without its required area setting ends the array", ContainerForm([&](TCommParams& q) {
             q.CreateIntegerParam("CO", 2);
             q.CreateBytesParam("CL0", noArea);
             q.CreateBytesParam("CL1", classBlob);
         }), false, 2},
        // The default classes are read over; none is added past them until its blob is there.
        {"a count past the blobs present", ContainerForm([&](TCommParams& q) {
             q.CreateIntegerParam("CO", 5);
             q.CreateBytesParam("CL0", classBlob);
         }), false, 3},
        // Refused before anything changes.
        {"a count far beyond the blobs present",
         ContainerForm([](TCommParams& q) { q.CreateIntegerParam("CO", 2000000000); }), false, 3},
        {"a negative count", ContainerForm([](TCommParams& q) { q.CreateIntegerParam("CO", -1); }), false, 3},
    };
    // Each form is read into a fresh record, whose three default classes are the base each case
    // works over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Reread<TAnalyticsVCAClassObjects>(c.Form, c.Ok).ClassObjects.size(), c.Classes);
    }
}
