/*
 * Checks the I/O device record, its communication-event and status records, and the registered
 * commands that carry them. The tests pin the key and type order each form writes. They also show
 * which keys stop a read and which fall back to a default, by starting from a record whose fields
 * are all "stale" and checking what the read overwrote. Failure and restored actions are read
 * either from their own byte codec or from an older compressed text, and the command tests cover
 * loads that a peer's parameters can make fail.
 */
#include "UIODevicesLibrary.h"

#include "CommParamsTestSupport.h"
#include "UFuncoesCrypt.h"
#include "UIODevicesLibrarySamples.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// The packed legacy action text with one receiver.
String LegacyActions(const String& users)
{
    // Nests a length-prefixed list holding one "AR:" entry, itself a list with one "USR:" entry,
    // then compresses it to base64. This is the form read from "EFA" or from a String "CREV".
    return CompressStringToBase64(EncodeLengthPrefixedList({"AR:" + EncodeLengthPrefixedList({"USR:" + users})}));
}

// The sample's form with one key replaced (or left out).
TBytes DeviceWith(const String& key, const TParamEdit& edit)
{
    return FormWith(SampleIODevice().Serialize(), key, edit);
}

// A device whose every field holds something other than the sample, to see what a load leaves alone.
TIODeviceData Stale()
{
    // Each field set here differs from the sample. After a read, a field still "stale" was not
    // reached, and one matching the sample was read.
    TIODeviceData d;
    d.General.Name = d.General.ConnectionUser = "stale";
    d.General.Activate = false;
    d.IO.InputEvents = "stale";
    d.Events.Communication.Restored.EventActions.Receivers.Users = "stale";
    d.Schedulings.InputEvents = {0xEE};
    return d;
}

} // namespace

TEST(IODevicesLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterIODevicesCommands>();
    ExpectLayoutsAndRoundTrips(IODevicesSamples());
}

TEST(IODevicesLayout, RecordsInsideTheParameters)
{
    // The communication event and the status list are saved through each command's parameters, and
    // the failure record is pulled two levels down, under EventData and then Failure.
    TCommCommandSetIODevicesCommunicationEvent event;
    event.EventData = SampleIODevice().Events.Communication;
    TCommCommandIODevicesStatus status;
    status.Status.Add(SampleIODeviceStatus("Relay 1"));
    const TBytes statusList = InnerBytes(SavedForm(status), "Status");
    const TBytes failure = InnerBytes(InnerBytes(SavedForm(event), "EventData"), "Failure");

    // Inside the device, the actions under EFEA and CREV are Bytes in their own codec. The
    // command's event form writes Booleans as Strings and actions as a field table with Receivers
    // as Bytes. The status list counts with CO and numbers records from REC0.
    const struct {
        const char* What;
        TBytes Form;
        const char* Layout;
    } cases[] = {
        // "GAT" before the position; the virtual ports under "VPT"; both action lists as Bytes.
        {"device", SampleIODevice().Serialize(),
         "GNO:String GDE:String GFB:String GMD:String GFM:String GNE:Integer GNS:Integer GIP:String GPT:Integer "
         "GUS:String GSE:String GSL:Boolean GAT:Boolean GLA:Single GLO:Single IOE:String IOP:Integer IOT:Integer "
         "IOS:String VPTDigitalPortCount:Integer VPTDigitalPortState:Integer EFV:Boolean EFFT:Integer "
         "EFRT:Boolean EFEA:Bytes CRA:Boolean CRTF:Boolean CREV:Bytes SEV:Bytes"},
        {"device actions: their own codec", InnerBytes(SampleIODevice().Serialize(), "EFEA"),
         "Actions:Bytes ReceiversUserGroups:String ReceiversUsers:String"},
        // The communication event by field tables: Booleans by name, actions as a blob of their own table.
        {"communication event", InnerBytes(SavedForm(event), "EventData"), "Failure:Bytes Restored:Bytes"},
        {"failure", failure, "Activate:String FailureTime:Integer Retrigger:String EventActions:Bytes"},
        {"failure actions: their field table", InnerBytes(failure, "EventActions"), "Actions:Bytes Receivers:Bytes"},
        {"restored", InnerBytes(InnerBytes(SavedForm(event), "EventData"), "Restored"),
         "Activate:String TriggerOnFailureOnly:String EventActions:Bytes"},
        // The status list plain, numbered from 0; the port states IOPort0 to IOPort2.
        {"status list", statusList, "CO:Integer REC0:Bytes"},
        {"status", InnerBytes(statusList, "REC0"),
         "Name:String Description:String Model:String Working:Boolean IPAddress:String ActiveTime:Int64 "
         "InactivityTime:Int64 IOPort0:String IOPort1:String IOPort2:String SchedulingState:Integer"},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout(c.Form), c.Layout) << c.What;
}

TEST(IODeviceData, RoundTripOfEveryField)
{
    // Besides equal bytes, single fields are compared with the sample's values, including the
    // failure actions through their own serialized form.
    const TIODeviceData sent = SampleIODevice();
    TIODeviceData got;
    ASSERT_TRUE(got.Deserialize(sent.Serialize()));
    EXPECT_EQ(got.Serialize(), sent.Serialize());
    EXPECT_EQ(got.General.ConnectionPass, "stored");
    EXPECT_FLOAT_EQ(got.General.Longitude, -46.25f);
    EXPECT_TRUE(got.General.Activate);
    EXPECT_EQ(got.IO.VPorts.DigitalPortCount, 2);
    EXPECT_EQ(got.IO.VPorts.DigitalPortState, 0);
    EXPECT_EQ(got.Events.Communication.Failure.EventActions.Serialize(), SampleMessageActions("ana").Serialize());
    EXPECT_EQ(got.Events.Communication.Restored.EventActions.Receivers.Users, "bia");
}

TEST(IODeviceData, RequiredKeysStopTheReadKeepingWhatCameBefore)
{
    // A missing GNE, or a GPT that is missing or held as a String, stops the read after GNO, so
    // User, Activate and Inputs stay stale. A missing GLA or a Double GLO stops it after GUS: User
    // is "admin", but Activate is still false because GAT is read after the position. A missing
    // IOT or EFFT stops it after IOE. A missing GNO or GAT, or an empty IOE, reads as empty or
    // false, and the read returns true.
    const struct {
        const char* Key;
        TParamEdit Edit;
        bool Result;
        const char* Name;    // GNO, read before everything
        const char* User;    // GUS, read after GPT
        bool Activate;       // GAT, read after GLA and GLO though written before them
        const char* Inputs;  // IOE
    } cases[] = {
        {"GPT", {}, false, "Relay 1", "stale", false, "stale"},
        {"GPT", PutString("GPT", "8080"), false, "Relay 1", "stale", false, "stale"},
        {"GNE", {}, false, "Relay 1", "stale", false, "stale"},
        {"GLA", {}, false, "Relay 1", "admin", false, "stale"},
        {"GLO", [](TCommParams& p) { p.CreateDoubleParam("GLO", 1.5); }, false, "Relay 1", "admin", false, "stale"},
        {"IOT", {}, false, "Relay 1", "admin", true, "IN1=door"},
        {"EFFT", {}, false, "Relay 1", "admin", true, "IN1=door"},
        // Keys read with a default take the empty value; the read goes on.
        {"GNO", {}, true, "", "admin", true, "IN1=door"},
        {"GAT", {}, true, "Relay 1", "admin", false, "IN1=door"},
        {"IOE", PutString("IOE", ""), true, "Relay 1", "admin", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        TIODeviceData d = Stale();
        EXPECT_EQ(d.Deserialize(DeviceWith(c.Key, c.Edit)), c.Result);
        EXPECT_EQ(d.General.Name, c.Name);
        EXPECT_EQ(d.General.ConnectionUser, c.User);
        EXPECT_EQ(d.General.Activate, c.Activate);
        EXPECT_EQ(d.IO.InputEvents, c.Inputs);
    }

    TIODeviceData d = Stale();
    // Bytes that are no container fail before any field is written, so the name keeps its stale
    // value.
    EXPECT_FALSE(d.Deserialize(TBytes{0x07, 0x01, 0x02}));
    EXPECT_EQ(d.General.Name, "stale");
    // No bytes at all: the first required key is missing.
    EXPECT_FALSE(d.Deserialize({}));
}

TEST(IODeviceData, FailureActionsFromTheBytesOrTheOlderPackedText)
{
    const TBytes actions = SampleMessageActions("ana").Serialize();
    // EFEA bytes win when present, and the EFA text is used only without them. With neither, the
    // receivers end empty and the read goes on. Text that does not unpack fails with the receivers
    // empty, while EFEA bytes that are no container fail with them still "stale".
    const struct {
        const char* What;
        TBytes Bytes; // "EFEA", left out when empty
        String Text;  // "EFA", left out when empty
        bool Result;
        const char* Users;
    } cases[] = {
        {"bytes", actions, "", true, "ana"},
        {"bytes win over the text", actions, LegacyActions("zz"), true, "ana"},
        {"no bytes: the packed text", {}, LegacyActions("zz"), true, "zz"},
        {"neither: cleared", {}, "", true, ""},
        {"a text that does not unpack", {}, "bm90IHppcA==", false, ""},
        {"bytes that are not a container", {0x07, 0x01}, LegacyActions("zz"), false, "stale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The sample's EFEA is replaced by whatever this edit writes, so a case with neither bytes
        // nor text carries no failure actions at all.
        const TBytes form = DeviceWith("EFEA", [&](TCommParams& p) {
            if (!c.Bytes.empty()) p.CreateBytesParam("EFEA", c.Bytes);
            if (!c.Text.empty()) p.CreateStringParam("EFA", c.Text);
        });
        TIODeviceData d;
        d.Events.Communication.Failure.EventActions.Receivers.Users = "stale";
        EXPECT_EQ(d.Deserialize(form), c.Result);
        EXPECT_EQ(d.Events.Communication.Failure.EventActions.Receivers.Users, c.Users);
        // The restored actions come after: read only when the failure actions were.
        EXPECT_EQ(d.Events.Communication.Restored.EventActions.Receivers.Users, c.Result ? "bia" : "");
    }
}

TEST(IODeviceData, RestoredActionsFromEitherKindOfCREV)
{
    // CREV is read as Bytes through the action codec or as a String through the packed text. A
    // missing CREV, or one of another kind such as an Integer, clears the receivers. SEV comes
    // after CREV, so Schedulings.InputEvents becomes the sample's {1, 2, 3} only when the read
    // succeeds and otherwise keeps {0xEE}.
    const struct {
        const char* What;
        TParamEdit Edit;
        bool Result;
        const char* Users;
    } cases[] = {
        {"Bytes", PutBytes("CREV", SampleMessageActions("bia").Serialize()), true, "bia"},
        {"String: the packed text", PutString("CREV", LegacyActions("zz")), true, "zz"},
        {"missing: cleared", {}, true, ""},
        {"String that does not unpack", PutString("CREV", "bm90IHppcA=="), false, ""},
        {"Bytes that are not a container", PutBytes("CREV", {0x07, 0x01}), false, "stale"},
        {"another kind: cleared", [](TCommParams& p) { p.CreateIntegerParam("CREV", 3); }, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TIODeviceData d = Stale();
        EXPECT_EQ(d.Deserialize(DeviceWith("CREV", c.Edit)), c.Result);
        EXPECT_EQ(d.Events.Communication.Restored.EventActions.Receivers.Users, c.Users);
        EXPECT_EQ(d.Schedulings.InputEvents, (c.Result ? TBytes{1, 2, 3} : TBytes{0xEE}));
    }
}

TEST(IODeviceStatus, EveryKeyIsRequired)
{
    const TIODeviceStatusData sent = SampleIODeviceStatus("Relay 1");
    TIODeviceStatusData got;
    ASSERT_TRUE(got.Deserialize(sent.Serialize()));
    EXPECT_EQ(got.Serialize(), sent.Serialize());
    EXPECT_EQ(got.IOPortStates[2], "n/a");

    // Deleting any one of these keys, from Name, the first written, to SchedulingState, the last,
    // makes the read fail.
    for (const char* key : {"Name", "Working", "InactivityTime", "IOPort2", "SchedulingState"}) {
        SCOPED_TRACE(key);
        TCommParams p;
        ASSERT_TRUE(p.Deserialize(sent.Serialize()));
        p.DeleteParam(key);
        TIODeviceStatusData d;
        EXPECT_FALSE(d.Deserialize(p.Serialize()));
    }
}

TEST(IODevicesCommands, DeviceDataCarriesNoRegistrationResult)
{
    RegisterOnce<RegisterIODevicesCommands>();
    TCommCommandIODeviceData sent;
    sent.Data = SampleIODevice();
    // Setting a non-default error shows it is neither saved nor restored: the received layout
    // holds only Data, and the error comes back as reNone.
    sent.RegistrationError = reNoRights; // not on the wire
    TReceived got = Receive(sent);
    EXPECT_EQ(got.Layout, "Data:Bytes");
    ASSERT_TRUE(got.Loaded);
    auto* back = dynamic_cast<TCommCommandIODeviceData*>(got.Command.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->RegistrationError, reNone);
    EXPECT_EQ(back->Data.Serialize(), sent.Data.Serialize());
}

TEST(IODevicesCommands, LoadsAPeerCanMakeFail)
{
    RegisterOnce<RegisterIODevicesCommands>();
    TCommParams hugeCount;
    hugeCount.CreateIntegerParam("CO", 2000000000);
    hugeCount.CreateBytesParam("REC0", SampleIODeviceStatus("x").Serialize());
    TCommParams negative;
    negative.CreateIntegerParam("CO", -1);
    // Damaged device bytes, device bytes missing GPT, a status list with CO -1 and a three-byte
    // blob all fail to load, while an empty Status blob loads.
    const std::vector<TLoadCase> cases = {
        {"TCommCommandIODeviceData", SetParam("Data", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, {0x07, 0x01});
         }), false},
        {"TCommCommandSetIODeviceData", SetParam("Data", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, DeviceWith("GPT", {}));
         }), false},
        {"TCommCommandIODevicesStatus", SetParam("Status", [&](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, negative.Serialize());
         }), false},
        {"TCommCommandIODevicesStatus", SetParam("Status", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, {0x78, 0x9C, 1, 2});
         }), false},
        {"TCommCommandIODevicesStatus", SetParam("Status", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, {});
         }), true},
    };
    ExpectLoads(IODevicesSamples(), cases);

    // A count far past the items present makes no more items than the list holds.
    TCommParams p;
    p.CreateBytesParam("Status", hugeCount.Serialize());
    TCommCommandIODevicesStatus status;
    // The load result is not checked here. The test only requires that a CO of 2000000000 with a
    // single REC0 yields no more statuses than that one record.
    status.LoadParams(p);
    EXPECT_LE(status.Status.Count(), 1);
}
