/*
 * Defines the keyed form of every analytics record of both engines, each as one TKeyCodec table.
 * Each table is a function-local static, built once on first use. AnalyticsCodec<R> is specialised
 * per record through FC_ANALYTICS_TABLE, and FC_ANALYTICS_CODEC turns that table into the record's
 * Serialize, Deserialize and SetDefaults. Nested records travel as byte blobs, so engine settings
 * serialise as a tree: settings hold zones, counters and object classes, and zones hold rules and
 * points. Shared helpers supply the common rule prefix, rectangle entries and zone point arrays; a
 * zone's count and points are written apart but read together.
 */
#include "UAnalyticsLibrary.h"

#include "UTraducao.h"
#include "UWholeSave.h"

namespace fc {

// The primary template is declared but never defined; only the specialisations below exist, so
// using a record that has no table fails at link time.
template <class R>
const TKeyCodec<R>& AnalyticsCodec();

namespace {

// Serialize catches any exception from the table, reports the loss through TWholeSave and answers
// empty bytes. Deserialize has no such catch, so table exceptions reach its caller. Deserialize
// resets the record to its defaults first, so fields whose keys are absent from Data end with
// default values rather than their previous ones.
#define FC_ANALYTICS_CODEC_IO(R)                                                                                       \
    TBytes R::Serialize() const                                                                                        \
    {                                                                                                                  \
        try {                                                                                                          \
            return AnalyticsCodec<R>().Serialize(*this);                                                               \
        } catch (...) {                                                                                                \
            TWholeSave::ReportLoss("a record's form");                                                                 \
            return {};                                                                                                 \
        }                                                                                                              \
    }                                                                                                                  \
    bool R::Deserialize(const TBytes& Data)                                                                            \
    {                                                                                                                  \
        SetDefaults();                                                                                                 \
        return AnalyticsCodec<R>().Deserialize(*this, Data);                                                           \
    }
// Records that need defaults the table cannot express use FC_ANALYTICS_CODEC_IO and write
// SetDefaults by hand, as the class-object list does.
#define FC_ANALYTICS_CODEC(R)                                                                                          \
    FC_ANALYTICS_CODEC_IO(R)                                                                                           \
    void R::SetDefaults() { AnalyticsCodec<R>().SetDefaults(*this); }

// Expands to the head of an explicit specialisation; each use is followed by the body that returns
// that record's table.
#define FC_ANALYTICS_TABLE(R) template <> const TKeyCodec<R>& AnalyticsCodec<R>()

// Event actions: written as the bytes "EAC"; read from "EAC" or, in older data, the packed legacy text "AAC".
template <class R>
TKeyCodec<R>& EventActionsEntry(TKeyCodec<R>& codec)
{
    return LegacyEventActionsEntry(codec, &R::EventActions, "EAC", "AAC");
}

// A rule: "ACT", "RTM", its own fields, "EAC".
template <class R, class F>
TKeyCodec<R> RuleCodec(F ownFields)
{
    TKeyCodec<R> c;
    c.Field("ACT", &R::Active, false).Field("RTM", &R::RearmTime, 0);
    // ownFields receives the table by reference and appends its entries between RTM and EAC;
    // anything it returns is ignored.
    ownFields(c);
    return EventActionsEntry(c);
}

// A rectangle as the bytes of its record form. Required: the load answers whether it decoded; otherwise a
// missing one reads as empty bytes and the decoding is not looked at.
template <class R>
void RectEntry(TKeyCodec<R>& codec, const char* key, TRect R::*member, bool required)
{
    codec.Custom(key,
        [key, member](const R& r, TCommParams& p, const TKeyContext& c) {
            p.CreateBytesParam(c.Name(key), TRecordSerialization<TRect>::Serialize(r.*member));
        },
        [key, member, required](R& r, TCommParams& p, const TKeyContext& c) {
            TBytes data;
            // Trace, required: a missing key answers false at once, and a present but undecodable
            // one answers false through ok. Trace, not required: a missing key leaves data empty,
            // and whatever decoding it gets, the entry answers true.
            if (!ReadKeyValue(p, c.Name(key), data) && required) return false;
            const bool ok = TRecordSerialization<TRect>::Deserialize(r.*member, data);
            return ok || !required;
        },
        [member](R& r) { r.*member = TRect{}; });
}

const TKeyCodec<TPoint>& PointCodec()
{
    // Both coordinates are required, so a point missing PTX or PTY fails, and with it the zone's
    // whole point load.
    static const TKeyCodec<TPoint> c = TKeyCodec<TPoint>()
        .Field("PTX", &TPoint::X, 0, {.Required = true})
        .Field("PTY", &TPoint::Y, 0, {.Required = true});
    return c;
}

// A zone writes its point count right after the colour and its points after the reference size; both are read
// in the place of the points.
template <class R>
void ZonePointCount(TKeyCodec<R>& codec)
{
    // The load half succeeds without reading, because ZonePoints reads CO where the points are.
    // The defaults do nothing, because ZonePoints clears the points itself.
    codec.Custom("CO",
        [](const R& r, TCommParams& p, const TKeyContext& c) {
            p.CreateIntegerParam(c.Name("CO"), static_cast<int32_t>(r.Points.size()));
        },
        [](R&, TCommParams&, const TKeyContext&) { return true; }, [](R&) {});
}

template <class R>
void ZonePoints(TKeyCodec<R>& codec)
{
    codec.Custom("PT",
        [](const R& r, TCommParams& p, const TKeyContext& c) {
            // Each point is saved under an item context numbered from 0, so point i writes its
            // coordinates under index i.
            for (size_t i = 0; i < r.Points.size(); ++i)
                PointCodec().SaveParams(r.Points[i], p, TKeyCodec<TPoint>::Item(c, static_cast<int>(i)));
        },
        [](R& r, TCommParams& p, const TKeyContext& c) {
            int count = 0;
            // Each point at least its Integer "PTX<i>".
            const TPeerItem point = NumberedParam(c.Prefix.size() + 3 + c.Suffix.size(), 4, 0, sizeof(TPoint));
            // A failed count read fails the zone's load before Points is touched.
            if (!ReadKeyArrayCount(p, c.Name("CO"), count, point)) return false;
            // Points is resized before any point loads. Example: a count of 3 makes three default
            // points, which are then overwritten in order 0, 1, 2. If point 1 fails, the vector
            // keeps size 3, and point 2 stays as the resize made it.
            r.Points.resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                if (!PointCodec().LoadParams(r.Points[i], p, TKeyCodec<TPoint>::Item(c, i))) return false;
            return true;
        },
        [](R& r) { r.Points.clear(); });
}

} // namespace

// ---- VCA engine: leaf records

FC_ANALYTICS_TABLE(TAnalyticsVCATamper)
{
    using R = TAnalyticsVCATamper;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) {
        // The third argument of Field is the value SetDefaults gives the field; the tamper fields
        // come between the shared rule prefix and EAC.
        c.Field("TTM", &R::TamperTime, 20)
            .Field("TAR", &R::TamperAreaPercent, 50)
            .Field("LGT", &R::ChangeLights, false);
    });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCATamper)

FC_ANALYTICS_TABLE(TAnalyticsVCAFeatures)
{
    using R = TAnalyticsVCAFeatures;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("OBT", &R::ObjectTracking, true)
        .Field("ARO", &R::AbRmObjects, true)
        .Field("CTL", &R::CountingLine, true)
        .Field("CSC", &R::CameraShakeCancellation, false);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAFeatures)

FC_ANALYTICS_TABLE(TAnalyticsVCATracker)
{
    using R = TAnalyticsVCATracker;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("MOS", &R::MinimumObjectSize, 10)
        .Field("OHT", &R::ObjectHoldOnTime, 60)
        .Field("TDP", &R::DetectionPoint, UAnalyticsLibrary::tdpDefault);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCATracker)

FC_ANALYTICS_TABLE(TAnalyticsVCAEvents)
{
    static const TKeyCodec<TAnalyticsVCAEvents> c =
        TKeyCodec<TAnalyticsVCAEvents>().Field("ART", &TAnalyticsVCAEvents::RetriggerTime, 5);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAEvents)

FC_ANALYTICS_TABLE(TAnalyticsVCAAdvanced)
{
    using R = TAnalyticsVCAAdvanced;
    // Blob nests each sub-record as bytes under its key, encoded by that sub-record's own table.
    static const TKeyCodec<R> c =
        TKeyCodec<R>().Blob("FTR", &R::Features).Blob("TRK", &R::Tracker).Blob("EVT", &R::Events);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAAdvanced)

FC_ANALYTICS_TABLE(TAnalyticsVCACalibration)
{
    using R = TAnalyticsVCACalibration;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("HGT", &R::Height, 10.0)
        .Field("TLT", &R::Tilt, 30.0)
        .Field("PAN", &R::Pan, 0.0)
        .Field("RLL", &R::Roll, 0.0)
        .Field("FOV", &R::FOV, 40.0)
        .Field("HUN", &R::HeightUnits, uint32_t{0})
        .Field("SUN", &R::SpeedUnits, uint32_t{0});
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCACalibration)

// ---- VCA rules

FC_ANALYTICS_TABLE(TAnalyticsVCARuleBasic)
{
    // A basic rule has only the shared prefix and EAC; the empty lambda adds nothing.
    static const TKeyCodec<TAnalyticsVCARuleBasic> c = RuleCodec<TAnalyticsVCARuleBasic>([](auto&) {});
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleBasic)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleStopped)
{
    using R = TAnalyticsVCARuleStopped;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) { c.Field("STM", &R::StoppedTime, 5); });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleStopped)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleDirectionFilter)
{
    using R = TAnalyticsVCARuleDirectionFilter;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) {
        c.Field("DTN", &R::Direction, 90).Field("AGL", &R::AcceptanceAngle, 180);
    });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleDirectionFilter)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleSpeedFilter)
{
    using R = TAnalyticsVCARuleSpeedFilter;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) {
        c.Field("LBD", &R::LowerBound, 0).Field("UBD", &R::UpperBound, 200);
    });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleSpeedFilter)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleLoitering)
{
    using R = TAnalyticsVCARuleLoitering;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) { c.Field("LTT", &R::LoiteringTime, 20); });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleLoitering)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleTailgating)
{
    using R = TAnalyticsVCARuleTailgating;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) {
        c.Field("TRG", &R::Trigger, UAnalyticsLibrary::vttTracker).Field("THR", &R::Threshold, 5);
    });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleTailgating)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleAbandonedObjects)
{
    using R = TAnalyticsVCARuleAbandonedObjects;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) { c.Field("ATM", &R::AbandonedTime, 20); });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleAbandonedObjects)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleRemovedObjects)
{
    using R = TAnalyticsVCARuleRemovedObjects;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) { c.Field("RMT", &R::RemovedTime, 20); });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleRemovedObjects)

FC_ANALYTICS_TABLE(TAnalyticsVCARuleCountingLine)
{
    using R = TAnalyticsVCARuleCountingLine;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("DRA", &R::DirectionA, false)
        .Field("DRB", &R::DirectionB, false)
        .Field("UCB", &R::UseCalibration, true)
        .Field("WID", &R::Width, 6.1)
        .Field("SHW", &R::ShadowFilter, false);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARuleCountingLine)

FC_ANALYTICS_TABLE(TAnalyticsVCARules)
{
    using R = TAnalyticsVCARules;
    // Every rule member travels as its own blob, 13 in all. CTL here is the counting-line rule,
    // while the same key in the features record is a flag; this causes no clash because each
    // record has its own key space.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Blob("PSC", &R::Presence)
        .Blob("ETR", &R::Enter)
        .Blob("EXT", &R::Exit)
        .Blob("APP", &R::Appear)
        .Blob("DPP", &R::Disappear)
        .Blob("STP", &R::Stopped)
        .Blob("DFT", &R::DirectionFilter)
        .Blob("SFT", &R::SpeedFilter)
        .Blob("LTR", &R::Loitering)
        .Blob("TLG", &R::Tailgating)
        .Blob("CTL", &R::CountingLine)
        .Blob("ABO", &R::AbandonedObjects)
        .Blob("RMO", &R::RemovedObjects);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCARules)

// ---- VCA zones, counters and object classes

FC_ANALYTICS_TABLE(TAnalyticsVCAObjectsClass)
{
    using R = TAnalyticsVCAObjectsClass;
    // TrackObjs travels as a value array, with its count under CO and its items under ID.
    static const TKeyCodec<R> c =
        TKeyCodec<R>().Field("LO", &R::Logic, UAnalyticsLibrary::vclInclude).ValueArray("CO", "ID", &R::TrackObjs);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAObjectsClass)

FC_ANALYTICS_TABLE(TAnalyticsVCAZone)
{
    using R = TAnalyticsVCAZone;
    // The table is built in a lambda because the custom point entries must sit between plain
    // fields: CO goes right after CLR, and PT after YHR.
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> c;
        c.Field("ID", &R::ID, 0).Field("NAM", &R::Name).Field("CLR", &R::Color, UAnalyticsLibrary::caNone);
        ZonePointCount(c);
        c.Field("ZTP", &R::ZoneType, UAnalyticsLibrary::vztDetection)
            .Field("ZSL", &R::ZoneStyle, UAnalyticsTypes::azsNotDefined)
            .Field("XWR", &R::XWidthRef, 0)
            .Field("YHR", &R::YHeightRef, 0);
        ZonePoints(c);
        c.Blob("RLS", &R::Rules).Blob("COB", &R::ClassObject);
        return c;
    }();
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAZone)

FC_ANALYTICS_TABLE(TAnalyticsVCAZones)
{
    // The zones travel as a blob array, with the count under CO and each zone's blob under ZN.
    static const TKeyCodec<TAnalyticsVCAZones> c =
        TKeyCodec<TAnalyticsVCAZones>().BlobArray("CO", "ZN", &TAnalyticsVCAZones::Zones);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAZones)

FC_ANALYTICS_TABLE(TAnalyticsVCASubCounter)
{
    using R = TAnalyticsVCASubCounter;
    // ZoneID has two defaults. Trace: Deserialize runs SetDefaults, which makes ZoneID -1. The
    // loader then finds no ZID, sets 0 and still answers true. So a decoded sub-counter without
    // ZID holds 0, not -1.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Custom("ZID",
            [](const R& r, TCommParams& p, const TKeyContext& c) { p.CreateIntegerParam(c.Name("ZID"), r.ZoneID); },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                if (!ReadKeyValue(p, c.Name("ZID"), r.ZoneID)) r.ZoneID = 0;
                return true;
            },
            [](R& r) { r.ZoneID = -1; })
        .Field("RTP", &R::RuleType, UAnalyticsLibrary::vcrNone);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCASubCounter)

FC_ANALYTICS_TABLE(TAnalyticsVCASubCounters)
{
    static const TKeyCodec<TAnalyticsVCASubCounters> c =
        TKeyCodec<TAnalyticsVCASubCounters>().BlobArray("CO", "SUB", &TAnalyticsVCASubCounters::SubCounters);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCASubCounters)

FC_ANALYTICS_TABLE(TAnalyticsVCACounter)
{
    using R = TAnalyticsVCACounter;
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> c;
        // The counter ID defaults to -1, unlike the zone ID, which defaults to 0.
        c.Field("ID", &R::ID, -1).Field("DES", &R::Description).Field("CLR", &R::Color, UAnalyticsLibrary::caNone);
        // POS is not required, so a missing or undecodable rectangle never fails the counter's
        // load.
        RectEntry(c, "POS", &R::Position, false);
        // The counter's reference size uses the keys RFW and RFH, not XWR and YHR as zones do.
        c.Field("RFW", &R::XWidthRef, 0)
            .Field("RFH", &R::YHeightRef, 0)
            .Blob("SCI", &R::SubCountersIncrement)
            .Blob("SCD", &R::SubCountersDecrement)
            .Blob("SCO", &R::SubCountersInstant);
        return c;
    }();
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCACounter)

FC_ANALYTICS_TABLE(TAnalyticsVCACounters)
{
    static const TKeyCodec<TAnalyticsVCACounters> c =
        TKeyCodec<TAnalyticsVCACounters>().BlobArray("CO", "CT", &TAnalyticsVCACounters::Counters);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCACounters)

FC_ANALYTICS_TABLE(TAnalyticsVCASpeed)
{
    using R = TAnalyticsVCASpeed;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("SLO", &R::SpeedLo, 0).Field("SUP", &R::SpeedUp, 200);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCASpeed)

FC_ANALYTICS_TABLE(TAnalyticsVCAArea)
{
    using R = TAnalyticsVCAArea;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("ALO", &R::AreaLo, 0).Field("AUP", &R::AreaUp, 2000);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAArea)

FC_ANALYTICS_TABLE(TAnalyticsVCAClassObject)
{
    using R = TAnalyticsVCAClassObject;
    // AST and SST are required blobs, so a class object without them fails to load.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("ENB", &R::Enable, true)
        .Field("NAM", &R::Name)
        .Field("CID", &R::ClsObjectId, 0)
        .Blob("AST", &R::AreaSetting, {.Required = true})
        .Blob("SST", &R::SpeedSetting, {.Required = true});
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAClassObject)

FC_ANALYTICS_TABLE(TAnalyticsVCAClassObjects)
{
    static const TKeyCodec<TAnalyticsVCAClassObjects> c =
        TKeyCodec<TAnalyticsVCAClassObjects>().BlobArray("CO", "CL", &TAnalyticsVCAClassObjects::ClassObjects);
    return c;
}
// Only the Serialize and Deserialize half is generated here; SetDefaults below fills the list with
// three built-in classes instead of applying table defaults.
FC_ANALYTICS_CODEC_IO(TAnalyticsVCAClassObjects)

void TAnalyticsVCAClassObjects::SetDefaults()
{
    struct TDefaultClass {
        const char* TextID;
        int32_t AreaLo, AreaUp, SpeedLo, SpeedUp;
    };
    // Each entry gives a text ID, then the area bounds low and high, then the speed bounds low and
    // high, copied unchanged into the new class.
    static constexpr TDefaultClass kDefaults[] = {
        {"IDS_41011", 5, 20, 0, 20},
        {"IDS_41012", 21, 39, 0, 20},
        {"IDS_41013", 40, 1000, 0, 200},
    };
    // The list is cleared first, so each call, including the one at the start of every
    // Deserialize, leaves exactly the three default classes.
    ClassObjects.clear();
    for (const TDefaultClass& d : kDefaults) {
        TAnalyticsVCAClassObject o;
        o.Enable = true;
        // The name is resolved through GetTranslatedText on every call, not once for all calls.
        o.Name = GetTranslatedText(d.TextID);
        // The ID is taken from the size before push_back, so the three classes get IDs 0, 1 and 2
        // in table order.
        o.ClsObjectId = static_cast<int32_t>(ClassObjects.size());
        o.AreaSetting = {d.AreaLo, d.AreaUp};
        o.SpeedSetting = {d.SpeedLo, d.SpeedUp};
        ClassObjects.push_back(std::move(o));
    }
}

FC_ANALYTICS_TABLE(TAnalyticsConfigurationDataVCA)
{
    using R = TAnalyticsConfigurationDataVCA;
    // The engine's whole settings: six nested blobs, each encoded by its own table above.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Blob("ADV", &R::Advanced)
        .Blob("TMP", &R::Tamper)
        .Blob("CCL", &R::CameraCalibration)
        .Blob("ZNS", &R::Zones)
        .Blob("CNT", &R::Counters)
        .Blob("CSO", &R::ClassObjects);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsConfigurationDataVCA)

// ---- Built-in engine

FC_ANALYTICS_TABLE(TTervalonAnalyticsSizeObjects)
{
    using R = TTervalonAnalyticsSizeObjects;
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> c;
        // Both rectangles are required, so a size record whose MAX or MIN is missing or does not
        // decode fails to load.
        RectEntry(c, "MAX", &R::Max, true);
        RectEntry(c, "MIN", &R::Min, true);
        return c;
    }();
    return c;
}
FC_ANALYTICS_CODEC(TTervalonAnalyticsSizeObjects)

FC_ANALYTICS_TABLE(TAnalyticsTervalonFaceDetect)
{
    static const TKeyCodec<TAnalyticsTervalonFaceDetect> c =
        TKeyCodec<TAnalyticsTervalonFaceDetect>().Field("ACT", &TAnalyticsTervalonFaceDetect::Active, false);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsTervalonFaceDetect)

FC_ANALYTICS_TABLE(TAnalyticsTervalonRuleAbandonedObjects)
{
    using R = TAnalyticsTervalonRuleAbandonedObjects;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) {
        c.Field("FTM", &R::AbandonedObjectsTime, 20)
            .Field("ITA", &R::IntersectArea, false)
            .Blob("OSZ", &R::ObjectSize, {.ReadLast = true});
    });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsTervalonRuleAbandonedObjects)

FC_ANALYTICS_TABLE(TAnalyticsTervalonRuleRemovedObjects)
{
    using R = TAnalyticsTervalonRuleRemovedObjects;
    static const TKeyCodec<R> c = RuleCodec<R>([](TKeyCodec<R>& c) { c.Field("ATM", &R::AlarmTime, 20); });
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsTervalonRuleRemovedObjects)

FC_ANALYTICS_TABLE(TAnalyticsTervalonRules)
{
    using R = TAnalyticsTervalonRules;
    static const TKeyCodec<R> c =
        TKeyCodec<R>().Blob("FOJ", &R::AbandonedObjectsRule).Blob("MOJ", &R::RemovedObjectsRule);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsTervalonRules)

FC_ANALYTICS_TABLE(TAnalyticsTervalonZone)
{
    using R = TAnalyticsTervalonZone;
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> c;
        c.Field("ID", &R::ID, 0).Field("NAM", &R::Name).Field("CLR", &R::Color, UAnalyticsLibrary::caNone);
        ZonePointCount(c);
        // SetDefaults leaves the reference size; a missing one reads 0.
        for (const auto& field : {std::pair{"XWR", &R::XWidthRef}, std::pair{"YHR", &R::YHeightRef}}) {
            const char* key = field.first;
            int32_t R::*member = field.second;
            // The loop gives both keys identical save, load and default lambdas. Key and member
            // are captured by value because the loop variables end with the loop while the table
            // keeps the lambdas.
            c.Custom(key,
                [key, member](const R& r, TCommParams& p, const TKeyContext& c) {
                    p.CreateIntegerParam(c.Name(key), r.*member);
                },
                [key, member](R& r, TCommParams& p, const TKeyContext& c) {
                    if (!ReadKeyValue(p, c.Name(key), r.*member)) r.*member = 0;
                    return true;
                },
                [](R&) {});
        }
        ZonePoints(c);
        // This zone carries rules only; unlike the other engine's zone, it has no class-object
        // blob.
        c.Blob("RLS", &R::Rules);
        return c;
    }();
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsTervalonZone)

FC_ANALYTICS_TABLE(TAnalyticsTervalonZones)
{
    static const TKeyCodec<TAnalyticsTervalonZones> c =
        TKeyCodec<TAnalyticsTervalonZones>().BlobArray("CO", "ZN", &TAnalyticsTervalonZones::Zones);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsTervalonZones)

FC_ANALYTICS_TABLE(TAnalyticsConfigurationDataTervalon)
{
    using R = TAnalyticsConfigurationDataTervalon;
    // ZNS has the same key as in the other engine's settings but holds this engine's zone list.
    static const TKeyCodec<R> c = TKeyCodec<R>().Blob("FCD", &R::FaceDetect).Blob("ZNS", &R::Zones);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsConfigurationDataTervalon)

#undef FC_ANALYTICS_CODEC_IO
#undef FC_ANALYTICS_CODEC
#undef FC_ANALYTICS_TABLE

} // namespace fc
