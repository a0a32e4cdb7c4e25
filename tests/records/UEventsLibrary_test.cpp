/*
 * Tests the events library's wire forms and round trips: the GetEventList and EventList commands,
 * event-action records and the data of each action kind, virtual IO data, and the event list with
 * its records. Layouts are compared as key:kind listings and values as dumps. Round trips go
 * through command frames, the record's own byte form, the field-table form and prefixed
 * parameters. It also covers the loaders that accept either bytes or a legacy text, and how
 * event-list decoding fails on bad counts, wrong kinds and damaged records.
 */
#include "UEventsLibrary.h"

#include "CommParamsTestSupport.h"
#include "LegacyTextTestSupport.h"
#include "ParamsDumpTestSupport.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// The field-table form keeps Receivers as one nested Bytes entry, unlike Serialize, which flattens
// it into ReceiversUserGroups and ReceiversUsers keys, as the layout rows show.
TBytes FieldForm(const TEventActions& A) { return TRecordSerialization<TEventActions>::Serialize(A); }

// Two actions, a looping sound and a call of two presets, plus receivers; the users text
// "ana;bruno" is what later tests look for to tell which source a load took.
TEventActions SampleActions()
{
    TEventActionPlaySoundData sound;
    sound.Filename = "Siren.wav";
    sound.RepeatType = srLoop;
    sound.PlayTime = 12;
    TEventActionCallPresetData preset;
    preset.SetPresets({{"Gate", 2}, {"Dock", 5}});
    TEventActions a;
    a.SetActions({{eaPlaySound, sound.Serialize(), {}}, {eaCallPreset, preset.Serialize(), {}}});
    a.Receivers.UserGroups = "Operators";
    a.Receivers.Users = "ana;bruno";
    return a;
}

// The second event has a negative type and an empty id and metadata, so round trips also cover
// negatives and empty values.
TListaEventos SampleEvents()
{
    TListaEventos list;
    list.Eventos.push_back({"Porta aberta", 3, "{A1}", {{"zona", "norte"}}});
    list.Eventos.push_back({"Falha", -2, "", {}});
    return list;
}

} // namespace

// Every name, kind and order the wire carries, and the numbering bases: the action, preset and output lists
// count "Item" from 1, the event list "REC" from 0.
TEST(EventsLayout, EveryFormFromOneTable)
{
    // The eight flags land on the keys in layout order: here CameraEvents is true and
    // IODeviceEvents false, read back below as "True" and "False".
    TCommCommandGetEventList get(true, false, true, false, false, true, false, true);
    TCommCommandEventList list(SampleEvents());
    const TBytes listCommand = SavedForm(list);
    // The Events entry holds the list zlib-compressed, so it has to be expanded before its layout
    // can be read.
    const TBytes events = ZDecompressBytes(InnerBytes(listCommand, "Events"));

    const TEventActions actions = SampleActions();
    TCommParams prefixed;
    actions.SaveParams(prefixed, "CommunicationFailureEventActions");
    TCommParams vports;
    // DigitalPortCount 4 and DigitalPortState -1; the state is read back as -1 below, so the
    // negative survives the Integer form.
    TVirtualIOData{4, -1}.SaveParams(vports, "VPT");

    TEventActionSendEmailData email;
    email.SetDefaults();
    TEventActionHTTPRequestData http;
    http.SetDefaults();
    TEventActionActivateOutputData outputs;
    outputs.SetOutputs({{"Cam 1", 0, "1"}, {"Panel", 3, "R2"}});
    const TBytes outputList = InnerBytes(outputs.Serialize(), "Outputs");
    const TBytes actionList = actions.Actions;
    // Item2 is the call-preset action, so this reads its ActionData and then the Presets list
    // inside it.
    const TBytes presetList = InnerBytes(InnerBytes(InnerBytes(actionList, "Item2"), "ActionData"), "Presets");

    const struct {
        const char* What;
        String Layout;
        const char* Expected;
    } rows[] = {
        {"GetEventList: flags as Strings", Layout(SavedForm(get)),
         "CameraEvents:String IODeviceEvents:String ScheduledEvents:String GlobalEvents:String "
         "AnalyticsEvents:String LPREvents:String FailoverMonitors:String ServerEvents:String"},
        {"EventList command", Layout(listCommand), "Events:Bytes"},
        {"event list, zlib inside Events, from 0", Layout(events), "CO:Integer REC0:Bytes REC1:Bytes"},
        {"one event", Layout(InnerBytes(events, "REC0")), "NAM:String TYP:Integer IDE:String DTA:String"},
        {"event actions under a prefix", Layout(prefixed),
         "CommunicationFailureEventActionsActions:Bytes CommunicationFailureEventActionsReceiversUserGroups:String "
         "CommunicationFailureEventActionsReceiversUsers:String"},
        {"event actions bytes", Layout(actions.Serialize()),
         "Actions:Bytes ReceiversUserGroups:String ReceiversUsers:String"},
        {"event actions field table", Layout(FieldForm(actions)), "Actions:Bytes Receivers:Bytes"},
        {"receivers blob of the field table", Layout(InnerBytes(FieldForm(actions), "Receivers")),
         "UserGroups:String Users:String"},
        {"action list, from 1", Layout(actionList), "Count:Integer Item1:Bytes Item2:Bytes"},
        {"one action", Layout(InnerBytes(actionList, "Item1")), "ActionType:String ActionData:Bytes Schedule:Bytes"},
        {"send e-mail data", Layout(email.Serialize()),
         "EmailGroup:String MessageText:String AttachCameraImage:Boolean AttachCameraImageQuantity:Integer "
         "AttachCameraImageCameras:String Playback:Bytes SMSType:Integer"},
        {"playback link", Layout(email.Playback.Serialize()), "AddPlaybackLink:Boolean CustomServer:Bytes"},
        {"custom server", Layout(email.Playback.CustomServer.Serialize()),
         "UseCustomServer:Boolean Address:String Port:Integer AutoLogin:Boolean Username:String Password:String"},
        {"show objects", Layout(TEventActionShowObjectsData{}.Serialize()), "Objects:String"},
        {"play sound", Layout(TEventActionPlaySoundData{}.Serialize()),
         "Filename:String RepeatType:Integer PlayTime:Integer"},
        {"send message", Layout(TEventActionSendMessageData{}.Serialize()), "MessageText:String"},
        {"request ack", Layout(TEventActionRequestAcknowledgeData{}.Serialize()), "Mandatory:Boolean"},
        {"call preset", Layout(TEventActionCallPresetData{}.Serialize()), "Presets:Bytes"},
        {"preset list, from 1", Layout(presetList), "Count:Integer Item1:Bytes Item2:Bytes"},
        {"one preset", Layout(InnerBytes(presetList, "Item1")), "Camera:String Preset:Integer"},
        {"activate output", Layout(outputs.Serialize()), "Outputs:Bytes"},
        {"output list, from 1", Layout(outputList), "Count:Integer Item1:Bytes Item2:Bytes"},
        {"one output", Layout(InnerBytes(outputList, "Item2")),
         "DeviceName:String DeviceType:Integer Output:String"},
        {"HTTP request", Layout(http.Serialize()),
         "HTTPMethod:Integer URL:String Username:String Password:String Data:String"},
        {"create timer", Layout(TEventActionCreateTimerData{}.Serialize()), "Timers:String"},
        {"virtual IO under a prefix", Layout(vports), "VPTDigitalPortCount:Integer VPTDigitalPortState:Integer"},
    };
    // The row's What names the failing layout in the message.
    for (const auto& row : rows) EXPECT_EQ(row.Layout, row.Expected) << row.What;

    // Values whose form is a trap: Booleans as names, action types as key texts, kinds widened.
    TCommParams getParams;
    ASSERT_TRUE(getParams.Deserialize(SavedForm(get)));
    EXPECT_EQ(getParams.ReadStringParam("CameraEvents"), "True");
    EXPECT_EQ(getParams.ReadStringParam("IODeviceEvents"), "False");
    // The first 23 characters are exactly "ActionType=CALL_PRESET;", so the action type travels as
    // its key text and not as an enumeration number.
    EXPECT_EQ(Dump(InnerBytes(actionList, "Item2")).substr(0, 23), "ActionType=CALL_PRESET;");
    EXPECT_EQ(Dump(InnerBytes(outputList, "Item2")), "DeviceName=Panel;DeviceType=3;Output=R2");
    EXPECT_EQ(vports.ReadIntegerParam("VPTDigitalPortState"), -1);
}

// Equal neighbours in a preset or output list (a legacy list pads its count with empty entries) each keep an
// item of their own values, in order.
TEST(EventsLayout, ListsOfEqualNeighboursKeepEveryItem)
{
    // Gate and dock differ only in camera name, so a list that merged or skipped equal neighbours
    // would show up in the dump.
    const TEventActionCallPresetRecord gate{"Gate", 2}, dock{"Dock", 2};
    TEventActionCallPresetData presets;
    // Seven entries, with empty defaults at both ends and gate repeated; all seven items must
    // appear in order, numbered from Item1.
    presets.SetPresets({{}, {}, gate, gate, dock, gate, {}});
    EXPECT_EQ(Dump(presets.Presets),
              "Count=7;Item1={Camera=;Preset=0};Item2={Camera=;Preset=0};Item3={Camera=Gate;Preset=2};"
              "Item4={Camera=Gate;Preset=2};Item5={Camera=Dock;Preset=2};Item6={Camera=Gate;Preset=2};"
              "Item7={Camera=;Preset=0}");

    // Panel and other differ only in DeviceType, so the first two items are identical neighbours.
    const TEventActionActivateOutputRecord panel{"Panel", 3, "R2"}, other{"Panel", 4, "R2"};
    TEventActionActivateOutputData outputs;
    outputs.SetOutputs({panel, panel, other});
    EXPECT_EQ(Dump(outputs.Outputs),
              "Count=3;Item1={DeviceName=Panel;DeviceType=3;Output=R2};Item2={DeviceName=Panel;DeviceType=3;Output=R2};"
              "Item3={DeviceName=Panel;DeviceType=4;Output=R2}");
}

TEST(EventsLayout, DataDefaults)
{
    TEventActionSendEmailData email;
    email.EmailGroup = "x";
    email.Playback.CustomServer.Port = 1;
    // SetDefaults overwrites fields set before it, down to the nested Playback.CustomServer, so
    // Port 1 becomes 8600 and EmailGroup empty.
    email.SetDefaults();
    EXPECT_EQ(Dump(email.Serialize()),
              "EmailGroup=;MessageText=;AttachCameraImage=False;AttachCameraImageQuantity=1;"
              "AttachCameraImageCameras=;Playback={AddPlaybackLink=True;CustomServer={UseCustomServer=False;"
              "Address=;Port=8600;AutoLogin=False;Username=;Password=}};SMSType=0");
    TEventActionPlaySoundData sound;
    sound.PlayTime = 0;
    // PlayTime 0 is reset to 5 and the filename to Alarm01.wav.
    sound.SetDefaults();
    EXPECT_EQ(Dump(sound.Serialize()), "Filename=Alarm01.wav;RepeatType=0;PlayTime=5");
    TEventActionHTTPRequestData http;
    http.HTTPMethod = rqHTTPPost;
    http.URL = "u";
    // HTTPMethod rqHTTPPost is reset to 0 along with the URL.
    http.SetDefaults();
    EXPECT_EQ(Dump(http.Serialize()), "HTTPMethod=0;URL=;Username=;Password=;Data=");
    EXPECT_EQ(EventActionTypeToName(eaCreateTimer), "CREATE_TIMER");
    // eaNone has no name, and neither does the other numeric value cast below, so both give an
    // empty text.
    EXPECT_EQ(EventActionTypeToName(eaNone), "");
    EXPECT_EQ(EventActionTypeToName(static_cast<TEventActionType>(15)), "");
}

TEST(EventsRoundTrip, NonDefaultValuesThroughFramesAndBothByteForms)
{
    // ThroughFrame rebuilds a command from its frame, so the event commands are registered before
    // any frame is read back; the dynamic_cast then checks that the rebuilt object is of the sent
    // class.
    RegisterOnce<RegisterEventsCommands>();
    TCommCommandEventList list(SampleEvents());
    auto got = ThroughFrame(list);
    auto* back = dynamic_cast<TCommCommandEventList*>(got.get());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->Events.Eventos.size(), 2u);
    EXPECT_EQ(back->Events.Eventos[0].NomeEvento, "Porta aberta");
    EXPECT_EQ(back->Events.Eventos[0].Metadata.Items, (TStringArray{"zona", "norte"}));
    EXPECT_EQ(back->Events.Eventos[1].TipoEvento, -2);
    // Byte-equal saved forms show that no field was lost, beyond the fields checked one by one.
    EXPECT_EQ(SavedForm(*back), SavedForm(list));

    // These flags are the opposites of the layout test's, so across both tests every flag travels
    // both true and false.
    TCommCommandGetEventList get(false, true, false, true, true, false, true, false);
    auto gotGet = ThroughFrame(get);
    auto* backGet = dynamic_cast<TCommCommandGetEventList*>(gotGet.get());
    ASSERT_NE(backGet, nullptr);
    EXPECT_TRUE(backGet->IODeviceEvents && backGet->GlobalEvents && backGet->AnalyticsEvents &&
                backGet->FailoverMonitors);
    EXPECT_EQ(SavedForm(*backGet), SavedForm(get));

    const TEventActions actions = SampleActions();
    TEventActions own;
    // The own byte form and the field-table form each have to bring the actions back.
    ASSERT_TRUE(own.Deserialize(actions.Serialize()));
    EXPECT_EQ(own.Serialize(), actions.Serialize());
    TEventActions field;
    ASSERT_TRUE(TRecordSerialization<TEventActions>::Deserialize(field, FieldForm(actions)));
    EXPECT_EQ(field.Actions, actions.Actions);
    EXPECT_EQ(field.Receivers.Users, "ana;bruno");

    TCommParams p;
    actions.SaveParams(p, "EFEA");
    // Starting from stale users shows that ReadParams replaces values from the prefixed keys; the
    // result then serializes exactly like the source.
    TEventActions prefixed = SampleActions();
    prefixed.Receivers.Users = "stale";
    ASSERT_TRUE(prefixed.ReadParams(p, "EFEA"));
    EXPECT_EQ(prefixed.Serialize(), actions.Serialize());
}

TEST(EventActions, BytesFormsAndTheCombinedLoader)
{
    const TEventActions sample = SampleActions();
    // The legacy text keeps receivers in an AR sub-list with the users under USR.
    const String legacy = L({"AR:" + L({"USR:xy"})});
    const struct {
        const char* What;
        TBytes Data;
        String Text;
        bool Result;
        const char* Users; // what the record holds afterwards (it starts as "kept")
    } cases[] = {
        {"bytes", sample.Serialize(), "", true, "ana;bruno"},
        {"bytes win over a text", sample.Serialize(), legacy, true, "ana;bruno"},
        {"no bytes: the legacy text", {}, legacy, true, "xy"},
        {"nothing at all: cleared", {}, "", true, ""},
        {"bytes that are not a container", {0x07, 0x01}, legacy, false, "kept"},
        {"a container of other keys: cleared", TBytes(TCommParams().Serialize()), "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TEventActions a;
        a.Receivers.Users = "kept";
        // The third argument false reads the text as plain. Bytes that parse win over the text, no
        // bytes fall back to the text, and neither clears the record. Bytes that are not a
        // container fail and leave "kept" in place, while a container lacking the expected keys
        // clears.
        EXPECT_EQ(a.Deserialize(c.Data, c.Text, false), c.Result);
        EXPECT_EQ(a.Receivers.Users, c.Users);
    }

    // Older records: the bytes under one key, the legacy text under another.
    TCommParams p;
    // An older record with only a packed text under EFA and no bytes under EFEA.
    p.CreateStringParam("EFA", CompressStringToBase64(L({"AR:" + L({"USR:zz"})})));
    TEventActions a;
    ASSERT_TRUE(ReadEventActionsWithLegacyText(a, p, "EFEA", "EFA", true));
    EXPECT_EQ(a.Receivers.Users, "zz");
    // With bytes now under EFEA as well, the bytes take precedence over the text.
    p.CreateBytesParam("EFEA", sample.Serialize());
    ASSERT_TRUE(ReadEventActionsWithLegacyText(a, p, "EFEA", "EFA", true));
    EXPECT_EQ(a.Receivers.Users, "ana;bruno");
}

TEST(EventActions, EmbedsThroughShortKeyCodecs)
{
    struct THolder {
        int32_t Rearm = 0;
        TEventActions EventActions;
        TVirtualIOData VPorts;
    };
    // Section writes the embedded record's own keys with the section name as prefix, whereas Blob
    // stores the record's whole Serialize output under one key, as the equality check below
    // confirms.
    static const TKeyCodec<THolder> sectionCodec = TKeyCodec<THolder>()
        .Field("RearmTime", &THolder::Rearm)
        .Section("EventActions", &THolder::EventActions, EventActionsCodec())
        .Section("VPT", &THolder::VPorts, VirtualIOCodec());
    static const TKeyCodec<THolder> blobCodec = TKeyCodec<THolder>()
        .Field("RTM", &THolder::Rearm)
        .Blob("EAC", &THolder::EventActions);

    THolder h;
    h.Rearm = 30;
    h.EventActions = SampleActions();
    h.VPorts = {2, 0};
    EXPECT_EQ(Layout(sectionCodec.Serialize(h)),
              "RearmTime:Integer EventActionsActions:Bytes EventActionsReceiversUserGroups:String "
              "EventActionsReceiversUsers:String VPTDigitalPortCount:Integer VPTDigitalPortState:Integer");
    EXPECT_EQ(Layout(blobCodec.Serialize(h)), "RTM:Integer EAC:Bytes");
    EXPECT_EQ(InnerBytes(blobCodec.Serialize(h), "EAC"), h.EventActions.Serialize());

    THolder back;
    ASSERT_TRUE(sectionCodec.Deserialize(back, sectionCodec.Serialize(h)));
    EXPECT_EQ(back.EventActions.Serialize(), h.EventActions.Serialize());
    EXPECT_EQ(back.VPorts.DigitalPortCount, 2);
    EXPECT_EQ(back.VPorts.DigitalPortState, 0);
    THolder fromBlob;
    ASSERT_TRUE(blobCodec.Deserialize(fromBlob, blobCodec.Serialize(h)));
    EXPECT_EQ(fromBlob.EventActions.Receivers.UserGroups, "Operators");
}

TEST(EventActions, LegacyEntryReadsEitherKindUnderOneKey)
{
    struct THolder {
        TEventActions EventActions;
    };
    // LegacyEventActionsEntry reads bytes or a packed text from one key and writes bytes, so the
    // saved layout shows only CREV as Bytes.
    static const TKeyCodec<THolder> codec = [] {
        TKeyCodec<THolder> c;
        LegacyEventActionsEntry(c, &THolder::EventActions, "EV", "EV");
        return c;
    }();
    const THolder h{SampleActions()};
    TCommParams written;
    codec.SaveParams(h, written, "CR");
    EXPECT_EQ(Layout(written), "CREV:Bytes");

    const struct {
        const char* What;
        std::function<void(TCommParams&)> Fill;
        bool Result;
        const char* Users;
    } cases[] = {
        {"bytes", [&](TCommParams& p) { codec.SaveParams(h, p, "CR"); }, true, "ana;bruno"},
        {"packed text", [](TCommParams& p) { p.CreateStringParam("CREV", CompressStringToBase64(L({"AR:" + L({"USR:zz"})}))); },
         true, "zz"},
        {"missing: cleared", [](TCommParams&) {}, true, ""},
        {"text that does not unpack", [](TCommParams& p) { p.CreateStringParam("CREV", "not base64 of zlib"); }, false, ""},
    };
    // The key is the prefix plus the entry name, CREV. A missing key clears the users; a text that
    // does not unpack fails, yet the users are still cleared rather than left as "kept".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        c.Fill(p);
        THolder back;
        back.EventActions.Receivers.Users = "kept";
        EXPECT_EQ(codec.LoadParams(back, p, "CR"), c.Result);
        EXPECT_EQ(back.EventActions.Receivers.Users, c.Users);
    }
}

// With a key missing or of another kind, the count reads 0 and the state 1. Starting from {5, 5}
// shows that these defaults are written rather than left. An Integer of 300 keeps 300 - 256 = 44,
// and keys without the VPT prefix are not read.
TEST(VirtualIO, ReadsCountZeroAndStateOneByDefault)
{
    const struct {
        const char* What;
        std::function<void(TCommParams&)> Fill;
        int32_t Count;
        int8_t State;
    } cases[] = {
        {"no keys", [](TCommParams&) {}, 0, 1},
        {"both", [](TCommParams& p) { p.CreateIntegerParam("VPTDigitalPortCount", 8); p.CreateIntegerParam("VPTDigitalPortState", -3); }, 8, -3},
        {"state beyond 8 bits keeps its low 8 bits", [](TCommParams& p) { p.CreateIntegerParam("VPTDigitalPortState", 300); }, 0, 44},
        {"other kinds", [](TCommParams& p) { p.CreateStringParam("VPTDigitalPortCount", "8"); }, 0, 1},
        {"no prefix", [](TCommParams& p) { p.CreateIntegerParam("DigitalPortCount", 8); }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        c.Fill(p);
        TVirtualIOData v{5, 5};
        v.ReadParams(p, "VPT");
        EXPECT_EQ(v.DigitalPortCount, c.Count);
        EXPECT_EQ(v.DigitalPortState, c.State);
    }
}

TEST(EventList, DecodingStopsAtTheFirstRecordThatFails)
{
    const TBytes good = TDadosEvento{"A", 1, "x", {}}.Serialize();
    TCommParams noType;
    noType.CreateStringParam("NAM", "B");
    TCommParams wideType;
    // 40000 does not fit in 16 bits and comes back as 40000 - 65536 = -25536, while the load still
    // succeeds.
    wideType.CreateIntegerParam("TYP", 40000);

    // The padding enlarges the form so that the 4097 case turns on the ceiling and not on the byte
    // count.
    const TBytes padding(8192, 0);
    const struct {
        const char* What;
        std::function<void(TCommParams&)> Fill;
        bool Result;
        size_t Size;
        const char* FirstName;
        int16_t FirstType;
    } cases[] = {
        {"no count: empty", [](TCommParams&) {}, true, 0, "", 0},
        {"count 2, only record 0", [&](TCommParams& p) { p.CreateIntegerParam("CO", 2); p.CreateBytesParam("REC0", good); }, false, 2, "A", 1},
        {"count 5, only record 0: sized to the count", [&](TCommParams& p) { p.CreateIntegerParam("CO", 5); p.CreateBytesParam("REC0", good); }, false, 5, "A", 1},
        {"record 0 of another kind", [&](TCommParams& p) { p.CreateIntegerParam("CO", 1); p.CreateStringParam("REC0", "x"); }, false, 1, "", 0},
        {"empty record blob", [&](TCommParams& p) { p.CreateIntegerParam("CO", 2); p.CreateBytesParam("REC0", {}); p.CreateBytesParam("REC1", good); }, false, 2, "", 0},
        {"record without TYP", [&](TCommParams& p) { p.CreateIntegerParam("CO", 1); p.CreateBytesParam("REC0", noType.Serialize()); }, false, 1, "B", 0},
        {"TYP beyond 16 bits keeps its low 16 bits", [&](TCommParams& p) { p.CreateIntegerParam("CO", 1); p.CreateBytesParam("REC0", wideType.Serialize()); }, true, 1, "", -25536},
        {"negative count", [&](TCommParams& p) { p.CreateIntegerParam("CO", -1); p.CreateBytesParam("REC0", good); }, false, 0, "", 0},
        {"count past the ceiling", [&](TCommParams& p) { p.CreateIntegerParam("CO", 4097); p.CreateBytesParam("REC0", good); p.CreateBytesParam("PAD", padding); }, false, 0, "", 0},
        {"count past the bytes of its form", [&](TCommParams& p) { p.CreateIntegerParam("CO", 0x7FFFFFFF); p.CreateBytesParam("REC0", good); }, false, 0, "", 0},
    };
    // Each list starts with SampleEvents' two entries, so Size shows whether the load replaced
    // them. A failing load still sizes the list to a valid count, with unread entries left
    // default, which the check on the last name confirms; a negative or oversized count leaves it
    // empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        c.Fill(p);
        TListaEventos list = SampleEvents();
        EXPECT_EQ(list.LoadParams(p), c.Result);
        ASSERT_EQ(list.Eventos.size(), c.Size);
        if (c.Size) {
            EXPECT_EQ(list.Eventos[0].NomeEvento, c.FirstName);
            EXPECT_EQ(list.Eventos[0].TipoEvento, c.FirstType);
        }
        if (c.Size > 1) {
            EXPECT_EQ(list.Eventos.back().NomeEvento, "");
        }
    }

    TListaEventos list = SampleEvents();
    // Bytes that are not a container fail and empty the list, while empty bytes count as an empty
    // list.
    EXPECT_FALSE(list.Deserialize({0x05, 0x00}));
    EXPECT_TRUE(list.Eventos.empty());
    EXPECT_TRUE(list.Deserialize({}));
}

TEST(EventList, MetadataSkipsEmptyStrings)
{
    // The empty middle string is dropped: each item is written with its length, "a" as "1-a" and
    // "bcd" as "3-bcd", run together.
    TDadosEvento e{"Door", 7, "id", {{"a", "", "bcd"}}};
    TCommParams p;
    ASSERT_TRUE(p.Deserialize(e.Serialize()));
    EXPECT_EQ(p.ReadStringParam("DTA"), "1-a3-bcd");
    TDadosEvento back;
    ASSERT_TRUE(back.Deserialize(e.Serialize()));
    EXPECT_EQ(back.Metadata.Items, (TStringArray{"a", "bcd"}));
}

// Events has to be the zlib of a container. A missing entry gives an empty list and success, while
// a plain uncompressed container is refused like any other damage.
TEST(EventList, CommandRefusesADamagedList)
{
    const struct {
        const char* What;
        std::function<void(TCommParams&)> Fill;
        bool Result;
    } cases[] = {
        {"missing: empty list", [](TCommParams&) {}, true},
        {"not zlib", [](TCommParams& p) { p.CreateBytesParam("Events", {1, 2, 3}); }, false},
        {"zlib of bytes that are not a container", [](TCommParams& p) { p.CreateBytesParam("Events", ZCompressBytes({9, 9})); }, false},
        {"plain container, not compressed", [](TCommParams& p) { p.CreateBytesParam("Events", SampleEvents().Serialize()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        c.Fill(p);
        TCommCommandEventList command(SampleEvents());
        EXPECT_EQ(command.LoadParams(p), c.Result);
        if (c.Result) {
            EXPECT_TRUE(command.Events.Eventos.empty());
        }
    }
}
