#include "UAnalyticsLibrary.h"

#include "UTraducao.h"

namespace fc {

using namespace UAnalyticsLibrary;

template <class R>
const TKeyCodec<R>& AnalyticsCodec();

namespace {

#define FC_ANALYTICS_CODEC_IO(R)                                                                                       \
    TBytes R::Serialize() const                                                                                        \
    {                                                                                                                  \
        try {                                                                                                          \
            return AnalyticsCodec<R>().Serialize(*this);                                                               \
        } catch (...) {                                                                                                \
            return {};                                                                                                 \
        }                                                                                                              \
    }                                                                                                                  \
    bool R::Deserialize(const TBytes& Data)                                                                            \
    {                                                                                                                  \
        SetDefaults();                                                                                                 \
        return AnalyticsCodec<R>().Deserialize(*this, Data);                                                           \
    }
#define FC_ANALYTICS_CODEC(R)                                                                                          \
    FC_ANALYTICS_CODEC_IO(R)                                                                                           \
    void R::SetDefaults() { AnalyticsCodec<R>().SetDefaults(*this); }

#define FC_ANALYTICS_TABLE(R) template <> const TKeyCodec<R>& AnalyticsCodec<R>()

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
            if (!ReadKeyValue(p, c.Name(key), data) && required) return false;
            const bool ok = TRecordSerialization<TRect>::Deserialize(r.*member, data);
            return ok || !required;
        },
        [member](R& r) { r.*member = TRect{}; });
}

} // namespace

// ---- VCA engine: leaf records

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
        .Field("TDP", &R::DetectionPoint, tdpDefault);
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

// ---- VCA zones, counters and object classes

FC_ANALYTICS_TABLE(TAnalyticsVCAObjectsClass)
{
    using R = TAnalyticsVCAObjectsClass;
    static const TKeyCodec<R> c =
        TKeyCodec<R>().Field("LO", &R::Logic, vclInclude).ValueArray("CO", "ID", &R::TrackObjs);
    return c;
}
FC_ANALYTICS_CODEC(TAnalyticsVCAObjectsClass)

FC_ANALYTICS_TABLE(TAnalyticsVCASubCounter)
{
    using R = TAnalyticsVCASubCounter;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Custom("ZID",
            [](const R& r, TCommParams& p, const TKeyContext& c) { p.CreateIntegerParam(c.Name("ZID"), r.ZoneID); },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                if (!ReadKeyValue(p, c.Name("ZID"), r.ZoneID)) r.ZoneID = 0;
                return true;
            },
            [](R& r) { r.ZoneID = -1; })
        .Field("RTP", &R::RuleType, vcrNone);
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
        c.Field("ID", &R::ID, -1).Field("DES", &R::Description).Field("CLR", &R::Color, caNone);
        RectEntry(c, "POS", &R::Position, false);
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
FC_ANALYTICS_CODEC_IO(TAnalyticsVCAClassObjects)

void TAnalyticsVCAClassObjects::SetDefaults()
{
    struct TDefaultClass {
        const char* TextID;
        int32_t AreaLo, AreaUp, SpeedLo, SpeedUp;
    };
    static constexpr TDefaultClass kDefaults[] = {
        {"IDS_41011", 5, 20, 0, 20},
        {"IDS_41012", 21, 39, 0, 20},
        {"IDS_41013", 40, 1000, 0, 200},
    };
    ClassObjects.clear();
    for (const TDefaultClass& d : kDefaults) {
        TAnalyticsVCAClassObject o;
        o.Enable = true;
        o.Name = GetTranslatedText(d.TextID);
        o.ClsObjectId = static_cast<int32_t>(ClassObjects.size());
        o.AreaSetting = {d.AreaLo, d.AreaUp};
        o.SpeedSetting = {d.SpeedLo, d.SpeedUp};
        ClassObjects.push_back(std::move(o));
    }
}

// ---- Built-in engine

FC_ANALYTICS_TABLE(TTervalonAnalyticsSizeObjects)
{
    using R = TTervalonAnalyticsSizeObjects;
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> c;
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

} // namespace fc
