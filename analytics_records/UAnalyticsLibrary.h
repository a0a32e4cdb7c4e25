// The settings of the engines that analyse a camera's video: the VCA engine (tamper detection, tracker features,
// calibration, zones with thirteen rules each, counters and object classes) and the built-in engine (face
// detection, zones with an abandoned-object and a removed-object rule). Every record travels as one container of
// short keys and nests its parts as blobs; each has Serialize (empty bytes on failure), Deserialize (false on a
// refused part, leaving what it read before and the defaults after) and SetDefaults. Fields hold zero until
// SetDefaults gives them the defaults of the record's table.
#pragma once

#include "UAnalyticsTypes.h"
#include "UKeyCodec.h"
#include "USerializationLibrary.h"

#include <cstdint>
#include <vector>

// ---- Enumerations: each travels as its Integer ordinal; an ordinal outside one keeps the field's default.

namespace fc::UAnalyticsLibrary {

FC_ENUM(TAnalyticsColor, caNone, caRed, caGreen, caBlue, caYellow, caFuchsia, caAqua, caOrange)
FC_ENUM(TAnalyticsVCAObjectClassLogic, vclInclude, vclExclude)
FC_ENUM(TAnalyticsVCAZoneType, vztDetection, vztNonDetection)
FC_ENUM(TAnalyticsVCARuleType, vcrNone, vcrPresence, vcrEnter, vcrExit, vcrAppear, vcrDisappear, vcrStop, vcrDwell,
        vcrDirection, vcrSpeed, vcrArea, vcrTailgating, vcrCountingLineA, vcrCountingLineB, vcrAbandonedObjects,
        vcrRemovedObjects)
FC_ENUM(TAnalyticsVCATailgatingTriggerType, vttTracker, vttLine)
FC_ENUM(TAnalyticsVCATrackerDetectionPoint, tdpDefault, tdpCentroid, tdpMidbottom)

} // namespace fc::UAnalyticsLibrary

namespace fc {

using UAnalyticsLibrary::TAnalyticsColor;
using UAnalyticsLibrary::TAnalyticsVCAObjectClassLogic;
using UAnalyticsLibrary::TAnalyticsVCARuleType;
using UAnalyticsLibrary::TAnalyticsVCATailgatingTriggerType;
using UAnalyticsLibrary::TAnalyticsVCATrackerDetectionPoint;
using UAnalyticsLibrary::TAnalyticsVCAZoneType;

using TIntegerArray = std::vector<int32_t>;

#define FC_ANALYTICS_RECORD_CODEC                                                                              \
    void SetDefaults();                                                                                        \
    TBytes Serialize() const;                                                                                  \
    bool Deserialize(const TBytes& Data);

// ---- VCA engine: leaf records

struct TAnalyticsVCAFeatures {
    bool ObjectTracking{};
    bool AbRmObjects{};
    bool CountingLine{};
    bool CameraShakeCancellation{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCATracker {
    int32_t MinimumObjectSize{};
    int32_t ObjectHoldOnTime{};
    TAnalyticsVCATrackerDetectionPoint DetectionPoint{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCAEvents {
    int32_t RetriggerTime{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCAAdvanced {
    TAnalyticsVCAFeatures Features{};
    TAnalyticsVCATracker Tracker{};
    TAnalyticsVCAEvents Events{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCACalibration {
    double Height{};
    double Tilt{};
    double Pan{};
    double Roll{};
    double FOV{};
    uint32_t HeightUnits{};
    uint32_t SpeedUnits{};
    FC_ANALYTICS_RECORD_CODEC
};

// ---- VCA rules: Active, RearmTime, the rule's own fields, EventActions

// No common fields and no event actions: five parameters.
struct TAnalyticsVCARuleCountingLine {
    bool DirectionA{};
    bool DirectionB{};
    bool UseCalibration{};
    double Width{};
    bool ShadowFilter{};
    FC_ANALYTICS_RECORD_CODEC
};

// ---- VCA zones, counters and object classes

struct TAnalyticsVCAObjectsClass {
    TAnalyticsVCAObjectClassLogic Logic{};
    TIntegerArray TrackObjs{};
    FC_ANALYTICS_RECORD_CODEC
};

// SetDefaults gives zone -1; a blob without "ZID" reads zone 0.
struct TAnalyticsVCASubCounter {
    int32_t ZoneID{};
    TAnalyticsVCARuleType RuleType{};
    FC_ANALYTICS_RECORD_CODEC
};
using TAnalyticsVCASubCounterArray = std::vector<TAnalyticsVCASubCounter>;

struct TAnalyticsVCASubCounters {
    TAnalyticsVCASubCounterArray SubCounters{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCACounter {
    int32_t ID{};
    String Description{};
    TAnalyticsColor Color{};
    TRect Position{};
    int32_t XWidthRef{};
    int32_t YHeightRef{};
    TAnalyticsVCASubCounters SubCountersIncrement{};
    TAnalyticsVCASubCounters SubCountersDecrement{};
    TAnalyticsVCASubCounters SubCountersInstant{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCACounters {
    std::vector<TAnalyticsVCACounter> Counters{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCASpeed {
    int32_t SpeedLo{};
    int32_t SpeedUp{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCAArea {
    int32_t AreaLo{};
    int32_t AreaUp{};
    FC_ANALYTICS_RECORD_CODEC
};

// "AST" and "SST" are required: a class without them is refused.
struct TAnalyticsVCAClassObject {
    bool Enable{};
    String Name{};
    int32_t ClsObjectId{};
    TAnalyticsVCAArea AreaSetting{};
    TAnalyticsVCASpeed SpeedSetting{};
    FC_ANALYTICS_RECORD_CODEC
};

// SetDefaults gives the three default classes (person, group of people, vehicle) named in the active language.
struct TAnalyticsVCAClassObjects {
    std::vector<TAnalyticsVCAClassObject> ClassObjects{};
    FC_ANALYTICS_RECORD_CODEC
};

// ---- Built-in engine

// "MAX" and "MIN" are required and must decode.
struct TTervalonAnalyticsSizeObjects {
    TRect Max{};
    TRect Min{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsTervalonFaceDetect {
    bool Active{};
    FC_ANALYTICS_RECORD_CODEC
};

#undef FC_ANALYTICS_RECORD_CODEC

} // namespace fc
