/*
 * Exercises the analytics record types: object, counter and zone lists, object properties, events,
 * and the server records serialized by field table. Most checks pass a serialized form through
 * FormThroughFrame, which encodes it in an administration command frame and decodes it back. They
 * then compare key layouts with Layout, or reread the form with Deserialize and compare bytes. The
 * event and property factories are checked on how they mask the kind number, and the readers on
 * which keys are required and what a failure leaves. The enumerations are checked on their numeric
 * values next to the plate recognition ones.
 */
#include "UAnalyticsTypes.h"
#include "ULPRTypes.h" // both families' enumerations in one place: no clash

#include "CommParamsTestSupport.h"
#include "UCommCommandLibrary.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

using namespace fc;
using namespace fc::UAnalyticsTypes;
using fc::test::InnerBytes;
using fc::test::Layout;

namespace {

// A form carried in an administration frame, as a peer receives it.
TBytes FormThroughFrame(const TBytes& Form)
{
    // The form is parsed into a container first, since the frame encoder takes parameters rather
    // than bytes. A form that does not parse fails the test here.
    TCommParams sent;
    EXPECT_TRUE(sent.Deserialize(Form));
    TBytes frame;
    EncodeCommandFrame("TAnalyticsForm", &sent, frame);
    String name;
    TCommParams received;
    // The decoder returns the number of bytes it consumed, which must be the whole frame.
    EXPECT_EQ(DecodeCommandFrame(frame.data(), frame.size(), name, &received), static_cast<int64_t>(frame.size()));
    // Re-serializing what arrived lets callers compare it with the form that was sent.
    return received.Serialize();
}

// Returns a raw pointer that the caller hands on to a property list.
TAnalyticsObjectPropertyPersonFeatures* Features(std::initializer_list<TAnalyticsObjectPropertyPersonFeatureType> Set)
{
    auto* p = new TAnalyticsObjectPropertyPersonFeatures("smiling");
    for (auto f : Set) p->FFeatures.Include(f);
    return p;
}

// One object with a property of every kind.
std::unique_ptr<TAnalyticsObject> FullObject(int32_t ID)
{
    // The values differ from the defaults, and some numbers differ from their text (height 1.75
    // against "1.8", age 34 against "30s"), so the numeric fields and Value are checked as
    // separate keys.
    auto o = std::make_unique<TAnalyticsObject>();
    o->FID = ID;
    o->FPosition = {1, 2, 30, 40};
    o->FCustomColor = 0x00FF00;
    o->FAlarmed = true;
    o->FTrail = {{1, 1}, {2, 3}, {5, 8}};
    auto* speed = new TAnalyticsObjectPropertySpeed("12 km/h");
    speed->FSpeed = 12;
    speed->FUnitSystem = asImperial;
    auto* area = new TAnalyticsObjectPropertyArea("2.5");
    area->FArea = 2.5f;
    auto* height = new TAnalyticsObjectPropertyHeight("1.8");
    height->FHeight = 1.75f;
    height->FUnitSystem = asImperial;
    auto* age = new TAnalyticsObjectPropertyAge("30s");
    age->FAge = 34;
    // The properties are added in the order speed, area, height, classification, age, person
    // features, which is the REC0 to REC5 order the layout test expects.
    for (TAnalyticsObjectProperty* p : std::initializer_list<TAnalyticsObjectProperty*>{
             speed, area, height, new TAnalyticsObjectPropertyClassification(7, "Person"), age,
             Features({apfHappy, apfGenderMale, apfOccluded})})
        o->FProperties.Add(p);
    return o;
}

std::vector<int32_t> IDs(const TAnalyticsObjectsList& List)
{
    std::vector<int32_t> ids;
    // A null entry is reported as -1, so lists left with empty entries by a failed read can still
    // be compared.
    for (const TAnalyticsObject* o : List) ids.push_back(o ? o->FID : -1);
    return ids;
}

} // namespace

TEST(AnalyticsTypes, LayoutsThroughARealFrame)
{
    TAnalyticsObjectsList objects;
    objects.FWidth = 640;
    objects.FHeight = 480;
    objects.Add(FullObject(1).release());
    // The inner forms are dug out by key: REC0's Data is the object, and its Properties blob is
    // the property list.
    const TBytes objectsForm = FormThroughFrame(objects.Serialize());
    const TBytes objectForm = InnerBytes(InnerBytes(objectsForm, "REC0"), "Data");
    const TBytes propertiesForm = InnerBytes(objectForm, "Properties");

    // Default-constructed records are enough here, since only keys and their types are compared,
    // not values.
    TAnalyticsCounter counter;
    TAnalyticsZone zone;
    TAnalyticsEventFaceDetection face;
    TAnalyticsServerConfigTCPSsl ssl;
    TAnalyticsServerHealth health;
    TAnalyticsServerStatus status;
    TAnalyticsServerConfig config;
    // Each row's layout is computed while the table is built, so a failing InnerBytes lookup shows
    // up before the loop runs.
    const struct {
        const char* Name;
        String Layout;
        const char* Expected;
    } rows[] = {
        {"objects list: Width and Height before CO", Layout(objectsForm), "Width:Integer Height:Integer CO:Integer REC0:Bytes"},
        {"object, counter, zone item", Layout(InnerBytes(objectsForm, "REC0")), "Data:Bytes"},
        {"object", Layout(objectForm),
         "ID:Integer Position:Bytes CustomColor:Integer Alarmed:Boolean Trail:Bytes Properties:Bytes"},
        {"properties list", Layout(propertiesForm),
         "CO:Integer REC0:Bytes REC1:Bytes REC2:Bytes REC3:Bytes REC4:Bytes REC5:Bytes"},
        {"property item", Layout(InnerBytes(propertiesForm, "REC0")), "PropertyType:Integer Data:Bytes"},
        {"speed", Layout(InnerBytes(InnerBytes(propertiesForm, "REC0"), "Data")),
         "Speed:Integer UnitSystem:Integer Value:String"},
        {"area", Layout(InnerBytes(InnerBytes(propertiesForm, "REC1"), "Data")),
         "Area:Single UnitSystem:Integer Value:String"},
        {"height", Layout(InnerBytes(InnerBytes(propertiesForm, "REC2"), "Data")),
         "Height:Single UnitSystem:Integer Value:String"},
        {"classification", Layout(InnerBytes(InnerBytes(propertiesForm, "REC3"), "Data")),
         "ObjClassID:Integer ObjClassName:String Value:String"},
        {"age", Layout(InnerBytes(InnerBytes(propertiesForm, "REC4"), "Data")), "Age:Integer Value:String"},
        {"person features", Layout(InnerBytes(InnerBytes(propertiesForm, "REC5"), "Data")),
         "Features:String Value:String"},
        {"counter", Layout(FormThroughFrame(counter.Serialize())),
         "ID:Integer Name:String Value:Integer Position:Bytes Color:Integer"},
        {"zone", Layout(FormThroughFrame(zone.Serialize())),
         "ID:Integer Name:String Color:Integer ZoneStyle:Integer Position:Bytes"},
        {"event", Layout(FormThroughFrame(face.Serialize())),
         "ID:Integer StartTime:DateTime EndTime:DateTime ZoneName:String ObjectClass:String Status:Integer "
         "Metadata:Bytes"},
        {"picture metadata", Layout(face.GetMetadata()), "JPEGData:Bytes Rect:Bytes"},
        {"health by field table", Layout(TRecordSerialization<TAnalyticsServerHealth>::Serialize(health)),
         "GlobalCPUUsage:Integer GlobalMemory:Integer AverageGlobalCPUUsage:Double"},
        {"status by field table", Layout(TRecordSerialization<TAnalyticsServerStatus>::Serialize(status)),
         "Address:String LostFrames:Integer IgnoredFrames:Integer ProcessedFrames:Integer ErrorFrames:Integer"},
        {"config: sections as blobs", Layout(TRecordSerialization<TAnalyticsServerConfig>::Serialize(config)),
         "General:Bytes TCP:Bytes"},
        {"TLS settings: Boolean and versions by name",
         Layout(TRecordSerialization<TAnalyticsServerConfigTCPSsl>::Serialize(ssl)),
         "UseSSL:String Port:Integer CipherList:String CryptoGroups:String MinVersion:String MaxVersion:String"},
    };
    // Each row is compared on its own, with the row's name attached to any mismatch.
    for (const auto& row : rows) EXPECT_EQ(row.Layout, row.Expected) << row.Name;
}

TEST(AnalyticsTypes, NonDefaultValuesRoundTrip)
{
    TAnalyticsObjectsList objects;
    objects.FWidth = 640;
    objects.FHeight = 480;
    // Two objects with IDs 9 and then 4. The list is not sorted, so index 0 stays object 9.
    objects.Add(FullObject(9).release());
    objects.Add(FullObject(4).release());
    const TBytes form = FormThroughFrame(objects.Serialize());
    TAnalyticsObjectsList back;
    ASSERT_TRUE(back.Deserialize(form));
    // Equal bytes after save, frame, load and save cover every field of both objects, including
    // the list's 640 by 480 size.
    EXPECT_EQ(back.Serialize(), objects.Serialize()) << "save, frame, load, save: the same bytes";
    EXPECT_EQ(back.FWidth, 640);
    const TAnalyticsObject& o = *back[0];
    EXPECT_EQ(o.FID, 9);
    EXPECT_EQ(o.FPosition, (TRect{1, 2, 30, 40}));
    EXPECT_EQ(o.FTrail, (TPointArray{{1, 1}, {2, 3}, {5, 8}}));
    ASSERT_EQ(o.FProperties.Count(), 6);
    auto* speed = dynamic_cast<TAnalyticsObjectPropertySpeed*>(o.FProperties[0]);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->FSpeed, 12);
    EXPECT_EQ(speed->FUnitSystem, asImperial);
    EXPECT_EQ(speed->FValue, "12 km/h");
    auto* features = dynamic_cast<TAnalyticsObjectPropertyPersonFeatures*>(o.FProperties[5]);
    ASSERT_NE(features, nullptr);
    // The features come out in a fixed order, not in the order they were included (happy, male,
    // occluded).
    EXPECT_EQ(PersonFeaturesText(features->FFeatures), "GENDER_MALE,HAPPY,OCCLUDED");

    TAnalyticsCounterList counters;
    counters.FWidth = 320;
    counters.FHeight = 240;
    auto* counter = new TAnalyticsCounter();
    counter->FID = 3;
    counter->FName = "Door";
    counter->FValue = 17;
    counter->FPosition = {5, 6, 7, 8};
    counter->FColor = 255;
    counters.Add(counter);
    TAnalyticsCounterList countersBack;
    ASSERT_TRUE(countersBack.Deserialize(FormThroughFrame(counters.Serialize())));
    // Byte equality covers every counter field and the 320 by 240 list size.
    EXPECT_EQ(countersBack.Serialize(), counters.Serialize());

    TAnalyticsZoneList zones;
    auto* zone = new TAnalyticsZone();
    zone->FID = 2;
    zone->FName = "Gate";
    zone->FColor = 10;
    zone->FZoneStyle = azsPolygon;
    zone->FPoints = {{0, 0}, {10, 0}, {10, 10}};
    zones.Add(zone);
    TAnalyticsZoneList zonesBack;
    ASSERT_TRUE(zonesBack.Deserialize(FormThroughFrame(zones.Serialize())));
    EXPECT_EQ(zonesBack.Serialize(), zones.Serialize());
    // The zone style survives the round trip as polygon rather than falling back to a default.
    EXPECT_EQ(zonesBack[0]->FZoneStyle, azsPolygon);
}

TEST(AnalyticsTypes, EventFactoryPicksByTheLowSevenBits)
{
    const struct {
        int32_t Number;
        int32_t Kind; // 0: none
    } cases[] = {{1, 1}, {129, 1}, {36, 36}, {10, 10}, {14, 14}, {0, 0}, {37, 0}, {127, 0}, {128, 0}, {-1, 0}};
    for (const auto& c : cases) {
        auto e = CreateAnalyticsEvent(c.Number);
        // A null result counts as kind 0.
        EXPECT_EQ(e ? e->EventType() : 0, c.Kind) << c.Number;
    }
    EXPECT_NE(dynamic_cast<TAnalyticsEventPresence*>(CreateAnalyticsEvent(129).get()), nullptr);
    EXPECT_NE(dynamic_cast<TAnalyticsEventCameraTampering*>(CreateAnalyticsEvent(10).get()), nullptr);
    EXPECT_NE(dynamic_cast<TAnalyticsEventTailgating*>(CreateAnalyticsEvent(14).get()), nullptr);
    EXPECT_NE(dynamic_cast<TAnalyticsEventFaceRecognition*>(CreateAnalyticsEvent(36).get()), nullptr);

    std::vector<int32_t> pictureKinds;
    // Every kind from 1 to 36 exists, reports its own number and starts with FID 0.
    for (int32_t n = 1; n <= 36; ++n) {
        auto e = CreateAnalyticsEvent(n);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->EventType(), n);
        EXPECT_EQ(e->FID, 0);
        if (dynamic_cast<TAnalyticsPictureEvent*>(e.get())) pictureKinds.push_back(n);
    }
    // Only these four kinds are picture events, which is why the presence event in the reader test
    // ignores metadata.
    EXPECT_EQ(pictureKinds, (std::vector<int32_t>{11, 12, 13, 36}));
    // Checked at compile time, so a renumbered kind stops the build.
    static_assert(TAnalyticsEventCameraTampering::kEventType == 10 && TAnalyticsEventTailgating::kEventType == 14);
}

TEST(AnalyticsTypes, PropertyFactoryPicksByTheLowEightBits)
{
    const struct {
        int32_t Number;
        int32_t Kind; // -1: none
    } cases[] = {{0, aopSpeed}, {1, aopArea}, {2, aopHeight}, {3, aopClassification}, {4, aopAge},
                 {5, aopPersonFeatures}, {256, aopSpeed}, {6, -1}, {262, -1}, {255, -1}};
    for (const auto& c : cases) {
        auto p = TAnalyticsObjectPropertyFactory::CreateProperty(c.Number);
        EXPECT_EQ(p ? static_cast<int32_t>(p->PropertyType()) : -1, c.Kind) << c.Number;
    }
}

TEST(AnalyticsTypes, PersonFeaturesText)
{
    // An empty set gives empty text, with no separators.
    EXPECT_EQ(PersonFeaturesText({}), "");
    TAnalyticsObjectPropertyPersonFeatureTypes set;
    set.Include(apfHappy);
    set.Include(apfGenderMale);
    EXPECT_EQ(PersonFeaturesText(set), "GENDER_MALE,HAPPY");

    TCommParams p;
    p.CreateStringParam("Features", "happy,  GENDER_MALE ,WINKING");
    p.CreateStringParam("Value", "v");
    TAnalyticsObjectPropertyPersonFeatures read;
    // Fear is set beforehand so the check shows that loading replaces the set.
    read.FFeatures.Include(apfFear);
    EXPECT_TRUE(read.LoadParams(p));
    EXPECT_EQ(read.FFeatures, set) << "case ignored, pieces trimmed, unknown pieces skipped, the old set cleared";
    EXPECT_EQ(read.FValue, "v");
}

// Numbers are strict; a unit system, a zone style and an event status are held as the low 8 bits of their
// Integer, named or not, and written back as held.
TEST(AnalyticsTypes, PropertyZoneAndEventReadersAreStrictAndKeepTheLowByte)
{
    const struct {
        const char* What;
        std::optional<int32_t> Speed;
        int32_t Sent;
        bool Ok;
        int Held;
    } speeds[] = {
        {"metric", 5, 1, true, 1},
        {"only the low 8 bits count", 5, 257, true, 1},
        {"a unit system the enumeration lacks", 5, 2, true, 2},
        {"a negative unit system", 5, -1, true, 255},
        {"Speed is strict", std::nullopt, 0, false, 0},
    };
    for (const auto& c : speeds) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        // Leaving Speed out makes the load fail, and that row skips the checks after it.
        if (c.Speed) p.CreateIntegerParam("Speed", *c.Speed);
        p.CreateIntegerParam("UnitSystem", c.Sent);
        p.CreateStringParam("Value", "12 km/h");
        TAnalyticsObjectPropertySpeed s;
        ASSERT_EQ(s.LoadParams(p), c.Ok);
        if (!c.Ok) continue;
        EXPECT_EQ(static_cast<int>(s.FUnitSystem), c.Held);
        EXPECT_EQ(s.FValue, "12 km/h");
        TCommParams saved;
        s.SaveParams(saved);
        // Saving writes the held byte, not the number sent, so 257 goes out as 1.
        EXPECT_EQ(saved.ReadIntegerParam("UnitSystem"), c.Held);
    }

    TPointArray outline{{1, 2}, {3, 4}};
    TBytes position;
    SerializePointArray(outline, position);
    // Each sent value is checked on a zone and on an event alike: 258 becomes 2, -1 becomes 255,
    // and 2 and 3 are kept as they are.
    for (const auto& [sent, held] : {std::pair{2, 2}, std::pair{3, 3}, std::pair{258, 2}, std::pair{-1, 255}}) {
        SCOPED_TRACE(sent);
        TCommParams p;
        p.CreateIntegerParam("ID", 1);
        p.CreateIntegerParam("Color", 5);
        p.CreateIntegerParam("ZoneStyle", sent);
        p.CreateBytesParam("Position", position);
        TAnalyticsZone zone;
        ASSERT_TRUE(zone.LoadParams(p));
        EXPECT_EQ(static_cast<int>(zone.FZoneStyle), held);
        // The outline is read back from Position as a point array, unaffected by the style byte.
        EXPECT_EQ(zone.FPoints, outline);
        TCommParams saved;
        zone.SaveParams(saved);
        EXPECT_EQ(saved.ReadIntegerParam("ZoneStyle"), held);

        TCommParams e;
        e.CreateIntegerParam("ID", 1);
        e.CreateDateTimeParam("StartTime", 1);
        e.CreateDateTimeParam("EndTime", 2);
        e.CreateIntegerParam("Status", sent);
        TAnalyticsEvent event;
        ASSERT_TRUE(event.LoadParams(e));
        EXPECT_EQ(event.FStatus, held);
    }

    TCommParams classification;
    classification.CreateIntegerParam("ObjClassID", 4);
    TAnalyticsObjectPropertyClassification c;
    // Only ObjClassID is required by the classification reader.
    EXPECT_TRUE(c.LoadParams(classification)) << "the name and the value default to empty";
    EXPECT_EQ(c.FObjClassID, 4);
    // The constructor's name argument also fills Value.
    const TAnalyticsObjectPropertyClassification made(7, "Car");
    EXPECT_EQ(made.FValue, "Car");
}

TEST(AnalyticsTypes, ObjectReaderAndItsLegacyKeys)
{
    // Position is a serialized rectangle built by the field-table serializer.
    const TBytes position = TRecordSerialization<TRect>::Serialize(TRect{1, 2, 3, 4});
    TAnalyticsObjectPropertyList listed;
    listed.Add(new TAnalyticsObjectPropertyAge("listed"));

    // Values lists the properties' Value texts in order. The legacy keys each add one property
    // after any that come from Properties.
    struct TCase {
        const char* Name;
        bool WithPosition;
        bool WithProperties;
        bool Ok;
        std::vector<String> Values; // the properties' value texts, in order
    } cases[] = {
        {"legacy keys only", true, false, true, {"10 km/h", "3 m2", "2 m", "Person"}},
        {"listed, then legacy", true, true, true, {"listed", "10 km/h", "3 m2", "2 m", "Person"}},
        {"no Position: false, Properties unread, legacy still read", false, true, false,
         {"10 km/h", "3 m2", "2 m", "Person"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommParams p;
        p.CreateIntegerParam("ID", 5);
        if (c.WithPosition) p.CreateBytesParam("Position", position);
        if (c.WithProperties) p.CreateBytesParam("Properties", listed.Serialize());
        // The legacy speed, area and height keys carry only text, which becomes Value. The speed
        // number stays 0 and metric, as checked below.
        p.CreateStringParam("CalibratedSpeed", "10 km/h");
        p.CreateStringParam("CalibratedArea", "3 m2");
        p.CreateStringParam("CalibratedHeight", "2 m");
        p.CreateIntegerParam("ClassificationStatus", 7);
        p.CreateStringParam("ClassificationName", "Person");
        TAnalyticsObject o;
        EXPECT_EQ(o.LoadParams(p), c.Ok);
        // CustomColor is absent from the form and comes out as -1 in every case.
        EXPECT_EQ(o.FCustomColor, -1);
        std::vector<String> values;
        for (const TAnalyticsObjectProperty* prop : o.FProperties) values.push_back(prop->FValue);
        EXPECT_EQ(values, c.Values);
        // The bool converts to 1 only when the Properties blob was both present and read. Speed is
        // then at index 1, after the listed age property, and otherwise at 0.
        const auto* speed = dynamic_cast<const TAnalyticsObjectPropertySpeed*>(o.FProperties[c.WithProperties && c.Ok]);
        ASSERT_NE(speed, nullptr);
        EXPECT_EQ(speed->FSpeed, 0);
        EXPECT_EQ(speed->FUnitSystem, asMetric);
        // The classification is always the last property, built from ClassificationStatus 7 and
        // ClassificationName.
        const auto* cls = dynamic_cast<const TAnalyticsObjectPropertyClassification*>(o.FProperties[values.size() - 1]);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->FObjClassID, 7);
        EXPECT_EQ(cls->FObjClassName, "Person");
    }

    TCommParams onlyName;
    onlyName.CreateIntegerParam("ID", 1);
    onlyName.CreateBytesParam("Position", position);
    onlyName.CreateStringParam("ClassificationName", "Person");
    TAnalyticsObject o;
    EXPECT_TRUE(o.LoadParams(onlyName));
    // ClassificationName without ClassificationStatus adds nothing.
    EXPECT_EQ(o.FProperties.Count(), 0) << "a classification needs both keys";
}

TEST(AnalyticsTypes, EventReader)
{
    TAnalyticsEventFaceDetection face;
    face.FID = 8;
    face.FStartTime = 46000.25;
    face.FEndTime = 46000.5;
    face.FZoneName = "Hall";
    face.FObjectClass = "Face";
    face.FStatus = 3;
    face.FJPEGData = {0xFF, 0xD8, 1, 2, 3}; // opaque: never decoded
    face.FRect = {4, 5, 6, 7};
    TAnalyticsEventFaceDetection faceBack;
    ASSERT_TRUE(faceBack.Deserialize(FormThroughFrame(face.Serialize())));
    EXPECT_EQ(faceBack.FJPEGData, face.FJPEGData);
    EXPECT_EQ(faceBack.FRect, face.FRect);
    EXPECT_EQ(faceBack.FZoneName, "Hall");
    // CreateCopy returns a base pointer to an object of the same dynamic class with identical
    // bytes.
    auto copy = face.CreateCopy();
    ASSERT_NE(dynamic_cast<TAnalyticsEventFaceDetection*>(copy.get()), nullptr);
    EXPECT_EQ(copy->Serialize(), face.Serialize());

    TAnalyticsEventPresence presence;
    // A kind without a picture writes an empty Metadata blob.
    EXPECT_TRUE(InnerBytes(presence.Serialize(), "Metadata").empty());
    TCommParams withMetadata;
    ASSERT_TRUE(withMetadata.Deserialize(face.Serialize()));
    EXPECT_TRUE(presence.LoadParams(withMetadata)) << "a kind without a picture ignores the metadata";
    // Loading the face-detection form into a presence event gives the same bytes as Assign(face,
    // false) on a fresh presence event.
    EXPECT_EQ(presence.Serialize(), [&] {
        TAnalyticsEventPresence p;
        p.Assign(face, false);
        return p.Serialize();
    }());

    // Status 300 keeps its low byte: 300 - 256 = 44. ZoneName starts as "old" to show what a
    // missing key leaves.
    auto event = [](bool Status, bool Zone, int32_t StatusValue = 300) {
        TCommParams p;
        p.CreateIntegerParam("ID", 1);
        p.CreateDateTimeParam("StartTime", 1);
        p.CreateDateTimeParam("EndTime", 2);
        if (Zone) p.CreateStringParam("ZoneName", "Z");
        if (Status) p.CreateIntegerParam("Status", StatusValue);
        TAnalyticsEvent e;
        e.FZoneName = "old";
        const bool ok = e.LoadParams(p);
        return std::make_tuple(ok, e.FZoneName, static_cast<int>(e.FStatus));
    };
    EXPECT_EQ(event(true, true), std::make_tuple(true, String("Z"), 44)) << "Status keeps its low 8 bits";
    EXPECT_EQ(std::get<0>(event(false, true)), false) << "Status is strict";
    EXPECT_EQ(event(true, false), std::make_tuple(true, String(""), 44)) << "no ZoneName: empty";
}

TEST(AnalyticsTypes, ListsNeedTheirSizeAndSortObjectsByIdentifier)
{
    // The form has Height, CO and REC0 but no Width.
    TCommParams noWidth;
    noWidth.CreateIntegerParam("Height", 5);
    noWidth.CreateIntegerParam("CO", 1);
    noWidth.CreateBytesParam("REC0", {});
    TAnalyticsCounterList counters;
    // The load fails before any item is added.
    EXPECT_FALSE(counters.LoadParams(noWidth));
    EXPECT_EQ(counters.Count(), 0);
    TAnalyticsZoneList zones;
    EXPECT_FALSE(zones.LoadParams(noWidth));

    TAnalyticsObjectsList objects;
    for (int32_t id : {5, 1, 3}) objects.Add(FullObject(id).release());
    // SetSorted(true) reorders the existing items by FID, and a later Add inserts in order: 2
    // lands between 1 and 3.
    objects.SetSorted(true);
    EXPECT_EQ(IDs(objects), (std::vector<int32_t>{1, 3, 5}));
    objects.Add(FullObject(2).release());
    EXPECT_EQ(IDs(objects), (std::vector<int32_t>{1, 2, 3, 5}));
}

// Run under AddressSanitizer: an entry a failed read leaves is held, saved and freed without a double free.
TEST(AnalyticsTypes, AFailedItemLeavesEmptyEntriesThatAreSafeToSaveAndFree)
{
    // Builds one property item from a kind number and an age property's data, whatever the kind
    // says.
    auto propertyItem = [](int32_t Type) {
        TCommParams item;
        item.CreateIntegerParam("PropertyType", Type);
        item.CreateBytesParam("Data", TAnalyticsObjectPropertyAge("a").Serialize());
        return item.Serialize();
    };
    TCommParams p;
    p.CreateIntegerParam("CO", 4);
    p.CreateBytesParam("REC0", propertyItem(aopAge));
    // Kind 6 has no class, so this entry is added empty and reading stops. REC2 and REC3 are never
    // looked at.
    p.CreateBytesParam("REC1", propertyItem(6)); // no such kind
    p.CreateBytesParam("REC2", propertyItem(aopAge));
    p.CreateBytesParam("REC3", {0x07});
    {
        TAnalyticsObjectPropertyList list;
        EXPECT_FALSE(list.LoadParams(p));
        ASSERT_EQ(list.Count(), 2) << "nothing is read or added after the failure";
        EXPECT_NE(list[0], nullptr);
        EXPECT_EQ(list[1], nullptr);
        TAnalyticsObjectPropertyList again;
        EXPECT_FALSE(again.Deserialize(list.Serialize())) << "an empty entry saves as no bytes";
        ASSERT_EQ(again.Count(), 2);
        EXPECT_NE(again[0], nullptr);
        EXPECT_EQ(again[1], nullptr);
        // Deleting the null entry and then clearing the rest must free each property exactly once.
        list.Delete(1);
        list.Clear();
    }

    TAnalyticsObjectsList objects;
    objects.FWidth = 1;
    objects.FHeight = 1;
    objects.Add(FullObject(1).release());
    objects.Add(FullObject(2).release());
    objects.Add(FullObject(3).release());
    TCommParams form;
    ASSERT_TRUE(form.Deserialize(objects.Serialize()));
    TCommParams damaged;
    // Copies the form key by key, keeping Width, Height, CO and the other records. Only REC1 is
    // replaced with three arbitrary bytes.
    for (int i = 0; i < form.Count(); ++i) {
        const String& name = form.Param(i).Name();
        if (name == "REC1")
            damaged.CreateBytesParam(name, {1, 2, 3});
        else if (form.Param(i).GetParamType() == ptInteger)
            damaged.CreateIntegerParam(name, form.ReadIntegerParam(name));
        else
            damaged.CreateBytesParam(name, form.ReadBytesParam(name));
    }
    TAnalyticsObjectsList back;
    EXPECT_FALSE(back.LoadParams(damaged));
    // REC0 loads as object 1, REC1 leaves an empty entry, and REC2 is never read.
    EXPECT_EQ(IDs(back), (std::vector<int32_t>{1, -1}));
    back.SetSorted(true);
    // Sorting places the null entry first.
    EXPECT_EQ(IDs(back), (std::vector<int32_t>{-1, 1}));
    // A list holding a null entry still saves to bytes.
    EXPECT_FALSE(back.Serialize().empty());

    // An item whose own load fails still joins the list with what it read.
    TCommParams oneBad;
    oneBad.CreateIntegerParam("Width", 1);
    oneBad.CreateIntegerParam("Height", 1);
    oneBad.CreateIntegerParam("CO", 1);
    TCommParams item;
    item.CreateBytesParam("Data", {});
    oneBad.CreateBytesParam("REC0", item.Serialize());
    TAnalyticsCounterList counters;
    // The list's result stays true even though the counter's own read of the empty Data failed.
    EXPECT_TRUE(counters.LoadParams(oneBad));
    ASSERT_EQ(counters.Count(), 1);
    EXPECT_NE(counters[0], nullptr);
}

TEST(AnalyticsTypes, EnumerationsKeepTheirWireValuesBesideThePlateRecognitionOnes)
{
    const struct {
        int64_t Value;
        int64_t Expected;
    } values[] = {
        {seOK, 0}, {seAlreadyInitialized, 2}, {seErrorDecoding, 4}, {seError, 6},
        {ULPRTypes::lsOK, 0}, {ULPRTypes::lsErrorDecoding, 4}, {ULPRTypes::lsError, 6},
        {atVCA, 2}, {apEdgeServer, 3}, {aaConditionalByPreset, 2}, {aalControl, 2},
        {apfOccluded, 15}, {aopPersonFeatures, 5}, {azsPolygon, 2},
        {ULPRTypes::lprOpenALPR, 4}, {ULPRTypes::lpEdgeServer, 3}, {ULPRTypes::lptrExternal, 2},
        {ULPRTypes::lpesStop, 2}, {ULPRTypes::ccHigh, 3}, {ULPRTypes::lalControl, 2},
    };
    // Values are compared as int64_t so that enumerators from both families convert to one common
    // type.
    for (const auto& v : values) EXPECT_EQ(v.Value, v.Expected);
    EXPECT_EQ(EnumToString(TAnalyticsSessionError(3)), "") << "3 is reserved";
    // The plate recognition session error also leaves 3 unnamed, and EnumToString gives empty text
    // for it.
    EXPECT_EQ(EnumToString(TLPRSessionError(3)), "");
    EXPECT_EQ(EnumToString(ULPRTypes::lsLibraryError), "lsLibraryError");
}
