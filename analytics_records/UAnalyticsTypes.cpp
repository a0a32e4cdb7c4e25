/*
 * Encodes and decodes the analytics records as named-parameter containers: each SaveParams writes
 * its fields by key, and each LoadParams reads them back through Guarded, so a strict read that
 * throws becomes a false answer. Objects nest a property list. Each list item is a small container
 * wrapping the item's own serialized bytes, plus a type number for properties so the factory can
 * rebuild the right subclass. Events share one base codec and pass their kind-specific part
 * through the virtual GetMetadata and SetMetadata. CreateAnalyticsEvent maps a wire kind number to
 * a new empty event through a fixed table.
 */
#include "UAnalyticsTypes.h"

#include "UFuncoesSubstrings.h"
#include "UWholeSave.h"

#include <type_traits>
#include <utility>

namespace fc {

namespace {

// Runs a load that reads strictly: a missing or mistyped value ends it with false.
template <class F>
bool Guarded(F&& Load)
{
    try {
        return Load();
    } catch (...) {
        // Any exception from the load lands here as false, including one from a base-class load
        // called inside the same lambda; fields assigned before the throw keep their new values.
        return false;
    }
}

// An Integer read strictly and held in T's storage: an 8-bit status or enumeration keeps the low 8 bits, and an
// ordinal the enumeration does not name is held as it came.
template <class T>
T ReadLowBits(TCommParams& Params, const String& Name)
{
    const int32_t v = Params.ReadIntegerParam(Name);
    // Enumerations go through EnumFromInteger; other types, such as the uint8_t event status, are
    // narrowed by static_cast, so a saved 300 becomes 44.
    if constexpr (std::is_enum_v<T>) return EnumFromInteger<T>(v);
    else return static_cast<T>(v);
}

// Thin wrappers over the record and point-array serializers, so every codec below writes and reads
// geometry as Bytes parameters in the same form.
TBytes RectBytes(const TRect& Rect)
{
    return TRecordSerialization<TRect>::Serialize(Rect);
}

bool RectFromBytes(TRect& Rect, const TBytes& Data)
{
    return TRecordSerialization<TRect>::Deserialize(Rect, Data);
}

TBytes PointBytes(const TPointArray& Points)
{
    TBytes data;
    SerializePointArray(Points, data);
    return data;
}

// Adds an object the list will own, without losing it should the list fail to take it.
template <class L, class T>
void AddOwned(L& List, std::unique_ptr<T> Object)
{
    // Add receives the raw pointer while the unique_ptr still owns it: if Add throws, the object
    // is freed on unwind, and only after Add returns does release hand ownership to the list.
    List.Add(Object.get());
    Object.release();
}

// Index i is the wire text of the feature with ordinal i; both conversions below depend on this
// order and on one text per enumerator.
constexpr const char* kPersonFeatureTexts[] = {
    "GENDER_MALE", "GENDER_FEMALE", "NEUTRAL",  "HAPPY",     "SADNESS",  "ANGER",   "SMILE",      "LAUGH",
    "SURPRISED",   "FEAR",          "DISGUSTED", "CONFUSED", "SCREAMING", "GLASSES", "SUNGLASSES", "OCCLUDED",
};

} // namespace

// ---- Properties ----------------------------------------------------------------------------------------

String PersonFeaturesText(const TAnalyticsObjectPropertyPersonFeatureTypes& Features)
{
    String text;
    // Walks the ordinals in ascending order, so the output order is fixed however the set was
    // built; for example {HAPPY, GLASSES}, ordinals 3 and 13, gives "HAPPY,GLASSES".
    for (size_t i = 0; i < std::size(kPersonFeatureTexts); ++i)
        if (Features.Contains(static_cast<TAnalyticsObjectPropertyPersonFeatureType>(i)))
            text += String(kPersonFeatureTexts[i]) + ",";
    // Drops the trailing comma; an empty set yields an empty string rather than ",".
    if (!text.empty()) text.pop_back();
    return text;
}

TAnalyticsObjectPropertyPersonFeatureTypes PersonFeaturesFromText(const String& Text)
{
    TAnalyticsObjectPropertyPersonFeatureTypes features;
    TStringArray pieces;
    SplitSeparatedText(Text, pieces, ',');
    // Each piece is checked against all 16 texts; a piece that matches none adds nothing, and a
    // repeated piece includes the same ordinal again, so "smile,SMILE,foo" gives {SMILE}.
    for (const String& piece : pieces)
        for (size_t i = 0; i < std::size(kPersonFeatureTexts); ++i)
            if (SameTextAZ(piece, kPersonFeatureTexts[i]))
                features.Include(static_cast<TAnalyticsObjectPropertyPersonFeatureType>(i));
    return features;
}

bool TAnalyticsObjectProperty::SaveParams(TCommParams& Params)
{
    // Every subclass calls this after writing its own keys, so each property container also
    // carries "Value".
    Params.CreateStringParam("Value", FValue);
    return true;
}

bool TAnalyticsObjectProperty::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FValue = Params.ReadStringParam("Value", true);
        return true;
    });
}

bool TAnalyticsObjectPropertySpeed::SaveParams(TCommParams& Params)
{
    Params.CreateIntegerParam("Speed", FSpeed);
    Params.CreateIntegerParam("UnitSystem", FUnitSystem);
    return TAnalyticsObjectProperty::SaveParams(Params);
}

bool TAnalyticsObjectPropertySpeed::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FSpeed = Params.ReadIntegerParam("Speed");
        // Only the low byte of the saved Integer survives as the unit system.
        FUnitSystem = ReadLowBits<TAnalyticsObjectPropertyUnitSystem>(Params, "UnitSystem");
        // The base read runs inside this Guarded, so a missing or mistyped "Value" also fails the
        // subclass load.
        return TAnalyticsObjectProperty::LoadParams(Params);
    });
}

bool TAnalyticsObjectPropertyArea::SaveParams(TCommParams& Params)
{
    // Same layout as speed, but the measured value travels as a Single rather than an Integer.
    Params.CreateSingleParam("Area", FArea);
    Params.CreateIntegerParam("UnitSystem", FUnitSystem);
    return TAnalyticsObjectProperty::SaveParams(Params);
}

bool TAnalyticsObjectPropertyArea::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FArea = Params.ReadSingleParam("Area");
        FUnitSystem = ReadLowBits<TAnalyticsObjectPropertyUnitSystem>(Params, "UnitSystem");
        return TAnalyticsObjectProperty::LoadParams(Params);
    });
}

bool TAnalyticsObjectPropertyHeight::SaveParams(TCommParams& Params)
{
    Params.CreateSingleParam("Height", FHeight);
    Params.CreateIntegerParam("UnitSystem", FUnitSystem);
    return TAnalyticsObjectProperty::SaveParams(Params);
}

bool TAnalyticsObjectPropertyHeight::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FHeight = Params.ReadSingleParam("Height");
        FUnitSystem = ReadLowBits<TAnalyticsObjectPropertyUnitSystem>(Params, "UnitSystem");
        return TAnalyticsObjectProperty::LoadParams(Params);
    });
}

bool TAnalyticsObjectPropertyClassification::SaveParams(TCommParams& Params)
{
    Params.CreateIntegerParam("ObjClassID", FObjClassID);
    Params.CreateStringParam("ObjClassName", FObjClassName);
    return TAnalyticsObjectProperty::SaveParams(Params);
}

bool TAnalyticsObjectPropertyClassification::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FObjClassID = Params.ReadIntegerParam("ObjClassID");
        FObjClassName = Params.ReadStringParam("ObjClassName", true);
        return TAnalyticsObjectProperty::LoadParams(Params);
    });
}

bool TAnalyticsObjectPropertyAge::SaveParams(TCommParams& Params)
{
    Params.CreateIntegerParam("Age", FAge);
    return TAnalyticsObjectProperty::SaveParams(Params);
}

bool TAnalyticsObjectPropertyAge::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FAge = Params.ReadIntegerParam("Age");
        return TAnalyticsObjectProperty::LoadParams(Params);
    });
}

bool TAnalyticsObjectPropertyPersonFeatures::SaveParams(TCommParams& Params)
{
    // The feature set travels as comma-separated text, not as raw bits.
    Params.CreateStringParam("Features", PersonFeaturesText(FFeatures));
    return TAnalyticsObjectProperty::SaveParams(Params);
}

bool TAnalyticsObjectPropertyPersonFeatures::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        // Names the text does not match are dropped instead of failing the load.
        FFeatures = PersonFeaturesFromText(Params.ReadStringParam("Features", true));
        return TAnalyticsObjectProperty::LoadParams(Params);
    });
}

std::unique_ptr<TAnalyticsObjectProperty> TAnalyticsObjectPropertyFactory::CreateProperty(int32_t PropertyType)
{
    // Only the low byte selects the kind: 0x105 & 0xFF is 5, aopPersonFeatures; 6 to 255,
    // including -1 masked to 255, return null.
    switch (PropertyType & 0xFF) {
    case UAnalyticsTypes::aopSpeed: return std::make_unique<TAnalyticsObjectPropertySpeed>();
    case UAnalyticsTypes::aopArea: return std::make_unique<TAnalyticsObjectPropertyArea>();
    case UAnalyticsTypes::aopHeight: return std::make_unique<TAnalyticsObjectPropertyHeight>();
    case UAnalyticsTypes::aopClassification: return std::make_unique<TAnalyticsObjectPropertyClassification>();
    case UAnalyticsTypes::aopAge: return std::make_unique<TAnalyticsObjectPropertyAge>();
    case UAnalyticsTypes::aopPersonFeatures: return std::make_unique<TAnalyticsObjectPropertyPersonFeatures>();
    default: return nullptr;
    }
}

TBytes TAnalyticsObjectPropertyList::SerializeItem(TAnalyticsObjectProperty* const& Item)
{
    // A null entry saves as no bytes.
    if (!Item) return {};
    TCommParams params;
    // The type number sits beside the payload so DeserializeItem can choose the subclass before it
    // reads the payload.
    params.CreateIntegerParam("PropertyType", Item->PropertyType());
    params.CreateBytesParam("Data", Item->Serialize());
    return params.Serialize();
}

// The entry is left without an object unless one is made: after a failure the list reader adds the entry as
// this leaves it, for this index and every later one.
bool TAnalyticsObjectPropertyList::DeserializeItem(TAnalyticsObjectProperty*& Item, const TBytes& Data)
{
    Item = nullptr;
    return Guarded([&] {
        TCommParams params;
        if (!params.Deserialize(Data)) return false;
        // A missing PropertyType throws and is caught as false; an unknown one gives null and
        // false; if the Data read throws, the unique_ptr frees the half-built property.
        auto property = TAnalyticsObjectPropertyFactory::CreateProperty(params.ReadIntegerParam("PropertyType"));
        if (!property) return false;
        property->Deserialize(params.ReadBytesParam("Data", true));
        // The entry takes ownership only after every earlier step has succeeded.
        Item = property.release();
        return true;
    });
}

// ---- Objects, counters, zones --------------------------------------------------------------------------

bool TAnalyticsObject::SaveParams(TCommParams& Params)
{
    return Guarded([&] {
        Params.CreateIntegerParam("ID", FID);
        Params.CreateBytesParam("Position", RectBytes(FPosition));
        Params.CreateIntegerParam("CustomColor", FCustomColor);
        Params.CreateBooleanParam("Alarmed", FAlarmed);
        Params.CreateBytesParam("Trail", PointBytes(FTrail));
        // The property list becomes one Bytes blob, with each item encoded by the list's
        // SerializeItem.
        Params.CreateBytesParam("Properties", FProperties.Serialize());
        return true;
    });
}

bool TAnalyticsObject::LoadParams(TCommParams& Params)
{
    // A failure keeps the answer reached so far.
    bool result = false;
    try {
        FID = Params.ReadIntegerParam("ID");
        FAlarmed = Params.ReadBooleanParam("Alarmed", true, false);
        FCustomColor = Params.ReadIntegerParam("CustomColor", true, -1);
        // The trail is read only if the position decodes, and its answer becomes the result: a bad
        // rectangle leaves result false and FTrail untouched.
        if (RectFromBytes(FPosition, Params.ReadBytesParam("Position", true)))
            result = DeserializePointArray(Params.ReadBytesParam("Trail", true), FTrail);
        // Properties are optional: without the key, a valid position and trail answer true; with
        // it, the list's decode becomes the answer, and it is not attempted once result is already
        // false.
        if (Params.ParamExists("Properties") && result)
            result = FProperties.Deserialize(Params.ReadBytesParam("Properties"));

        // Keys of the days before properties, each a property after the listed ones.
        if (Params.ParamExists("CalibratedSpeed"))
            AddOwned(FProperties,
                     std::make_unique<TAnalyticsObjectPropertySpeed>(Params.ReadStringParam("CalibratedSpeed")));
        if (Params.ParamExists("CalibratedArea"))
            AddOwned(FProperties,
                     std::make_unique<TAnalyticsObjectPropertyArea>(Params.ReadStringParam("CalibratedArea")));
        if (Params.ParamExists("CalibratedHeight"))
            AddOwned(FProperties,
                     std::make_unique<TAnalyticsObjectPropertyHeight>(Params.ReadStringParam("CalibratedHeight")));
        // The legacy classification needs both keys; either one alone adds nothing.
        if (Params.ParamExists("ClassificationStatus") && Params.ParamExists("ClassificationName")) {
            const int32_t id = Params.ReadIntegerParam("ClassificationStatus");
            AddOwned(FProperties, std::make_unique<TAnalyticsObjectPropertyClassification>(
                                      id, Params.ReadStringParam("ClassificationName")));
        }
    } catch (...) {
    }
    return result;
}

bool TAnalyticsCounter::SaveParams(TCommParams& Params)
{
    return Guarded([&] {
        Params.CreateIntegerParam("ID", FID);
        Params.CreateStringParam("Name", FName);
        Params.CreateIntegerParam("Value", FValue);
        Params.CreateBytesParam("Position", RectBytes(FPosition));
        Params.CreateIntegerParam("Color", FColor);
        return true;
    });
}

bool TAnalyticsCounter::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FID = Params.ReadIntegerParam("ID");
        FName = Params.ReadStringParam("Name", true);
        FValue = Params.ReadIntegerParam("Value");
        FColor = Params.ReadIntegerParam("Color");
        // The rectangle is decoded last, and its result is the load's answer.
        return RectFromBytes(FPosition, Params.ReadBytesParam("Position", true));
    });
}

bool TAnalyticsZone::SaveParams(TCommParams& Params)
{
    return Guarded([&] {
        Params.CreateIntegerParam("ID", FID);
        Params.CreateStringParam("Name", FName);
        Params.CreateIntegerParam("Color", FColor);
        Params.CreateIntegerParam("ZoneStyle", FZoneStyle);
        Params.CreateBytesParam("Position", PointBytes(FPoints));
        return true;
    });
}

bool TAnalyticsZone::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FID = Params.ReadIntegerParam("ID");
        FName = Params.ReadStringParam("Name", true);
        FColor = Params.ReadIntegerParam("Color");
        FZoneStyle = ReadLowBits<TAnalyticsZoneStyle>(Params, "ZoneStyle");
        // The zone's points travel under "Position" as a point array, and their decode result is
        // the answer.
        return DeserializePointArray(Params.ReadBytesParam("Position", true), FPoints);
    });
}

template <class T>
bool TAnalyticsSizedList<T>::SaveParams(TCommParams& Params)
{
    return Guarded([&] {
        Params.CreateIntegerParam("Width", FWidth);
        Params.CreateIntegerParam("Height", FHeight);
        return TAnalyticsOwnerList<T>::SaveParams(Params);
    });
}

template <class T>
bool TAnalyticsSizedList<T>::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FWidth = Params.ReadIntegerParam("Width");
        FHeight = Params.ReadIntegerParam("Height");
        return TAnalyticsOwnerList<T>::LoadParams(Params);
    });
}

template <class T>
TBytes TAnalyticsSizedList<T>::SerializeItem(T* const& Item)
{
    if (!Item) return {};
    TCommParams params;
    // There is no type key, unlike property items: every item of a sized list is a T, so
    // DeserializeItem builds a T directly.
    params.CreateBytesParam("Data", Item->Serialize());
    return params.Serialize();
}

// As the property list: no object unless the blob is a container.
template <class T>
bool TAnalyticsSizedList<T>::DeserializeItem(T*& Item, const TBytes& Data)
{
    Item = nullptr;
    return Guarded([&] {
        TCommParams params;
        if (!params.Deserialize(Data)) return false;
        // The object exists before the read, so the unique_ptr frees it if the Data read throws.
        auto object = std::make_unique<T>();
        object->Deserialize(params.ReadBytesParam("Data", true));
        Item = object.release();
        return true;
    });
}

// The member definitions exist only in this file; these explicit instantiations supply the three
// list types that the header declares extern.
template class TAnalyticsSizedList<TAnalyticsObject>;
template class TAnalyticsSizedList<TAnalyticsCounter>;
template class TAnalyticsSizedList<TAnalyticsZone>;

int TAnalyticsObjectsList::CompareItems(TAnalyticsObject* const& A, TAnalyticsObject* const& B) const
{
    // Null entries sort before objects: A null and B set gives 0 - 1 = -1, and two nulls compare
    // equal.
    if (!A || !B) return (A != nullptr) - (B != nullptr);
    // Compares rather than subtracts, so distant identifiers such as INT32_MIN and 1 cannot
    // overflow.
    return A->FID < B->FID ? -1 : A->FID > B->FID ? 1 : 0;
}

// ---- Events --------------------------------------------------------------------------------------------

bool TAnalyticsEvent::SaveParams(TCommParams& Params)
{
    return Guarded([&] {
        Params.CreateIntegerParam("ID", FID);
        Params.CreateDateTimeParam("StartTime", FStartTime);
        Params.CreateDateTimeParam("EndTime", FEndTime);
        Params.CreateStringParam("ZoneName", FZoneName);
        Params.CreateStringParam("ObjectClass", FObjectClass);
        Params.CreateIntegerParam("Status", FStatus);
        // GetMetadata is virtual, so a picture event writes its JPEG and rectangle here while a
        // plain event writes empty bytes.
        Params.CreateBytesParam("Metadata", GetMetadata());
        return true;
    });
}

bool TAnalyticsEvent::LoadParams(TCommParams& Params)
{
    return Guarded([&] {
        FID = Params.ReadIntegerParam("ID");
        FStartTime = Params.ReadDateTimeParam("StartTime");
        FEndTime = Params.ReadDateTimeParam("EndTime");
        FZoneName = Params.ReadStringParam("ZoneName", true);
        FObjectClass = Params.ReadStringParam("ObjectClass", true);
        // Only the low 8 bits of the saved Integer are kept.
        FStatus = ReadLowBits<uint8_t>(Params, "Status");
        // SetMetadata returns nothing, so metadata contents never change this load's answer.
        SetMetadata(Params.ReadBytesParam("Metadata", true));
        return true;
    });
}

std::unique_ptr<TAnalyticsEvent> TAnalyticsEvent::CreateCopy() const
{
    auto copy = std::make_unique<TAnalyticsEvent>();
    // The base copy is a plain TAnalyticsEvent; TAnalyticsEventOf overrides CreateCopy to keep the
    // kind.
    copy->Assign(*this, true);
    return copy;
}

void TAnalyticsEvent::Assign(const TAnalyticsEvent& Source, bool AssignMetadata)
{
    FID = Source.FID;
    FStartTime = Source.FStartTime;
    FEndTime = Source.FEndTime;
    FZoneName = Source.FZoneName;
    FObjectClass = Source.FObjectClass;
    FStatus = Source.FStatus;
    // Metadata passes through the source's GetMetadata and this object's SetMetadata, so a plain
    // target ignores a picture source's part; with false, this object keeps its own.
    if (AssignMetadata) SetMetadata(Source.GetMetadata());
}

TBytes TAnalyticsPictureEvent::GetMetadata() const
{
    try {
        TCommParams params;
        params.CreateBytesParam("JPEGData", FJPEGData);
        params.CreateBytesParam("Rect", RectBytes(FRect));
        return params.Serialize();
    } catch (...) {
        // A failure while building the container is reported to TWholeSave, and the metadata
        // becomes empty bytes.
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

void TAnalyticsPictureEvent::SetMetadata(const TBytes& Data)
{
    Guarded([&] {
        TCommParams params;
        // Whatever Deserialize answers, both reads below still run; a throw from either is caught
        // by Guarded, and a field already assigned keeps its value.
        params.Deserialize(Data);
        FJPEGData = params.ReadBytesParam("JPEGData", true);
        RectFromBytes(FRect, params.ReadBytesParam("Rect", true));
        return true;
    });
}

namespace {

using TMakeEvent = std::unique_ptr<TAnalyticsEvent> (*)();

// One function per kind lets the table below be a constexpr array of plain function pointers.
template <class E>
std::unique_ptr<TAnalyticsEvent> MakeEvent()
{
    return std::make_unique<E>();
}

// By kind number, from 1.
constexpr TMakeEvent kEventKinds[] = {
    MakeEvent<TAnalyticsEventPresence>,          MakeEvent<TAnalyticsEventEnter>,
    MakeEvent<TAnalyticsEventExit>,              MakeEvent<TAnalyticsEventAppear>,
    MakeEvent<TAnalyticsEventDisappear>,         MakeEvent<TAnalyticsEventStopped>,
    MakeEvent<TAnalyticsEventLoitering>,         MakeEvent<TAnalyticsEventDirectionFilter>,
    MakeEvent<TAnalyticsEventSpeedFilter>,       MakeEvent<TAnalyticsEventCameraTampering>,
    MakeEvent<TAnalyticsEventAbandonedObject>,   MakeEvent<TAnalyticsEventRemovedObject>,
    MakeEvent<TAnalyticsEventFaceDetection>,     MakeEvent<TAnalyticsEventTailgating>,
    MakeEvent<TAnalyticsEventCountingLineA>,     MakeEvent<TAnalyticsEventCountingLineB>,
    MakeEvent<TAnalyticsEventSmoke>,             MakeEvent<TAnalyticsEventFire>,
    MakeEvent<TAnalyticsEventObjectConditionChange>, MakeEvent<TAnalyticsEventFollowingRoute>,
    MakeEvent<TAnalyticsEventSimilarity>,        MakeEvent<TAnalyticsEventOccupancy>,
    MakeEvent<TAnalyticsEventVideoSynopsis>,     MakeEvent<TAnalyticsEventDetection>,
    MakeEvent<TAnalyticsEventNonDetection>,      MakeEvent<TAnalyticsEventSoundClassification>,
    MakeEvent<TAnalyticsEventQueue>,             MakeEvent<TAnalyticsEventWrongDirection>,
    MakeEvent<TAnalyticsEventIllegalParking>,    MakeEvent<TAnalyticsEventTurnRound>,
    MakeEvent<TAnalyticsEventVehicleExist>,      MakeEvent<TAnalyticsEventCrossLane>,
    MakeEvent<TAnalyticsEventLaneChange>,        MakeEvent<TAnalyticsEventLogicalRule>,
    MakeEvent<TAnalyticsEventThermal>,           MakeEvent<TAnalyticsEventFaceRecognition>,
};
// Ties the table length to the 36 kind numbers, so adding or removing one entry without the other
// fails to compile.
static_assert(std::size(kEventKinds) == 36);

} // namespace

std::unique_ptr<TAnalyticsEvent> CreateAnalyticsEvent(int32_t EventType)
{
    // Only the low 7 bits name the kind: 0x8D gives 13, found at index 12 as
    // TAnalyticsEventFaceDetection; 0 and 37 to 127 return null.
    const int32_t kind = EventType & 0x7F;
    if (kind < 1 || kind > static_cast<int32_t>(std::size(kEventKinds))) return nullptr;
    return kEventKinds[kind - 1]();
}

} // namespace fc
