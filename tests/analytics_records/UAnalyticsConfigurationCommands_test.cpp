/*
 * Tests the wire form of the analytics configuration commands. This covers each sample's parameter
 * layout and its round trip through a frame, and which list blobs are compressed. It also covers
 * the field-table layouts of the nested records, case-blind Locate, and the loads a peer's bad
 * input makes fail. The real-time event command is tested too, its event kind going to and coming
 * from the event factory.
 */
#include "UAnalyticsConfigurationCommands.h"

#include "CommParamsTestSupport.h"
#include "UAnalyticsLibrarySamples.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// The field-table form of a record, for records the test serializes directly instead of reading
// them out of a command.
template <class R>
TBytes FieldTableForm(const R& Record)
{
    return TRecordSerialization<R>::Serialize(Record);
}

// A list container whose CO is Count but whose only item is eight bytes of 0xAB, used to give the
// loaders counts and items that do not agree.
TBytes CountOnly(int32_t Count)
{
    TCommParams p;
    p.CreateIntegerParam("CO", Count);
    p.CreateBytesParam("REC0", TBytes(8, 0xAB));
    return p.Serialize();
}

// Returns the command even when the load failed, so the test can still look at what it holds; a
// wrong result prints the parameters' layout.
template <class T>
std::unique_ptr<T> Loaded(TCommParams& Params, bool Expected)
{
    auto c = std::make_unique<T>();
    EXPECT_EQ(c->LoadParams(Params), Expected) << Layout(Params);
    return c;
}

} // namespace

TEST(AnalyticsConfigurationLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    // The command classes are registered once per process before samples are sent through frames.
    RegisterOnce<RegisterAnalyticsConfigurationCommands>();
    ExpectLayoutsAndRoundTrips(AnalyticsConfigurationSamples());
}

// The lists inside the commands: which are compressed, which plain, and the items from 0.
TEST(AnalyticsConfigurationLayout, ListBlobsCompressedOrPlain)
{
    const struct {
        const char* Command;
        const char* Param;
        bool Compressed;
        const char* Layout;
    } rows[] = {
        {"TCommCommandAnalyticsConfigurationList", "List", false, "CO:Integer REC0:Bytes"},
        {"TCommCommandAnalyticsConfigurationDataList", "List", true, "CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandAnalyticsConfigurationStatus", "StatusList", true, "CO:Integer REC0:Bytes"},
        {"TCommCommandAnalyticsConfigurationCameraList", "Cameras", true, "CO:Integer REC0:Bytes"},
        {"TCommCommandAnalyticsNetworkNames", "Networks", false, "CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList", "ObjectsList", false,
         "Width:Integer Height:Integer CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList", "CounterList", false,
         "Width:Integer Height:Integer CO:Integer REC0:Bytes"},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList", "ZoneList", false,
         "Width:Integer Height:Integer CO:Integer REC0:Bytes"},
    };
    const TWireSamples samples = AnalyticsConfigurationSamples();
    // Each row finds its sample by class name and takes the named parameter's bytes from the saved
    // form.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Command);
        const auto it = std::find_if(samples.begin(), samples.end(),
                                     [&](const TWireSample& s) { return String(s.Name) == row.Command; });
        ASSERT_NE(it, samples.end());
        const TBytes blob = InnerBytes(SavedForm(*it->Make()), row.Param);
        TCommParams plain;
        // A compressed blob must not read as a container, and its layout is compared after
        // decompression.
        EXPECT_EQ(plain.Deserialize(blob), !row.Compressed) << "a compressed blob is no container";
        EXPECT_EQ(Layout(row.Compressed ? ZDecompressBytes(blob) : blob), row.Layout);
    }

    TCommCommandAnalyticsConfigurationCameraConnectionData connection;
    connection.Data = SampleAnalyticsCameraConnection();
    // Connection data is carried in its own serialized form, uncompressed.
    EXPECT_EQ(InnerBytes(SavedForm(connection), "Data"), connection.Data.Serialize()) << "its own form, plain";
}

// Every nested blob of the records, by the field-table rule: Booleans and enumerations as their names.
TEST(AnalyticsConfigurationLayout, RecordsAndTheirSections)
{
    // Each layout lists the parameters in order as name:type; Booleans and enumerations appear as
    // String.
    const TAnalyticsConfigurationData data = SampleAnalyticsConfiguration("Door watch");
    const TBytes form = data.Serialize();
    const TBytes server = InnerBytes(form, "ServerData");
    const TBytes events = InnerBytes(form, "Events");
    const TBytes failure = InnerBytes(InnerBytes(events, "Communication"), "Failure");
    const TBytes restored = InnerBytes(InnerBytes(events, "Communication"), "Restored");
    TAnalyticsConfigurationStatusList statusList;
    statusList.Add(SampleAnalyticsStatus("a"));
    statusList.Add(SampleAnalyticsStatus("b"));

    const struct {
        const char* Record;
        TBytes Form;
        const char* Layout;
    } rows[] = {
        {"configuration", form,
         "Active:String Name:String Description:String Camera:String ProcessingType:String ServerData:Bytes "
         "EdgeServerData:Bytes ConfigData:Bytes OperationSchedule:Bytes UserRights:String UserGroupRights:String "
         "Options:Bytes Events:Bytes"},
        {"server data", server, "MediaProfile:String Network:String UseSSL:String Engine:String Activation:Bytes"},
        {"activation", InnerBytes(server, "Activation"), "ActivationType:String ActivationByPreset:Bytes"},
        {"activation by preset", InnerBytes(InnerBytes(server, "Activation"), "ActivationByPreset"),
         "Preset:Integer"},
        {"edge server data", InnerBytes(form, "EdgeServerData"),
         "ServerType:String Version:String Address:String Port:Integer UseSSL:String User:String Password:String "
         "CameraID:String"},
        {"options", InnerBytes(form, "Options"), "MetadataOffset:Integer"},
        {"events", events, "Communication:Bytes"},
        {"communication", InnerBytes(events, "Communication"), "Failure:Bytes Restored:Bytes"},
        {"failure", failure, "Activate:String FailureTime:Integer Retrigger:String EventActions:Bytes"},
        {"restored", restored, "Activate:String TriggerOnFailureOnly:String EventActions:Bytes"},
        {"event actions: their field table", InnerBytes(failure, "EventActions"), "Actions:Bytes Receivers:Bytes"},
        {"receivers", InnerBytes(InnerBytes(failure, "EventActions"), "Receivers"), "UserGroups:String Users:String"},
        {"status", FieldTableForm(SampleAnalyticsStatus("a")),
         "Name:String Camera:String Description:String MediaProfile:String FPS:Integer ActiveTime:Int64 "
         "InactiveTime:Int64 Working:String Status:String Address:String ProcessingNetwork:String "
         "LostFrames:Integer CurrentServer:Bytes"},
        {"status list: items from 0", statusList.Serialize(), "CO:Integer REC0:Bytes REC1:Bytes"},
        {"camera", FieldTableForm(TAnalyticsConfigurationCamera{"Gate", "M1", "1.2", "Main", "1"}),
         "Camera:String Model:String Firmware:String MediaProfiles:String Presets:String"},
        {"options of every configuration", FieldTableForm(TAnalyticsConfigurationOptions{{true, 30}}),
         "Database:Bytes"},
        {"database options", InnerBytes(FieldTableForm(TAnalyticsConfigurationOptions{{true, 30}}), "Database"),
         "ActivateRecordCleaner:String RecordCleanerDays:Integer"},
    };
    for (const auto& row : rows) EXPECT_EQ(Layout(row.Form), row.Layout) << row.Record;

    // Spot checks of the value form: a Boolean as "True" and enumerations by name.
    TCommParams p;
    ASSERT_TRUE(p.Deserialize(form));
    EXPECT_EQ(p.ReadStringParam("Active"), "True");
    EXPECT_EQ(p.ReadStringParam("ProcessingType"), "apEdgeServer");
    TCommParams s;
    ASSERT_TRUE(s.Deserialize(server));
    EXPECT_EQ(s.ReadStringParam("Engine"), "atVCA");

    TAnalyticsConfigurationData back;
    // Loading and saving again must give the same bytes, secrets and deep fields included.
    ASSERT_TRUE(back.Deserialize(form));
    EXPECT_EQ(back.Serialize(), form);
    EXPECT_EQ(back.EdgeServerData.Password, "secret");
    EXPECT_EQ(back.Events.Communication.Restored.EventActions.Receivers.Users, "rui");
    EXPECT_FALSE(back.Deserialize({1, 2, 3})) << "bytes that are not a container";
}

TEST(AnalyticsConfigurationLayout, DefaultPayloadsCarryNamesAndBits)
{
    TCommCommandSetAnalyticsConfigurationActive active;
    active.Configurations = "Door watch";
    TCommParams p;
    ASSERT_TRUE(active.SaveParams(p));
    // An untouched Boolean is still written, as "False".
    EXPECT_EQ(p.ReadStringParam("Active"), "False");
    EXPECT_EQ(p.ReadStringParam("Configurations"), "Door watch");

    TCommCommandAnalyticsConfigurationSetCounter counter;
    // A value above INT32_MAX travels in an Integer parameter: 0xFFFFFFFE reads back as -2 and
    // loads as 0xFFFFFFFE again.
    counter.Value = 0xFFFFFFFEu;
    TCommParams q;
    ASSERT_TRUE(counter.SaveParams(q));
    EXPECT_EQ(q.ReadIntegerParam("Value"), -2);
    EXPECT_EQ(Loaded<TCommCommandAnalyticsConfigurationSetCounter>(q, true)->Value, 0xFFFFFFFEu);
}

TEST(AnalyticsConfigurationLists, LocateByNameOrCameraWithoutRegardToCase)
{
    TAnalyticsConfigurationDataList data;
    data.Add(SampleAnalyticsConfiguration("Door watch"));
    data.Add(SampleAnalyticsConfiguration("Yard watch"));
    TAnalyticsConfigurationCameraList cameras;
    cameras.Add({"Gate", "", "", "", ""});
    cameras.Add({"Yard", "", "", "", ""});
    TAnalyticsConfigurationStatusList status;
    status.Add(SampleAnalyticsStatus("Door watch"));
    // Matching ignores case and misses give -1. The configuration list matches names, so the
    // camera name "Gate" is not found there, and an empty name finds nothing.
    EXPECT_EQ(data.Locate("YARD WATCH"), 1);
    EXPECT_EQ(data.Locate("Gate"), -1);
    EXPECT_EQ(cameras.Locate("yard"), 1);
    EXPECT_EQ(status.Locate("door watch"), 0);
    EXPECT_EQ(status.Locate(""), -1);
}

// ---- Loads a peer can make fail

TEST(AnalyticsConfigurationCommands, LoadsThatFail)
{
    RegisterOnce<RegisterAnalyticsConfigurationCommands>();
    TCommParams emptyContainer;
    const TBytes empty = emptyContainer.Serialize();
    // Each row names a sample command, a change to its saved parameters and whether loading must
    // then succeed.
    ExpectLoads(AnalyticsConfigurationSamples(), {
        {"TCommCommandAnalyticsConfiguration", DropParam("RegistrationError"), false},
        // A registration error this build does not name is held as sent.
        {"TCommCommandAnalyticsConfiguration", SetParam("RegistrationError", [](TCommParams& p, const String& n) { p.CreateIntegerParam(n, 11); }), true},
        {"TCommCommandAnalyticsConfiguration", SetParam("RegistrationError", [](TCommParams& p, const String& n) {
             p.CreateStringParam(n, "reNone");
         }), false},
        {"TCommCommandAnalyticsConfiguration", SetParam("Data", BytesValue({4, 4})), false},
        {"TCommCommandSetAnalyticsConfiguration", SetParam("Data", BytesValue({4, 4})), false},
        // A missing compressed list is an empty one; a damaged one is refused.
        {"TCommCommandAnalyticsConfigurationStatus", DropParam("StatusList"), true},
        {"TCommCommandAnalyticsConfigurationStatus", SetParam("StatusList", BytesValue({1, 2, 3})), false},
        {"TCommCommandAnalyticsConfigurationStatus", SetParam("StatusList", BytesValue(CountOnly(1))), false},
        {"TCommCommandAnalyticsConfigurationStatus",
         SetParam("StatusList", BytesValue(ZCompressBytes(CountOnly(-1)))), false},
        {"TCommCommandAnalyticsConfigurationDataList",
         SetParam("List", BytesValue(ZCompressBytes(CountOnly(2000000000)))), false},
        {"TCommCommandAnalyticsConfigurationDataList", SetParam("List", BytesValue({0x78, 0x9C, 0xFF, 0xFF})), false},
        {"TCommCommandAnalyticsConfigurationCameraList", SetParam("Cameras", BytesValue(empty)), false},
        {"TCommCommandAnalyticsConfigurationCameraList", DropParam("Cameras"), true},
        {"TCommCommandAnalyticsConfigurationCameraConnectionData", SetParam("Data", BytesValue({7})), false},
        // The plain lists of objects, counters and zones need their size.
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList", DropParam("ObjectsList"), false},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList",
         SetParam("CounterList", BytesValue(ZCompressBytes(empty))), false},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList", SetParam("ZoneList", BytesValue(empty)),
         false},
        {"TCommCommandAnalyticsNetworkNames", SetParam("Networks", BytesValue(CountOnly(-5))), false},
        {"TCommCommandAnalyticsNetworkNames", DropParam("Networks"), true},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent", DropParam("EventType"), false},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent", SetParam("Event", BytesValue({9})), false},
    });
}

TEST(AnalyticsConfigurationCommands, RealTimeEventTakesItsKindFromTheEventFactory)
{
    // Without an event there is nothing to write.
    TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent none;
    TCommParams nothing;
    // Saving without an event fails and writes no parameter.
    EXPECT_FALSE(none.SaveParams(nothing));
    EXPECT_EQ(nothing.Count(), 0);

    TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent sent;
    sent.Event = SampleFaceDetectionEvent();
    TCommParams saved;
    ASSERT_TRUE(sent.SaveParams(saved));
    // Face detection goes out as kind 13.
    EXPECT_EQ(saved.ReadIntegerParam("EventType"), 13);

    auto face = Loaded<TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent>(saved, true);
    auto* picture = dynamic_cast<TAnalyticsEventFaceDetection*>(face->Event.get());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->FJPEGData, (TBytes{0xFF, 0xD8, 0xFF, 0xD9}));
    EXPECT_EQ(picture->FRect, (TRect{3, 4, 50, 60}));

    // A kind the factory does not know leaves no event behind, also in a command that held one.
    for (int32_t kind : {37, 0, 128}) {
        SCOPED_TRACE(kind);
        saved.DeleteParam("EventType");
        saved.CreateIntegerParam("EventType", kind);
        EXPECT_FALSE(face->LoadParams(saved));
        EXPECT_EQ(face->Event, nullptr);
    }
    // The low seven bits pick the kind: 141 is 13.
    saved.DeleteParam("EventType");
    // 141 is 128 + 13.
    saved.CreateIntegerParam("EventType", 141);
    EXPECT_NE(dynamic_cast<TAnalyticsEventFaceDetection*>(
                  Loaded<TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent>(saved, true)->Event.get()),
              nullptr);
}

TEST(AnalyticsConfigurationCommands, AStatusListThatIsMissingLoadsEmpty)
{
    TCommCommandAnalyticsConfigurationStatus command;
    command.StatusList.Add(SampleAnalyticsStatus("old"));
    TCommParams none;
    // A load without the list succeeds and empties the list the command held.
    EXPECT_TRUE(command.LoadParams(none));
    EXPECT_EQ(command.StatusList.Count(), 0);
}
