// The value types of video analytics that travel in the administration protocol: the enumerations the analytics
// families share, the server health, status and settings records, the tracked objects with their measured
// properties, counters, zones, and the 36 kinds of analytics events. Built only when a command that carries them
// is decoded or encoded; no codec lets an exception out.
#pragma once

#include "UKeyCodec.h"
#include "USerializableListsLibrary.h"
#include "USerializationLibrary.h"
#include "USockets.h"

#include <cstdint>
#include <memory>

// ---- Enumerations. The plate-recognition types declare enumerators of the same shape, so these are named
// through the unit (UAnalyticsTypes::seOK); the types are brought into fc.

namespace fc::UAnalyticsTypes {

FC_ENUM(TAnalyticsEngineType, atNone, atTervalon, atVCA)
FC_ENUM(TAnalyticsProcessingType, apNone, apServer, apEdge, apEdgeServer)
FC_ENUM(TAnalyticsActivationType, aaNone, aaContinuous, aaConditionalByPreset)
// 3 is reserved: no enumerator.
FC_ENUM(TAnalyticsSessionError, seOK = 0, seNotInitialized = 1, seAlreadyInitialized = 2, seErrorDecoding = 4,
        seLibraryError = 5, seError = 6)
FC_ENUM(TAnalyticsServerAuthenticationLevel, aalNone, aalAdmin, aalControl)
FC_ENUM_OF(TAnalyticsObjectPropertyUnitSystem, uint8_t, asMetric, asImperial)
FC_ENUM(TAnalyticsObjectPropertyPersonFeatureType, apfGenderMale, apfGenderFemale, apfNeutral, apfHappy, apfSadness,
        apfAnger, apfSmile, apfLaugh, apfSurprise, apfFear, apfDisgust, apfConfused, apfScream, apfGlasses,
        apfSunGlasses, apfOccluded)
FC_ENUM(TAnalyticsObjectPropertyType, aopSpeed, aopArea, aopHeight, aopClassification, aopAge, aopPersonFeatures)
FC_ENUM_OF(TAnalyticsZoneStyle, uint8_t, azsNotDefined, azsTripwire, azsPolygon)

} // namespace fc::UAnalyticsTypes

namespace fc {

using UAnalyticsTypes::TAnalyticsActivationType;
using UAnalyticsTypes::TAnalyticsEngineType;
using UAnalyticsTypes::TAnalyticsObjectPropertyPersonFeatureType;
using UAnalyticsTypes::TAnalyticsObjectPropertyType;
using UAnalyticsTypes::TAnalyticsObjectPropertyUnitSystem;
using UAnalyticsTypes::TAnalyticsProcessingType;
using UAnalyticsTypes::TAnalyticsServerAuthenticationLevel;
using UAnalyticsTypes::TAnalyticsSessionError;
using UAnalyticsTypes::TAnalyticsZoneStyle;

// Bit i set: the feature of ordinal i is present.
using TAnalyticsObjectPropertyPersonFeatureTypes = TSet<TAnalyticsObjectPropertyPersonFeatureType, 2>;

// ---- Server records, saved by their field tables

struct TAnalyticsServerHealth {
    int32_t GlobalCPUUsage = 0;
    int32_t GlobalMemory = 0;
    double AverageGlobalCPUUsage = 0;
    FC_RECORD(TAnalyticsServerHealth, GlobalCPUUsage, GlobalMemory, AverageGlobalCPUUsage)
};

struct TAnalyticsServerStatus {
    String Address;
    int32_t LostFrames = 0;
    int32_t IgnoredFrames = 0;
    int32_t ProcessedFrames = 0;
    int32_t ErrorFrames = 0;
    FC_RECORD(TAnalyticsServerStatus, Address, LostFrames, IgnoredFrames, ProcessedFrames, ErrorFrames)
};

struct TAnalyticsServerConfigGeneral {
    String Network;
    String AdminPassword;
    bool SaveAdminPassword = false;
    FC_RECORD(TAnalyticsServerConfigGeneral, Network, AdminPassword, SaveAdminPassword)
};

struct TAnalyticsServerConfigTCPSsl {
    bool UseSSL = false;
    int32_t Port = 0;
    String CipherList;
    String CryptoGroups;
    TSSLVersionMethod MinVersion = sslVerMax;
    TSSLVersionMethod MaxVersion = sslVerMax;
    FC_RECORD(TAnalyticsServerConfigTCPSsl, UseSSL, Port, CipherList, CryptoGroups, MinVersion, MaxVersion)
};

struct TAnalyticsServerConfigTCP {
    int32_t Port = 0;
    TAnalyticsServerConfigTCPSsl SSL;
    FC_RECORD(TAnalyticsServerConfigTCP, Port, SSL)
};

struct TAnalyticsServerConfig {
    TAnalyticsServerConfigGeneral General;
    TAnalyticsServerConfigTCP TCP;
    FC_RECORD(TAnalyticsServerConfig, General, TCP)
};

// ---- Object properties: each kind writes its own values, then the base's String "Value". A strict number
// that is missing or mistyped answers false.

class TAnalyticsObjectProperty : public TSerializableObject {
public:
    TAnalyticsObjectProperty() = default;
    explicit TAnalyticsObjectProperty(const String& AValue) : FValue(AValue) {}
    String FValue; // the value as text
    FC_CLASS(TAnalyticsObjectProperty, TSerializableObject)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    virtual TAnalyticsObjectPropertyType PropertyType() const = 0;
};

class TAnalyticsObjectPropertySpeed : public TAnalyticsObjectProperty {
public:
    using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
    int32_t FSpeed = 0;
    TAnalyticsObjectPropertyUnitSystem FUnitSystem = UAnalyticsTypes::asMetric;
    FC_CLASS(TAnalyticsObjectPropertySpeed, TAnalyticsObjectProperty)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    TAnalyticsObjectPropertyType PropertyType() const override { return UAnalyticsTypes::aopSpeed; }
};

class TAnalyticsObjectPropertyArea : public TAnalyticsObjectProperty {
public:
    using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
    float FArea = 0;
    TAnalyticsObjectPropertyUnitSystem FUnitSystem = UAnalyticsTypes::asMetric;
    FC_CLASS(TAnalyticsObjectPropertyArea, TAnalyticsObjectProperty)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    TAnalyticsObjectPropertyType PropertyType() const override { return UAnalyticsTypes::aopArea; }
};

class TAnalyticsObjectPropertyHeight : public TAnalyticsObjectProperty {
public:
    using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
    float FHeight = 0;
    TAnalyticsObjectPropertyUnitSystem FUnitSystem = UAnalyticsTypes::asMetric;
    FC_CLASS(TAnalyticsObjectPropertyHeight, TAnalyticsObjectProperty)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    TAnalyticsObjectPropertyType PropertyType() const override { return UAnalyticsTypes::aopHeight; }
};

class TAnalyticsObjectPropertyClassification : public TAnalyticsObjectProperty {
public:
    TAnalyticsObjectPropertyClassification() = default;
    // The class name is also the value text.
    TAnalyticsObjectPropertyClassification(int32_t AObjClassID, const String& AObjClassName)
        : TAnalyticsObjectProperty(AObjClassName), FObjClassID(AObjClassID), FObjClassName(AObjClassName)
    {
    }
    int32_t FObjClassID = 0;
    String FObjClassName;
    FC_CLASS(TAnalyticsObjectPropertyClassification, TAnalyticsObjectProperty)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    TAnalyticsObjectPropertyType PropertyType() const override { return UAnalyticsTypes::aopClassification; }
};

class TAnalyticsObjectPropertyAge : public TAnalyticsObjectProperty {
public:
    using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
    int32_t FAge = 0;
    FC_CLASS(TAnalyticsObjectPropertyAge, TAnalyticsObjectProperty)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    TAnalyticsObjectPropertyType PropertyType() const override { return UAnalyticsTypes::aopAge; }
};

// "Features": the texts of the features present, in ordinal order, joined by ","; read without regard to case,
// each piece trimmed, pieces that name no feature skipped.
class TAnalyticsObjectPropertyPersonFeatures : public TAnalyticsObjectProperty {
public:
    using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
    TAnalyticsObjectPropertyPersonFeatureTypes FFeatures;
    FC_CLASS(TAnalyticsObjectPropertyPersonFeatures, TAnalyticsObjectProperty)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    TAnalyticsObjectPropertyType PropertyType() const override { return UAnalyticsTypes::aopPersonFeatures; }
};

// The texts of the 16 person features, in ordinal order ("GENDER_MALE", ...).
String PersonFeaturesText(const TAnalyticsObjectPropertyPersonFeatureTypes& Features);
TAnalyticsObjectPropertyPersonFeatureTypes PersonFeaturesFromText(const String& Text);

struct TAnalyticsObjectPropertyFactory {
    // A new empty property of the kind named by the low 8 bits; none above aopPersonFeatures.
    static std::unique_ptr<TAnalyticsObjectProperty> CreateProperty(int32_t PropertyType);
};

// ---- Lists that own their objects. An entry that a failed item read leaves holds no object: it is safe to
// hold, save (as no bytes) and free, and every object is held once.

template <class T>
class TAnalyticsOwnerList : public TSerializableSimpleDataList<T*> {
public:
    ~TAnalyticsOwnerList() override { this->Clear(); }
    size_t ItemMemory() const override
    {
        return TSerializableSimpleDataList<T*>::ItemMemory() + sizeof(T) + kListNodeOverhead;
    }

protected:
    void ReleaseItem(T*& Item) override { delete std::exchange(Item, nullptr); }
};

// Items: a container with Integer "PropertyType" and Bytes "Data".
class TAnalyticsObjectPropertyList : public TAnalyticsOwnerList<TAnalyticsObjectProperty> {
public:
    TBytes SerializeItem(TAnalyticsObjectProperty* const& Item) override;
    bool DeserializeItem(TAnalyticsObjectProperty*& Item, const TBytes& Data) override;
};

// ---- Objects, counters and zones

class TAnalyticsObject : public TSerializableObject {
public:
    int32_t FID = 0;
    TRect FPosition;
    int32_t FCustomColor = -1;
    bool FAlarmed = false;
    TPointArray FTrail;
    TAnalyticsObjectPropertyList FProperties;
    FC_CLASS(TAnalyticsObject, TSerializableObject)
    bool SaveParams(TCommParams& Params) override;
    // Also reads the legacy "CalibratedSpeed", "CalibratedArea", "CalibratedHeight" and "ClassificationStatus"
    // with "ClassificationName", appending their properties after the listed ones.
    bool LoadParams(TCommParams& Params) override;
};

class TAnalyticsCounter : public TSerializableObject {
public:
    int32_t FID = 0;
    String FName;
    int32_t FValue = 0;
    TRect FPosition;
    int32_t FColor = 0;
    FC_CLASS(TAnalyticsCounter, TSerializableObject)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TAnalyticsZone : public TSerializableObject {
public:
    int32_t FID = 0;
    String FName;
    int32_t FColor = 0;
    TAnalyticsZoneStyle FZoneStyle = UAnalyticsTypes::azsNotDefined;
    TPointArray FPoints;
    FC_CLASS(TAnalyticsZone, TSerializableObject)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

// A list of objects, counters or zones: Integer "Width" and "Height" before "CO" and the items, each item a
// container with one Bytes "Data". A load without "Width" or "Height" answers false before any item.
template <class T>
class TAnalyticsSizedList : public TAnalyticsOwnerList<T> {
public:
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    TBytes SerializeItem(T* const& Item) override;
    bool DeserializeItem(T*& Item, const TBytes& Data) override;
};

// Sorted, it is in ascending identifier order.
class TAnalyticsObjectsList : public TAnalyticsSizedList<TAnalyticsObject> {
protected:
    int CompareItems(TAnalyticsObject* const& A, TAnalyticsObject* const& B) const override;
};
class TAnalyticsCounterList : public TAnalyticsSizedList<TAnalyticsCounter> {};
class TAnalyticsZoneList : public TAnalyticsSizedList<TAnalyticsZone> {};

extern template class TAnalyticsSizedList<TAnalyticsObject>;
extern template class TAnalyticsSizedList<TAnalyticsCounter>;
extern template class TAnalyticsSizedList<TAnalyticsZone>;

// ---- Events

class TAnalyticsEvent : public TSerializableObject {
public:
    int32_t FID = 0;
    TDateTime FStartTime = 0;
    TDateTime FEndTime = 0;
    String FZoneName;
    String FObjectClass;
    uint8_t FStatus = 0;
    FC_CLASS(TAnalyticsEvent, TSerializableObject)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;

    // The kind's own part as bytes; the base has none and ignores what it is given.
    virtual TBytes GetMetadata() const { return {}; }
    virtual void SetMetadata(const TBytes& Data) { (void)Data; }
    // The kind's number (1 to 36); 0 for the base.
    virtual int32_t EventType() const { return 0; }
    // A new event of the same kind, a copy of this one, its own part included.
    virtual std::unique_ptr<TAnalyticsEvent> CreateCopy() const;
    void Assign(const TAnalyticsEvent& Source, bool AssignMetadata);
};

// The kinds that carry a picture: its JPEG bytes, kept as they came, and its region.
class TAnalyticsPictureEvent : public TAnalyticsEvent {
public:
    TBytes FJPEGData;
    TRect FRect;
    FC_CLASS(TAnalyticsPictureEvent, TAnalyticsEvent)
    // A container with Bytes "JPEGData" and "Rect".
    TBytes GetMetadata() const override;
    void SetMetadata(const TBytes& Data) override;
};

template <class TBase, int32_t Number>
class TAnalyticsEventOf final : public TBase {
public:
    static constexpr int32_t kEventType = Number;
    int32_t EventType() const override { return Number; }
    std::unique_ptr<TAnalyticsEvent> CreateCopy() const override
    {
        auto copy = std::make_unique<TAnalyticsEventOf>();
        copy->Assign(*this, true);
        return copy;
    }
};

// The kind numbers are the wire's, not the order in which the kinds were added.
using TAnalyticsEventPresence = TAnalyticsEventOf<TAnalyticsEvent, 1>;
using TAnalyticsEventEnter = TAnalyticsEventOf<TAnalyticsEvent, 2>;
using TAnalyticsEventExit = TAnalyticsEventOf<TAnalyticsEvent, 3>;
using TAnalyticsEventAppear = TAnalyticsEventOf<TAnalyticsEvent, 4>;
using TAnalyticsEventDisappear = TAnalyticsEventOf<TAnalyticsEvent, 5>;
using TAnalyticsEventStopped = TAnalyticsEventOf<TAnalyticsEvent, 6>;
using TAnalyticsEventLoitering = TAnalyticsEventOf<TAnalyticsEvent, 7>;
using TAnalyticsEventDirectionFilter = TAnalyticsEventOf<TAnalyticsEvent, 8>;
using TAnalyticsEventSpeedFilter = TAnalyticsEventOf<TAnalyticsEvent, 9>;
using TAnalyticsEventCameraTampering = TAnalyticsEventOf<TAnalyticsEvent, 10>;
using TAnalyticsEventAbandonedObject = TAnalyticsEventOf<TAnalyticsPictureEvent, 11>;
using TAnalyticsEventRemovedObject = TAnalyticsEventOf<TAnalyticsPictureEvent, 12>;
using TAnalyticsEventFaceDetection = TAnalyticsEventOf<TAnalyticsPictureEvent, 13>;
using TAnalyticsEventTailgating = TAnalyticsEventOf<TAnalyticsEvent, 14>;
using TAnalyticsEventCountingLineA = TAnalyticsEventOf<TAnalyticsEvent, 15>;
using TAnalyticsEventCountingLineB = TAnalyticsEventOf<TAnalyticsEvent, 16>;
using TAnalyticsEventSmoke = TAnalyticsEventOf<TAnalyticsEvent, 17>;
using TAnalyticsEventFire = TAnalyticsEventOf<TAnalyticsEvent, 18>;
using TAnalyticsEventObjectConditionChange = TAnalyticsEventOf<TAnalyticsEvent, 19>;
using TAnalyticsEventFollowingRoute = TAnalyticsEventOf<TAnalyticsEvent, 20>;
using TAnalyticsEventSimilarity = TAnalyticsEventOf<TAnalyticsEvent, 21>;
using TAnalyticsEventOccupancy = TAnalyticsEventOf<TAnalyticsEvent, 22>;
using TAnalyticsEventVideoSynopsis = TAnalyticsEventOf<TAnalyticsEvent, 23>;
using TAnalyticsEventDetection = TAnalyticsEventOf<TAnalyticsEvent, 24>;
using TAnalyticsEventNonDetection = TAnalyticsEventOf<TAnalyticsEvent, 25>;
using TAnalyticsEventSoundClassification = TAnalyticsEventOf<TAnalyticsEvent, 26>;
using TAnalyticsEventQueue = TAnalyticsEventOf<TAnalyticsEvent, 27>;
using TAnalyticsEventWrongDirection = TAnalyticsEventOf<TAnalyticsEvent, 28>;
using TAnalyticsEventIllegalParking = TAnalyticsEventOf<TAnalyticsEvent, 29>;
using TAnalyticsEventTurnRound = TAnalyticsEventOf<TAnalyticsEvent, 30>;
using TAnalyticsEventVehicleExist = TAnalyticsEventOf<TAnalyticsEvent, 31>;
using TAnalyticsEventCrossLane = TAnalyticsEventOf<TAnalyticsEvent, 32>;
using TAnalyticsEventLaneChange = TAnalyticsEventOf<TAnalyticsEvent, 33>;
using TAnalyticsEventLogicalRule = TAnalyticsEventOf<TAnalyticsEvent, 34>;
using TAnalyticsEventThermal = TAnalyticsEventOf<TAnalyticsEvent, 35>;
using TAnalyticsEventFaceRecognition = TAnalyticsEventOf<TAnalyticsPictureEvent, 36>;

// A new empty event of the kind named by the low 7 bits (1 to 36); none for 0 and 37 to 127.
std::unique_ptr<TAnalyticsEvent> CreateAnalyticsEvent(int32_t EventType);

} // namespace fc
