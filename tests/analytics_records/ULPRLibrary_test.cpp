/*
 * Tests that the LPR record types write the expected keys, kinds and order, read back to the same
 * bytes, and follow the stated rules on missing, damaged or unexpected keys. The unnamed-namespace
 * builders make one sample of each record with values moved off their defaults. Several tests
 * share these samples, so a changed sample value changes what they expect: the 800 resize width of
 * the engine sample is what the reader-rules cases expect to survive. InnerBytes reads a nested
 * form out of its parent's bytes by key, and Layout turns a form into "Name:Kind" pairs in written
 * order.
 */
#include "ULPRLibrary.h"

#include "CommParamsTestSupport.h"
#include "ULPRLibraryCarmen.h"
#include "ULPRLibraryNeuralLabs.h"
#include "ULPRLibraryOpenALPR.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

using namespace fc;
using namespace fc::ULPRTypes;
using fc::test::InnerBytes;
using fc::test::ContainerForm;
using fc::test::Layout;

namespace {

// Event actions with defaults, two receivers and one send-message action. The action's data is the
// serialized message record, so it travels as bytes inside the action. The failure, restored and
// event samples all use it, so their nested EventActions forms are never empty.
TEventActions SampleActions()
{
    TEventActions a;
    // Defaults come first so that every field not set below holds its default value when written.
    a.SetDefaults();
    a.Receivers = {"ops", "ana"};
    a.SetActions({{eaSendMessage, TEventActionSendMessageData{"plate seen"}.Serialize(), {}}});
    return a;
}

// A configuration with each field set, so that the layout test sees every key. ProcessingType
// lpEdge and engine lprNeuralLabs are later read back as their names, and Active as "True".
TLPRConfigurationData SampleConfiguration()
{
    TLPRConfigurationData d;
    d.Active = true;
    d.Name = "Gate LPR";
    d.Description = "entrance";
    d.Camera = "Gate";
    d.ProcessingType = lpEdge;
    // The engine inside the server data is written as the text "lprNeuralLabs", not as an ordinal.
    d.ServerData = {"HD", "Plant", true, lprNeuralLabs};
    // In the edge server layout the port is the one Integer; every other value, including the SSL
    // flag, travels as a String.
    d.EdgeServerData = {"box", "2.1", "10.0.0.9", 8443, true, "svc", "stored", "cam-7"};
    d.EngineData = {1, 2, 3};
    d.OperationSchedule = {4, 5};
    d.SurroundingCameras = "Yard";
    d.UserRights = "ana";
    d.UserGroupRights = "ops";
    d.MiddlewareAction = {"notify", true};
    // Failure and Restored each carry the sample actions, so the failure's EventActions form holds
    // both Actions and Receivers.
    d.Events.Communication.Failure = {true, 30, true, SampleActions()};
    d.Events.Communication.Restored = {true, true, SampleActions()};
    return d;
}

// A base engine configuration with each of its four pieces (SNS, IMG, OPT, PAT) moved off the
// defaults. The reader-rules cases start from a fresh copy and check which of these values a read
// keeps or resets.
TCustomLPRConfigurationData SampleEngine()
{
    TCustomLPRConfigurationData e;
    e.SetDefaults();
    e.Sensor.SensorType = lptrExternal;
    // One sensor event makes the EVT list non-empty; after a reload its first event's NomeEvento
    // must be "Loop".
    e.Sensor.Events.Eventos.push_back({"Loop", 2, "L1", {}});
    e.Image.Resize = {true, 800, 600};
    e.Image.Crop.Active = true;
    // Reference size 1920x1080 around the rectangle {10, 20, 300, 400}; after a reload the
    // rectangle is compared as a TRect.
    e.Image.Crop.CropRect = {1920, 1080, {10, 20, 300, 400}};
    e.Options.TULP = true;
    // RTT 90 differs from the default 60. When only IMG is re-read it is still 90, which shows
    // that OPT was left alone.
    e.Options.RLP = {true, 90};
    // Mask "LLLNLNN", minimum 6 and maximum 8 characters. The failing reads check that these
    // survive when PAT is never reached.
    e.PlateAttributes = {true, "LLLNLNN", true, true, 6, 8};
    return e;
}

// A database recognition with every key filled, since the database reader fails on several missing
// keys. DateTime is written with the DateTime kind and the coordinates as Single.
TLPRDBData SampleDB()
{
    TLPRDBData d;
    d.Code = 42;
    d.DateTime = 46000.5;
    d.LicensePlateCode = "ABC";
    d.LicensePlate = "ABC1D23";
    d.Camera = "Gate";
    d.CustomLicensePlateData = {9, 9};
    d.JPEGImage = {0xFF, 0xD8};
    d.JPEGImagePresent = true;
    d.LPRConfiguration = "Gate LPR";
    d.Country = "BR";
    d.PlateColor = 3;
    d.BackgroundColor = 4;
    // -23.5 and -46.25 are exact in binary floating point, so a Single written and read back
    // compares equal.
    d.Latitude = TLatLngValue(-23.5f);
    d.Longitude = TLatLngValue(-46.25f);
    d.Category = "fleet";
    d.PlateLists = "staff";
    d.MiddlewareData = "m";
    d.PlateOwner = "ana";
    d.PlateRemarks = "ok";
    d.Speed = 61;
    d.VehicleType = "Car";
    d.VehicleModel = "Model";
    d.Manufacturer = "Maker";
    d.VehicleColor = 5;
    d.VehicleYear = "2019";
    return d;
}

// A list whose form depends on the Serialize flag. false writes only NA, DE and CR; true adds the
// plates LP and the masks MA.
TLPRListData SampleList()
{
    TLPRListData l;
    l.SetDefaults();
    l.Name = "staff";
    l.Description = "employees";
    // The colour is later compared as the unsigned 0x0000FFu after a read of the short form.
    l.Color = 0x0000FF;
    l.LicensePlates.Items = {"ABC1D23", "XYZ9K88"};
    l.Masks.Items = {"ABC*"};
    return l;
}

// An event with each field off its default: the default logic is lelTriggerWhenFound and the
// default seconds and speed are both 1. A read that resets them therefore shows.
TLPREventData SampleEvent()
{
    TLPREventData e;
    e.SetDefaults();
    e.Name = "blocked";
    e.Description = "blocked plates";
    e.LPRConfigurations.Items = {"Gate LPR"};
    e.LPRLists.Items = {"blocked", "stolen"};
    e.EventLogic = lelTriggerWhenNotFound;
    e.DoNotTriggerRepeatedPlates = true;
    e.DoNotTriggerRepeatedPlatesSeconds = 30;
    e.TriggerOverSpeed = true;
    e.TriggerOverSpeedValue = 80;
    e.PlateExpirationLogic = exlTriggerOnlyExpiredPlates;
    e.MinimumReliability = ccHigh;
    e.MiddlewareTriggerOnlyIfFound = true;
    e.Schedule = {7, 7};
    e.EventActions = SampleActions();
    return e;
}

// A category whose advanced values {true, 3, 4} are written flat into the category's own form with
// the Advanced prefix, not as a nested piece.
TLPRPlateCategoryData Category(const String& id, const String& value)
{
    return {id, value, {true, 3, 4}};
}

// Two categories, so the group form holds CategoryCount 2 and the keys Category0 and Category1,
// counted from 0.
TLPRPlateCategoryGroupData SampleGroup()
{
    return {"fleet", "company cars", {Category("1", "vans"), Category("2", "trucks")}};
}

// One plate to import, whose first member is left empty, and one target list.
TLPRPlateImportFromFileData SampleImport()
{
    TLPRPlateImportFromFileData d;
    d.PlateData = {{}, "ABC1D23", "ana", "visitor", true, 46000.0, 46100.0};
    d.Lists.Items = {"staff"};
    return d;
}

// The layout the rectangle's field table writes: four Integers, then TopLeft and BottomRight as
// Bytes.
const char* const kRect = "Left:Integer Top:Integer Right:Integer Bottom:Integer TopLeft:Bytes BottomRight:Bytes";

} // namespace

// Every form's names, kinds and order; Booleans and enumerations of the field tables travel as names, those of
// the short-key pieces as Booleans and ordinals; the engines' own pieces follow the four.
TEST(LPRLibraryLayout, EveryRecordFromOneTable)
{
    // Each nested form below is taken out of its parent's bytes by key. A key that is renamed in a
    // record therefore breaks every row beneath it.
    const TBytes config = SampleConfiguration().Serialize();
    const TBytes events = InnerBytes(config, "Events");
    const TBytes communication = InnerBytes(events, "Communication");
    const TBytes failure = InnerBytes(communication, "Failure");
    const TBytes engine = SampleEngine().Serialize();
    const TBytes image = InnerBytes(engine, "IMG");
    const TBytes crop = InnerBytes(image, "CRP");
    const TBytes options = InnerBytes(engine, "OPT");
    // Two countries give the list form Count 2 and the pairs Item0/Name0 and Item1/Name1.
    TLPRConfigurationDataNeuralLabs neural;
    neural.SetDefaults();
    neural.CountryList = {{55, "BR"}, {1, "US"}};
    TLPRConfigurationDataOpenALPR open;
    open.SetDefaults();
    // The four pieces every engine class writes first; an engine's own keys come after them.
    const String pieces = "SNS:Bytes IMG:Bytes OPT:Bytes PAT:Bytes";

    // One row per form: a label for the trace, the bytes, and the expected "Name:Kind" sequence in
    // written order.
    const struct {
        const char* Record;
        TBytes Form;
        String Layout;
    } rows[] = {
        {"configuration", config,
         "Active:String Name:String Description:String Camera:String ProcessingType:String ServerData:Bytes "
         "EdgeServerData:Bytes EngineData:Bytes OperationSchedule:Bytes SurroundingCameras:String UserRights:String "
         "UserGroupRights:String MiddlewareAction:Bytes Events:Bytes"},
        {"server data", InnerBytes(config, "ServerData"),
         "MediaProfile:String Network:String UseSSL:String Engine:String"},
        {"edge server data", InnerBytes(config, "EdgeServerData"),
         "ServerType:String Version:String Address:String Port:Integer UseSSL:String User:String Password:String "
         "CameraID:String"},
        {"middleware action", InnerBytes(config, "MiddlewareAction"), "Name:String Active:String"},
        {"events", events, "Communication:Bytes"},
        {"communication", communication, "Failure:Bytes Restored:Bytes"},
        {"failure", failure, "Activate:String FailureTime:Integer Retrigger:String EventActions:Bytes"},
        {"restored", InnerBytes(communication, "Restored"),
         "Activate:String TriggerOnFailureOnly:String EventActions:Bytes"},
        {"event actions by their field table", InnerBytes(failure, "EventActions"), "Actions:Bytes Receivers:Bytes"},
        {"engine: four pieces", engine, pieces},
        {"sensor: ordinal", InnerBytes(engine, "SNS"), "SNT:Integer EVT:Bytes"},
        {"image", image, "RSZ:Bytes CRP:Bytes"},
        {"resize", InnerBytes(image, "RSZ"), "ACT:Boolean WID:Integer HEI:Integer"},
        {"crop", crop, "ACT:Boolean CRP:Bytes"},
        {"reference rectangle", InnerBytes(crop, "CRP"), "RWI:Integer RHE:Integer RCT:Bytes"},
        {"rectangle by its field table", InnerBytes(InnerBytes(crop, "CRP"), "RCT"), kRect},
        {"options: TULP a Boolean", options, "TULP:Boolean RLP:Bytes"},
        {"RLP", InnerBytes(options, "RLP"), "ART:Boolean RTT:Integer"},
        {"plate attributes", InnerBytes(engine, "PAT"),
         "UCM:Boolean CMK:String CMD:Boolean UCC:Boolean CCM:Integer CCX:Integer"},
        {"NeuralLabs: the list after the pieces", neural.Serialize(), pieces + " CountryList:Bytes"},
        {"country list from 0", InnerBytes(neural.Serialize(), "CountryList"),
         "Count:Integer Item0:Integer Name0:String Item1:Integer Name1:String"},
        {"OpenALPR", open.Serialize(), pieces + " OpenALPRData:Bytes"},
        {"OpenALPR data: ClassifyVehicle a String", InnerBytes(open.Serialize(), "OpenALPRData"),
         "ClassifyVehicle:String"},
        {"Carmen: the pieces only", TLPRConfigurationDataCarmen().Serialize(), pieces},
        {"database recognition", SampleDB().Serialize(),
         "Code:Integer DateTime:DateTime LicensePlateCode:String LicensePlate:String Camera:String "
         "CustomLicensePlateData:Bytes JPEGImage:Bytes JPEGImagePresent:Boolean LPRConfiguration:String "
         "Country:String PlateColor:Integer BackgroundColor:Integer Latitude:Single Longitude:Single "
         "Category:String PlateLists:String MiddlewareData:String PlateOwner:String PlateRemarks:String "
         "Speed:Integer VehicleType:String Manufacturer:String VehicleColor:Integer VehicleModel:String "
         "VehicleYear:String"},
        {"list without All", SampleList().Serialize(false), "NA:String DE:String CR:Integer"},
        {"list with All", SampleList().Serialize(true), "NA:String DE:String CR:Integer LP:Bytes MA:Bytes"},
        {"event: ordinals", SampleEvent().Serialize(),
         "Name:String Description:String LPRConfigurations:Bytes LPRLists:Bytes EventLogic:Integer "
         "DoNotTriggerRepeatedPlates:Boolean DoNotTriggerRepeatedPlatesSeconds:Integer TriggerOverSpeed:Boolean "
         "TriggerOverSpeedValue:Integer PlateExpirationLogic:Integer MinimumReliability:Integer "
         "MiddlewareTriggerOnlyIfFound:Boolean Schedule:Bytes EventActions:Bytes"},
        {"registered plate", SampleImport().PlateData.Serialize(),
         "LicensePlate:String Owner:String Remarks:String ActivateExpiration:String ExpirationStartDate:Double "
         "ExpirationEndDate:Double"},
        {"category: advanced values joined to the prefix", Category("1", "vans").Serialize(),
         "ID:String Value:String AdvancedActivatePlateCodeExtraction:Boolean AdvancedPlateCodeStartPos:Integer "
         "AdvancedPlateCodeCharCount:Integer"},
        {"category group from 0", SampleGroup().Serialize(),
         "Name:String Description:String CategoryCount:Integer Category0:Bytes Category1:Bytes"},
        {"plate import", SampleImport().Serialize(), "PlateData:Bytes Lists:Bytes"},
    };
    // SCOPED_TRACE puts the record label on any failing comparison, since all rows run in one
    // loop.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Record);
        EXPECT_EQ(Layout(r.Form), r.Layout);
    }

    // The names the field tables write.
    TCommParams p;
    // The layout shows kinds only; these reads check that field-table Booleans and enumerations
    // are written as their names.
    ASSERT_TRUE(p.Deserialize(config));
    EXPECT_EQ(p.ReadStringParam("ProcessingType"), "lpEdge");
    EXPECT_EQ(p.ReadStringParam("Active"), "True");
    TCommParams server;
    ASSERT_TRUE(server.Deserialize(p.ReadBytesParam("ServerData")));
    EXPECT_EQ(server.ReadStringParam("Engine"), "lprNeuralLabs");
}

// Non-default values written, read back and written again give the same bytes.
TEST(LPRLibraryRoundTrip, NonDefaultValuesGiveTheSameBytes)
{
    // Each reader reads a form into a fresh object, reports Deserialize's result through ok and
    // writes the object out again. The list writes with true because its sample form was written
    // with All.
    const std::function<TBytes(const TBytes&, bool&)> readers[] = {
        [](const TBytes& b, bool& ok) { TLPRConfigurationData r; ok = r.Deserialize(b); return r.Serialize(); },
        [](const TBytes& b, bool& ok) { TCustomLPRConfigurationData r; ok = r.Deserialize(b); return r.Serialize(); },
        [](const TBytes& b, bool& ok) { TLPRDBData r; ok = r.Deserialize(b); return r.Serialize(); },
        [](const TBytes& b, bool& ok) { TLPRListData r; ok = r.Deserialize(b); return r.Serialize(true); },
        [](const TBytes& b, bool& ok) { TLPREventData r; ok = r.Deserialize(b); return r.Serialize(); },
        [](const TBytes& b, bool& ok) { TLPRPlateCategoryGroupData r; ok = r.Deserialize(b); return r.Serialize(); },
        [](const TBytes& b, bool& ok) { TLPRPlateImportFromFileData r; ok = r.Deserialize(b); return r.Serialize(); },
    };
    // These forms line up with the readers by index, so a new record needs an entry at the same
    // position in both arrays.
    const TBytes forms[] = {SampleConfiguration().Serialize(), SampleEngine().Serialize(), SampleDB().Serialize(),
                            SampleList().Serialize(true), SampleEvent().Serialize(), SampleGroup().Serialize(),
                            SampleImport().Serialize()};
    // Byte equality means the read restored every key the write produced, nested pieces included.
    for (size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(i);
        bool ok = false;
        EXPECT_EQ(readers[i](forms[i], ok), forms[i]);
        EXPECT_TRUE(ok);
    }

    // Byte equality could hide a field that reads and writes the wrong way in step, so a few
    // decoded values are checked directly.
    TCustomLPRConfigurationData engine;
    ASSERT_TRUE(engine.Deserialize(SampleEngine().Serialize()));
    EXPECT_EQ(engine.Image.Crop.CropRect.Rect, (TRect{10, 20, 300, 400}));
    ASSERT_EQ(engine.Sensor.Events.Eventos.size(), 1u);
    EXPECT_EQ(engine.Sensor.Events.Eventos[0].NomeEvento, "Loop");
    TLPRDBData db;
    ASSERT_TRUE(db.Deserialize(SampleDB().Serialize()));
    EXPECT_FLOAT_EQ(db.Latitude.Value, -23.5f);
}

// The engine reader: a missing piece keeps its values, a piece present starts from its defaults, and the first
// piece that does not decode ends the read with the later pieces untouched.
TEST(LPREngineConfiguration, ReaderRules)
{
    // Bytes that the container reader refuses, as the failing cases below show; each use stands
    // for a piece that does not decode.
    const TBytes notAContainer{0x05, 0x01, 0x02};
    // Each case fills a parameter container, states the result ReadParams must give, and checks
    // the engine it read into.
    const struct {
        const char* Case;
        std::function<void(TCommParams&)> Fill;
        bool Ok;
        std::function<void(const TCustomLPRConfigurationData&)> Check;
    } cases[] = {
        {"no pieces: every value kept", [](TCommParams&) {}, true,
         [](const TCustomLPRConfigurationData& e) {
             EXPECT_EQ(e.Image.Resize.Width, 800);
             EXPECT_EQ(e.Sensor.SensorType, lptrExternal);
             EXPECT_EQ(e.PlateAttributes.CharMask, "LLLNLNN");
         }},
        {"an empty IMG: its parts take their defaults", [&](TCommParams& p) { p.CreateBytesParam("IMG", {}); }, true,
         [](const TCustomLPRConfigurationData& e) {
             // An IMG that is present but empty resets both of its parts (resize to 320x240, crop
             // off). RTT stays 90, so OPT is not touched.
             EXPECT_EQ(e.Image.Resize.Width, 320);
             EXPECT_EQ(e.Image.Resize.Height, 240);
             EXPECT_FALSE(e.Image.Crop.Active);
             EXPECT_EQ(e.Options.RLP.RTT, 90);
         }},
        {"IMG with only RSZ: the crop is reset",
         [&](TCommParams& p) {
             // Only WID is sent, so Height takes its default of 240, and the missing CRP resets
             // the crop's reference width to 0.
             p.CreateBytesParam("IMG", ContainerForm([](TCommParams& i) {
                 i.CreateBytesParam("RSZ", ContainerForm([](TCommParams& r) { r.CreateIntegerParam("WID", 640); }));
             }));
         },
         true,
         [](const TCustomLPRConfigurationData& e) {
             EXPECT_EQ(e.Image.Resize.Width, 640);
             EXPECT_EQ(e.Image.Resize.Height, 240);
             EXPECT_EQ(e.Image.Crop.CropRect.ReferenceWidth, 0);
         }},
        {"a rectangle that is not a container fails IMG: OPT and PAT not read",
         [&](TCommParams& p) {
             // SNT 1 is read as lptrPhysical, which shows SNS was applied before IMG failed. OPT
             // (TULP written false) and PAT are never read: TULP stays true and the maximum stays
             // 8.
             p.CreateBytesParam("SNS", ContainerForm([](TCommParams& s) { s.CreateIntegerParam("SNT", 1); }));
             p.CreateBytesParam("IMG", ContainerForm([&](TCommParams& i) {
                 i.CreateBytesParam("CRP", ContainerForm([&](TCommParams& c) {
                     c.CreateBytesParam("CRP", ContainerForm([&](TCommParams& r) { r.CreateBytesParam("RCT", notAContainer); }));
                 }));
             }));
             p.CreateBytesParam("OPT", ContainerForm([](TCommParams& o) { o.CreateBooleanParam("TULP", false); }));
             p.CreateBytesParam("PAT", {});
         },
         false,
         [](const TCustomLPRConfigurationData& e) {
             EXPECT_EQ(e.Sensor.SensorType, lptrPhysical);
             EXPECT_TRUE(e.Options.TULP);
             EXPECT_EQ(e.PlateAttributes.CharCountMax, 8);
         }},
        {"SNS not a container: nothing after it read",
         [&](TCommParams& p) {
             // The read stops at SNS, so IMG's empty form is never applied and the width stays
             // 800.
             p.CreateBytesParam("SNS", notAContainer);
             p.CreateBytesParam("IMG", {});
         },
         false, [](const TCustomLPRConfigurationData& e) { EXPECT_EQ(e.Image.Resize.Width, 800); }},
        {"an event list that does not decode fails SNS",
         [&](TCommParams& p) {
             // A damaged EVT fails SNS itself; PAT is not read, so the minimum stays 6 instead of
             // resetting.
             p.CreateBytesParam("SNS", ContainerForm([&](TCommParams& s) { s.CreateBytesParam("EVT", notAContainer); }));
             p.CreateBytesParam("PAT", {});
         },
         false, [](const TCustomLPRConfigurationData& e) { EXPECT_EQ(e.PlateAttributes.CharCountMin, 6); }},
        {"a sensor ordinal outside the enumeration is held as sent",
         [&](TCommParams& p) {
             // SNT 7 names no sensor type, yet it is stored as the raw ordinal.
             p.CreateBytesParam("SNS", ContainerForm([](TCommParams& s) { s.CreateIntegerParam("SNT", 7); }));
         },
         true, [](const TCustomLPRConfigurationData& e) { EXPECT_EQ(static_cast<int>(e.Sensor.SensorType), 7); }},
        {"a piece of another kind counts as missing", [](TCommParams& p) { p.CreateStringParam("OPT", "x"); }, true,
         [](const TCustomLPRConfigurationData& e) { EXPECT_TRUE(e.Options.RLP.ART); }},
        {"PAT with two keys: the rest default",
         [&](TCommParams& p) {
             // Present keys replace the values and absent keys default. UseCharMask becomes false
             // and CharCountMin 0, although the sample had them on and 6.
             p.CreateBytesParam("PAT", ContainerForm([](TCommParams& a) {
                 a.CreateStringParam("CMK", "NNN");
                 a.CreateIntegerParam("CCX", 3);
             }));
         },
         true,
         [](const TCustomLPRConfigurationData& e) {
             EXPECT_FALSE(e.PlateAttributes.UseCharMask);
             EXPECT_EQ(e.PlateAttributes.CharMask, "NNN");
             EXPECT_EQ(e.PlateAttributes.CharCountMin, 0);
             EXPECT_EQ(e.PlateAttributes.CharCountMax, 3);
         }},
    };
    // Each case starts from its own SampleEngine, so no case sees another's changes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TCustomLPRConfigurationData e = SampleEngine();
        TCommParams p;
        c.Fill(p);
        EXPECT_EQ(e.ReadParams(p), c.Ok);
        c.Check(e);
    }
}

TEST(LPREngineConfiguration, DeserializeStartsFromTheDefaults)
{
    // NeuralLabs fails an empty form because its reader needs CountryList. Even so, it has reset
    // the four pieces to their defaults.
    const struct {
        int32_t EngineType;
        bool Ok;
    } cases[] = {{lprNone, true}, {lprKapta, true}, {lprCarmen, true}, {lprNeuralLabs, false}, {lprOpenALPR, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.EngineType);
        auto e = TCustomLPRConfigurationData::Create(c.EngineType);
        // The width is set to 800 first; reading 320 afterwards proves that Deserialize resets to
        // the defaults before it reads, not just for the keys it finds.
        e->Image.Resize.Width = 800;
        EXPECT_EQ(e->Deserialize(ContainerForm([](TCommParams&) {})), c.Ok);
        EXPECT_EQ(e->Image.Resize.Width, 320);
        EXPECT_EQ(e->Image.Resize.Height, 240);
        EXPECT_EQ(e->Options.RLP.RTT, 60);
        EXPECT_EQ(e->Sensor.SensorType, lptrVirtual);
        // No bytes at all read as an empty container; bytes that are not one are refused.
        EXPECT_EQ(e->Deserialize({}), c.Ok);
        // Two bytes that do not form a container fail for every engine class.
        EXPECT_FALSE(e->Deserialize({0x01, 0x02}));
    }
    // A default-constructed object holds zeros; the 320 and 60 defaults come only from SetDefaults
    // or from Deserialize.
    TCustomLPRConfigurationData fresh;
    EXPECT_EQ(fresh.Image.Resize.Width, 0);
    EXPECT_EQ(fresh.Options.RLP.RTT, 0);
}

// Every number a peer may send picks a class, and only three pick an engine's own.
TEST(LPREngineConfiguration, FactoryByEngineType)
{
    // Create accepts any int32_t. Only lprCarmen, lprNeuralLabs and lprOpenALPR choose their own
    // classes; lprKapta, lprNone and numbers with no name (5, -1, 0x103) get the base class.
    const struct {
        int32_t EngineType;
        const std::type_info& Class;
    } cases[] = {
        {lprNone, typeid(TCustomLPRConfigurationData)},
        {lprKapta, typeid(TCustomLPRConfigurationData)},
        {lprCarmen, typeid(TLPRConfigurationDataCarmen)},
        {lprNeuralLabs, typeid(TLPRConfigurationDataNeuralLabs)},
        {lprOpenALPR, typeid(TLPRConfigurationDataOpenALPR)},
        {5, typeid(TCustomLPRConfigurationData)},
        {-1, typeid(TCustomLPRConfigurationData)},
        {0x103, typeid(TCustomLPRConfigurationData)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.EngineType);
        auto e = TCustomLPRConfigurationData::Create(c.EngineType);
        ASSERT_TRUE(e);
        const auto& engine = *e;
        EXPECT_EQ(typeid(engine), c.Class);
        EXPECT_EQ(e->Image.Resize.Width, 0); // no defaults set
    }
}

// An engine class copies its own piece only from its own class; the base copies the four pieces from any.
TEST(LPREngineConfiguration, AssignRefusesASourceOfAnotherClass)
{
    // The qualified call copies the sample's four pieces through the base Assign, without the
    // class check. The country list is then set so that NeuralLabs' own piece differs from the
    // defaults.
    TLPRConfigurationDataNeuralLabs neural;
    neural.TCustomLPRConfigurationData::Assign(SampleEngine());
    neural.CountryList = {{55, "BR"}};
    TLPRConfigurationDataOpenALPR open;
    open.OpenALPRData.ClassifyVehicle = true;
    const TCustomLPRConfigurationData base = SampleEngine();
    const TLPRConfigurationDataCarmen carmen;

    // Each target is made by Create, so it holds zeros and no defaults, and any copied value shows
    // in its form.
    const auto make = [](int32_t type) { return TCustomLPRConfigurationData::Create(type); };
    const struct {
        const char* Case;
        int32_t Target;
        const TCustomLPRConfigurationData& Source;
        bool Raises;
    } cases[] = {
        {"NeuralLabs from the base", lprNeuralLabs, base, true},
        {"NeuralLabs from OpenALPR", lprNeuralLabs, open, true},
        {"OpenALPR from Carmen", lprOpenALPR, carmen, true},
        {"OpenALPR from OpenALPR", lprOpenALPR, open, false},
        {"NeuralLabs from NeuralLabs", lprNeuralLabs, neural, false},
        {"the base from NeuralLabs", lprNone, neural, false},
        {"Carmen from the base", lprCarmen, base, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        auto target = make(c.Target);
        const TBytes before = target->Serialize();
        // A refused Assign throws std::invalid_argument with this exact message, and the target's
        // form must be byte-for-byte what it was. The class check therefore comes before any
        // copying.
        if (c.Raises) {
            try {
                target->Assign(c.Source);
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Invalid configuration data class");
            }
            EXPECT_EQ(target->Serialize(), before);
            continue;
        }
        target->Assign(c.Source);
        // In every accepted case the four shared pieces equal the source's, even when the source
        // is of another class (the base from NeuralLabs).
        for (const char* piece : {"SNS", "IMG", "OPT", "PAT"})
            EXPECT_EQ(InnerBytes(target->Serialize(), piece), InnerBytes(c.Source.Serialize(), piece)) << piece;
        const auto& assigned = *target;
        // Only when both sides have the same class must the whole form match, engine piece
        // included. Carmen from the base is accepted, and Carmen's form is just the four pieces.
        if (typeid(assigned) == typeid(c.Source)) {
            EXPECT_EQ(target->Serialize(), c.Source.Serialize());
        }
    }
}

// The readers of the hand-written records: required keys, defaults, and what a damaged part does.
TEST(LPRLibraryReaders, RecordRules)
{
    const TBytes notAContainer{0x05, 0x01, 0x02};
    // Re-reads a form, removes one key and writes it again, giving a form that lacks only that
    // key.
    const auto without = [](const TBytes& form, const String& name) {
        TCommParams p;
        EXPECT_TRUE(p.Deserialize(form));
        p.DeleteParam(name);
        return p.Serialize();
    };
    // Re-reads a form, applies an arbitrary edit (usually a delete and re-create to change a key's
    // kind or value) and writes it again.
    const auto with = [](const TBytes& form, const std::function<void(TCommParams&)>& edit) {
        TCommParams p;
        EXPECT_TRUE(p.Deserialize(form));
        edit(p);
        return p.Serialize();
    };
    // Each case runs a read and returns its result; some also check the fields that read left
    // behind.
    const struct {
        const char* Case;
        std::function<bool()> Read;
        bool Ok;
    } cases[] = {
        {"database: no bytes", [] { TLPRDBData d; return d.Deserialize({}); }, false},
        {"database: without Code", [&] { TLPRDBData d; return d.Deserialize(without(SampleDB().Serialize(), "Code")); },
         false},
        {"database: without Latitude",
         [&] { TLPRDBData d; return d.Deserialize(without(SampleDB().Serialize(), "Latitude")); }, false},
        {"database: without VehicleColor",
         [&] { TLPRDBData d; return d.Deserialize(without(SampleDB().Serialize(), "VehicleColor")); }, false},
        {"database: DateTime as a Double",
         [&] {
             // DateTime must have the DateTime kind; the same number stored as a Double fails the
             // read.
             TLPRDBData d;
             return d.Deserialize(with(SampleDB().Serialize(), [](TCommParams& p) {
                 p.DeleteParam("DateTime");
                 p.CreateDoubleParam("DateTime", 1.5);
             }));
         },
         false},
        {"database: the texts are optional",
         [&] {
             // Camera and JPEGImagePresent may be missing; they then read as the empty text and
             // false.
             TLPRDBData d;
             const bool ok = d.Deserialize(without(without(SampleDB().Serialize(), "Camera"), "JPEGImagePresent"));
             EXPECT_EQ(d.Camera, "");
             EXPECT_FALSE(d.JPEGImagePresent);
             return ok;
         },
         true},
        {"list: without CR, after the name and description",
         [&] {
             // The read fails on the missing CR, but NA and DE were read first. Keys before a
             // missing required key keep their new values.
             TLPRListData l;
             const bool ok = l.Deserialize(without(SampleList().Serialize(true), "CR"));
             EXPECT_EQ(l.Name, "staff");
             EXPECT_EQ(l.Description, "employees");
             return ok;
         },
         false},
        {"list: written without All reads empty plates and masks",
         [&] {
             // The object held plates and masks beforehand. A form without LP and MA empties both
             // lists but still reads the colour.
             TLPRListData l = SampleList();
             const bool ok = l.Deserialize(SampleList().Serialize(false));
             EXPECT_TRUE(l.LicensePlates.Items.empty());
             EXPECT_TRUE(l.Masks.Items.empty());
             EXPECT_EQ(l.Color, 0x0000FFu);
             return ok;
         },
         true},
        {"list: plates that do not decode are not looked at",
         [&] {
             // LP that does not decode does not fail the list read.
             TLPRListData l;
             return l.Deserialize(with(SampleList().Serialize(true), [&](TCommParams& p) {
                 p.DeleteParam("LP");
                 p.CreateBytesParam("LP", notAContainer);
             }));
         },
         true},
        {"list: bytes that are not a container", [&] { TLPRListData l; return l.Deserialize(notAContainer); }, false},
        {"event: no bytes", [] { TLPREventData e; return e.Deserialize({}); }, false},
        {"event: an empty container gives the defaults",
         [] {
             // Only Name is sent. The other fields go back to their defaults (1 second, speed 1,
             // lelTriggerWhenFound), and the event's lists are emptied rather than kept from the
             // sample.
             TLPREventData e = SampleEvent();
             const bool ok = e.Deserialize(ContainerForm([](TCommParams& p) { p.CreateStringParam("Name", "x"); }));
             EXPECT_EQ(e.Name, "x");
             EXPECT_EQ(e.DoNotTriggerRepeatedPlatesSeconds, 1);
             EXPECT_EQ(e.TriggerOverSpeedValue, 1);
             EXPECT_EQ(e.EventLogic, lelTriggerWhenFound);
             EXPECT_TRUE(e.LPRLists.Items.empty());
             return ok;
         },
         true},
        {"event: ordinals outside their enumerations are held as sent",
         [&] {
             // Integers that name no value of their enumerations (2, -1, 4) are stored raw and
             // written back as the same integers. The other fields keep their read values, such as
             // speed 80.
             TLPREventData e;
             const bool ok = e.Deserialize(with(SampleEvent().Serialize(), [](TCommParams& p) {
                 p.DeleteParam("EventLogic");
                 p.CreateIntegerParam("EventLogic", 2);
                 p.DeleteParam("PlateExpirationLogic");
                 p.CreateIntegerParam("PlateExpirationLogic", -1);
                 p.DeleteParam("MinimumReliability");
                 p.CreateIntegerParam("MinimumReliability", 4);
             }));
             EXPECT_EQ(static_cast<int>(e.EventLogic), 2);
             EXPECT_EQ(static_cast<int>(e.PlateExpirationLogic), -1);
             EXPECT_EQ(static_cast<int>(e.MinimumReliability), 4);
             EXPECT_EQ(e.TriggerOverSpeedValue, 80);
             TCommParams saved;
             EXPECT_TRUE(saved.Deserialize(e.Serialize()));
             EXPECT_EQ(saved.ReadIntegerParam("EventLogic"), 2);
             return ok;
         },
         true},
        {"category: without ID", [&] { TLPRPlateCategoryData c; return c.Deserialize(without(Category("1", "v").Serialize(), "ID")); },
         false},
        {"category: the advanced values default to off, 1, 1",
         [] {
             // Only ID and Value are sent; the start position and the character count then default
             // to 1 each.
             TLPRPlateCategoryData c;
             const bool ok = c.Deserialize(ContainerForm([](TCommParams& p) {
                 p.CreateStringParam("ID", "1");
                 p.CreateStringParam("Value", "v");
             }));
             EXPECT_EQ(c.Advanced.PlateCodeStartPos, 1);
             EXPECT_EQ(c.Advanced.PlateCodeCharCount, 1);
             return ok;
         },
         true},
        {"group: without Description",
         [&] { TLPRPlateCategoryGroupData g; return g.Deserialize(without(SampleGroup().Serialize(), "Description")); },
         false},
        {"group: a second category without ID still succeeds",
         [&] {
             // The second category lacks ID, which on its own fails a category read. Inside a
             // group the read still succeeds: both categories are kept, and the second one's Value
             // is empty.
             TLPRPlateCategoryGroupData g;
             const bool ok = g.Deserialize(with(SampleGroup().Serialize(), [&](TCommParams& p) {
                 p.DeleteParam("Category1");
                 p.CreateBytesParam("Category1", without(Category("2", "trucks").Serialize(), "ID"));
             }));
             EXPECT_EQ(g.Categories.size(), 2u);
             if (g.Categories.size() == 2) {
                 EXPECT_EQ(g.Categories[0].Value, "vans");
                 EXPECT_EQ(g.Categories[1].Value, "");
             }
             return ok;
         },
         true},
        {"group: as many categories as counted, those not sent empty",
         [&] {
             // CategoryCount 10 with two categories sent gives ten entries; the eight without a
             // Category key are empty.
             TLPRPlateCategoryGroupData g;
             const bool ok = g.Deserialize(with(SampleGroup().Serialize(), [](TCommParams& p) {
                 p.DeleteParam("CategoryCount");
                 p.CreateIntegerParam("CategoryCount", 10);
             }));
             EXPECT_EQ(g.Categories.size(), 10u);
             if (g.Categories.size() == 10) {
                 EXPECT_EQ(g.Categories[0].Value, "vans");
                 EXPECT_EQ(g.Categories[9].Value, "");
             }
             return ok;
         },
         true},
        {"group: a count past the bytes of its form makes no category",
         [&] {
             // The group form is far smaller than 2000000000 categories. Such a count fails the
             // read without creating any category.
             TLPRPlateCategoryGroupData g;
             const bool ok = g.Deserialize(with(SampleGroup().Serialize(), [](TCommParams& p) {
                 p.DeleteParam("CategoryCount");
                 p.CreateIntegerParam("CategoryCount", 2000000000);
             }));
             EXPECT_TRUE(g.Categories.empty());
             return ok;
         },
         false},
        {"group: a negative count",
         [&] {
             // A count below zero fails the group read.
             TLPRPlateCategoryGroupData g;
             return g.Deserialize(with(SampleGroup().Serialize(), [](TCommParams& p) {
                 p.DeleteParam("CategoryCount");
                 p.CreateIntegerParam("CategoryCount", -1);
             }));
         },
         false},
        {"import: a plate that does not decode leaves the lists unread",
         [&] {
             // PlateData is read before Lists. When it fails, the read stops and the lists keep
             // "kept".
             TLPRPlateImportFromFileData d;
             d.Lists.Items = {"kept"};
             const bool ok = d.Deserialize(with(SampleImport().Serialize(), [&](TCommParams& p) {
                 p.DeleteParam("PlateData");
                 p.CreateBytesParam("PlateData", notAContainer);
             }));
             EXPECT_EQ(d.Lists.Items, TStringArray{"kept"});
             return ok;
         },
         false},
        {"import: without Lists the answer is the lists' own",
         [&] { TLPRPlateImportFromFileData d; return d.Deserialize(without(SampleImport().Serialize(), "Lists")); },
         false},
        {"reference rectangle: no RCT reads an empty rectangle",
         [] {
             // Only RWI is sent: RHE reads 0 and the missing RCT gives an empty TRect, and the
             // read still succeeds.
             TReferenceRect r{1, 2, {3, 4, 5, 6}};
             const bool ok = r.Deserialize(ContainerForm([](TCommParams& p) { p.CreateIntegerParam("RWI", 9); }));
             EXPECT_EQ(r.ReferenceWidth, 9);
             EXPECT_EQ(r.ReferenceHeight, 0);
             EXPECT_EQ(r.Rect, TRect{});
             return ok;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        EXPECT_EQ(c.Read(), c.Ok);
    }
}
