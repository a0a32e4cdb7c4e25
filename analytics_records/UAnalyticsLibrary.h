// The settings of the engines that analyse a camera's video: the VCA engine (tamper detection, tracker features,
// calibration, zones with thirteen rules each, counters and object classes) and the built-in engine (face
// detection, zones with an abandoned-object and a removed-object rule). Every record travels as one container of
// short keys and nests its parts as blobs; each has Serialize (empty bytes on failure), Deserialize (false on a
// refused part, leaving what it read before and the defaults after) and SetDefaults. Fields hold zero until
// SetDefaults gives them the defaults of the record's table.
// The unit's analytics configurations and their commands are declared in UAnalyticsConfigurationCommands.h.
#pragma once

#include "UAnalyticsConfigurationCommands.h"
#include "UAnalyticsTypes.h"
#include "UEventsLibrary.h"
#include "UKeyCodec.h"
#include "USerializationLibrary.h"

#include <cstdint>
#include <vector>

// ---- Enumerations: each is one byte in its record and travels as its Integer ordinal, so a record keeps the
// low 8 bits of what a peer sends.

namespace fc::UAnalyticsLibrary {

FC_ENUM_OF(TAnalyticsColor, uint8_t, caNone, caRed, caGreen, caBlue, caYellow, caFuchsia, caAqua, caOrange)
FC_ENUM_OF(TAnalyticsVCAObjectClassLogic, uint8_t, vclInclude, vclExclude)
FC_ENUM_OF(TAnalyticsVCAZoneType, uint8_t, vztDetection, vztNonDetection)
FC_ENUM_OF(TAnalyticsVCARuleType, uint8_t, vcrNone, vcrPresence, vcrEnter, vcrExit, vcrAppear, vcrDisappear,
           vcrStop, vcrDwell, vcrDirection, vcrSpeed, vcrArea, vcrTailgating, vcrCountingLineA, vcrCountingLineB,
           vcrAbandonedObjects, vcrRemovedObjects)
FC_ENUM_OF(TAnalyticsVCATailgatingTriggerType, uint8_t, vttTracker, vttLine)
FC_ENUM_OF(TAnalyticsVCATrackerDetectionPoint, uint8_t, tdpDefault, tdpCentroid, tdpMidbottom)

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

struct TAnalyticsVCATamper {
    bool Active{};
    int32_t RearmTime{};
    int32_t TamperTime{};
    int32_t TamperAreaPercent{};
    bool ChangeLights{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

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

// The five rules with no fields of their own share one shape.
struct TAnalyticsVCARuleBasic {
    bool Active{};
    int32_t RearmTime{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};
using TAnalyticsVCARulePresence = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleEnter = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleExit = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleAppear = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleDisappear = TAnalyticsVCARuleBasic;

struct TAnalyticsVCARuleStopped {
    bool Active{};
    int32_t RearmTime{};
    int32_t StoppedTime{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCARuleDirectionFilter {
    bool Active{};
    int32_t RearmTime{};
    int32_t Direction{};
    int32_t AcceptanceAngle{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCARuleSpeedFilter {
    bool Active{};
    int32_t RearmTime{};
    int32_t LowerBound{};
    int32_t UpperBound{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCARuleLoitering {
    bool Active{};
    int32_t RearmTime{};
    int32_t LoiteringTime{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCARuleTailgating {
    bool Active{};
    int32_t RearmTime{};
    TAnalyticsVCATailgatingTriggerType Trigger{};
    int32_t Threshold{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCARuleAbandonedObjects {
    bool Active{};
    int32_t RearmTime{};
    int32_t AbandonedTime{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCARuleRemovedObjects {
    bool Active{};
    int32_t RearmTime{};
    int32_t RemovedTime{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

// No common fields and no event actions: five parameters.
struct TAnalyticsVCARuleCountingLine {
    bool DirectionA{};
    bool DirectionB{};
    bool UseCalibration{};
    double Width{};
    bool ShadowFilter{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCARules {
    TAnalyticsVCARulePresence Presence{};
    TAnalyticsVCARuleEnter Enter{};
    TAnalyticsVCARuleExit Exit{};
    TAnalyticsVCARuleAppear Appear{};
    TAnalyticsVCARuleDisappear Disappear{};
    TAnalyticsVCARuleStopped Stopped{};
    TAnalyticsVCARuleDirectionFilter DirectionFilter{};
    TAnalyticsVCARuleSpeedFilter SpeedFilter{};
    TAnalyticsVCARuleLoitering Loitering{};
    TAnalyticsVCARuleTailgating Tailgating{};
    TAnalyticsVCARuleCountingLine CountingLine{};
    TAnalyticsVCARuleAbandonedObjects AbandonedObjects{};
    TAnalyticsVCARuleRemovedObjects RemovedObjects{};
    FC_ANALYTICS_RECORD_CODEC
};

// ---- VCA zones, counters and object classes

struct TAnalyticsVCAObjectsClass {
    TAnalyticsVCAObjectClassLogic Logic{};
    TIntegerArray TrackObjs{};
    FC_ANALYTICS_RECORD_CODEC
};

// Written "ID", "NAM", "CLR", the point count "CO", "ZTP", "ZSL", "XWR", "YHR", the points, "RLS", "COB"; the
// count and points are read after the other plain values.
struct TAnalyticsVCAZone {
    int32_t ID{};
    String Name{};
    TAnalyticsColor Color{};
    TAnalyticsVCAZoneType ZoneType{};
    TAnalyticsZoneStyle ZoneStyle{};
    TPointArray Points{};
    TAnalyticsVCARules Rules{};
    TAnalyticsVCAObjectsClass ClassObject{};
    int32_t XWidthRef{};
    int32_t YHeightRef{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsVCAZones {
    std::vector<TAnalyticsVCAZone> Zones{};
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

// The VCA engine's settings: "ADV", "TMP", "CCL", "ZNS", "CNT", "CSO", read in that order up to the first refused.
struct TAnalyticsConfigurationDataVCA {
    TAnalyticsVCAAdvanced Advanced{};
    TAnalyticsVCATamper Tamper{};
    TAnalyticsVCACalibration CameraCalibration{};
    TAnalyticsVCAZones Zones{};
    TAnalyticsVCACounters Counters{};
    TAnalyticsVCAClassObjects ClassObjects{};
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

// Event actions are read before "OSZ", which is written before them.
struct TAnalyticsTervalonRuleAbandonedObjects {
    bool Active{};
    int32_t RearmTime{};
    int32_t AbandonedObjectsTime{};
    bool IntersectArea{};
    TTervalonAnalyticsSizeObjects ObjectSize{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsTervalonRuleRemovedObjects {
    bool Active{};
    int32_t RearmTime{};
    int32_t AlarmTime{};
    TEventActions EventActions{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsTervalonRules {
    TAnalyticsTervalonRuleAbandonedObjects AbandonedObjectsRule{};
    TAnalyticsTervalonRuleRemovedObjects RemovedObjectsRule{};
    FC_ANALYTICS_RECORD_CODEC
};

// Written "ID", "NAM", "CLR", the point count "CO", "XWR", "YHR", the points, "RLS". SetDefaults leaves the
// reference size as it is; a blob without it reads 0.
struct TAnalyticsTervalonZone {
    int32_t ID{};
    String Name{};
    TAnalyticsColor Color{};
    TPointArray Points{};
    TAnalyticsTervalonRules Rules{};
    int32_t XWidthRef{};
    int32_t YHeightRef{};
    FC_ANALYTICS_RECORD_CODEC
};

struct TAnalyticsTervalonZones {
    std::vector<TAnalyticsTervalonZone> Zones{};
    FC_ANALYTICS_RECORD_CODEC
};

// The built-in engine's settings: "FCD" then "ZNS".
struct TAnalyticsConfigurationDataTervalon {
    TAnalyticsTervalonFaceDetect FaceDetect{};
    TAnalyticsTervalonZones Zones{};
    FC_ANALYTICS_RECORD_CODEC
};

#undef FC_ANALYTICS_RECORD_CODEC

} // namespace fc
