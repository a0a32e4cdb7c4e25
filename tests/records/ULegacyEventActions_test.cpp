/*
 * Tests the conversion of legacy event-action texts into TEventActions. Each length-prefixed
 * sub-list, keyed by a short action code, becomes an action record with its data and a seven-day
 * schedule, and an AR sub-list fills the receivers. The helpers build texts with L, On and Reg,
 * and Decoded reads the converted action list back for comparison. Every case runs as plain text
 * and again as packed text. Failing cases must leave no actions and no users.
 * ConvertLegacySchedule is also tested alone.
 */
#include "ULegacyEventActions.h"

#include "LegacyTextTestSupport.h"
#include "ParamsDumpTestSupport.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using fc::test::Dump;
using fc::test::L;

namespace {

// A legacy action sub-list switched on, with its other items.
String On(const char* Key, TStringArray Items = {})
{
    // AT:1 goes first to switch the action on; an AT other than 1 leaves the action out of the
    // result.
    Items.insert(Items.begin(), "AT:1");
    return String(Key) + ":" + L(Items);
}

// Legacy preset and output lists name their entries REG0, REG1 and so on from 0, while the
// converted lists count Item from 1.
String Reg(int Index, const TStringArray& Items) { return "REG" + std::to_string(Index) + ":" + L(Items); }

// The schedule of an action whose text has no AG: all seven days empty.
const char* const kNoSchedule = "Monday=;Tuesday=;Wednesday=;Thursday=;Friday=;Saturday=;Sunday=";
const char* const kDefaultEmail =
    "EmailGroup=;MessageText=;AttachCameraImage=False;AttachCameraImageQuantity=1;AttachCameraImageCameras=;"
    "Playback={AddPlaybackLink=True;CustomServer={UseCustomServer=False;Address=;Port=8600;AutoLogin=False;"
    "Username=;Password=}};SMSType=0";

// The action list as "TYPE{data}" per action, checking on the way that items count from 1 and every action
// carries a schedule of seven days.
std::vector<String> Decoded(const TEventActions& A, std::vector<String>* Schedules = nullptr)
{
    std::vector<String> out;
    TCommParams list;
    EXPECT_TRUE(list.Deserialize(A.Actions));
    const int count = list.ReadIntegerParam("Count", true, -1);
    for (int i = 1; i <= count; ++i) {
        TCommParams item;
        EXPECT_TRUE(item.Deserialize(list.ReadBytesParam("Item" + std::to_string(i), true)));
        out.push_back(item.ReadStringParam("ActionType", true) + "{" + Dump(item.ReadBytesParam("ActionData", true)) +
                      "}");
        const String schedule = Dump(item.ReadBytesParam("Schedule", true));
        // When Schedules is given they are collected for the caller; otherwise each action must
        // carry the empty schedule.
        if (Schedules) Schedules->push_back(schedule);
        else EXPECT_EQ(schedule, kNoSchedule);
    }
    return out;
}

struct TLegacyCase {
    const char* What;
    String Text;
    bool Result;
    std::vector<String> Actions;
    const char* UserGroups = "";
    const char* Users = "";
};

} // namespace

// DID 7 names Alarm07.wav and 123 names Alarm123.wav, while a DID or DDR that is no number falls
// back to Alarm01.wav and 5. Only DSO 1 makes the acknowledgement mandatory. A failing preset
// entry leaves itself and every later entry empty, yet the conversion still succeeds. A device
// kind that is no number fails the whole text, and TP 300 keeps 300 - 256 = 44.
TEST(LegacyEventActions, TextsAgainstTheirDecodedActions)
{
    // A CAM output entry becomes DeviceType 0 with the camera as device name, while NO and TP name
    // a device. An entry without ID ends the list, so both items stay blank. Results follow the
    // table order, the message before the timer, whatever order the text uses, and keys match in
    // any case.
    const std::vector<TLegacyCase> cases = {
        {"empty text", "", true, {}},
        {"e-mail switched on with nothing else: its defaults", L({On("EM")}), true,
         {String("SEND_EMAIL{") + kDefaultEmail + "}"}},
        {"e-mail with every key", L({On("EM", {"DGR:Security", "DME:Door open", "ACIA:1", "ACIC:Cam1,Cam2", "SMS:1"})}),
         true,
         {"SEND_EMAIL{EmailGroup=Security;MessageText=Door open;AttachCameraImage=True;AttachCameraImageQuantity=1;"
          "AttachCameraImageCameras=Cam1,Cam2;Playback={AddPlaybackLink=True;CustomServer={UseCustomServer=False;"
          "Address=;Port=8600;AutoLogin=False;Username=;Password=}};SMSType=1}"}},
        {"SMS kind the enumeration lacks: held as sent", L({On("EM", {"SMS:7"})}), true,
         {"SEND_EMAIL{EmailGroup=;MessageText=;AttachCameraImage=False;AttachCameraImageQuantity=1;"
          "AttachCameraImageCameras=;Playback={AddPlaybackLink=True;CustomServer={UseCustomServer=False;Address=;"
          "Port=8600;AutoLogin=False;Username=;Password=}};SMSType=7}"}},
        {"an AT other than 1 leaves the action out", L({"EM:" + L({"AT:0", "DGR:x"}), "IM:" + L({"DCA:y"})}), true, {}},
        {"show objects", L({On("IM", {"DCA:Cam1;Map2"})}), true, {"SHOW_OBJECTS{Objects=Cam1;Map2}"}},
        {"sound 7", L({On("SM", {"DID:7", "DDR:30"})}), true,
         {"PLAY_SOUND{Filename=Alarm07.wav;RepeatType=0;PlayTime=30}"}},
        {"sound x and a duration that is no number", L({On("SM", {"DID:x", "DDR:?"})}), true,
         {"PLAY_SOUND{Filename=Alarm01.wav;RepeatType=0;PlayTime=5}"}},
        {"sound 123", L({On("SM", {"DID:123"})}), true, {"PLAY_SOUND{Filename=Alarm123.wav;RepeatType=0;PlayTime=5}"}},
        {"message", L({On("ME", {"DME:Check gate"})}), true, {"SEND_MESSAGE{MessageText=Check gate}"}},
        {"mandatory acknowledgement", L({On("SC", {"DSO:1"})}), true, {"REQUEST_ACK{Mandatory=True}"}},
        {"optional acknowledgement", L({On("SC", {"DSO:yes"})}), true, {"REQUEST_ACK{Mandatory=False}"}},
        {"presets", L({On("PR", {"DPR:" + L({"CO:2", Reg(0, {"CAM:Gate", "ID:3"}), Reg(1, {"CAM:Dock", "ID:12"})})})}),
         true,
         {"CALL_PRESET{Presets={Count=2;Item1={Camera=Gate;Preset=3};Item2={Camera=Dock;Preset=12}}}"}},
        {"presets after a failing entry stay empty",
         L({On("PR", {"DPR:" + L({"CO:3", Reg(0, {"CAM:Gate", "ID:3"}), Reg(1, {"CAM:Dock", "ID:x"}),
                                  Reg(2, {"CAM:Yard", "ID:4"})})})}),
         true,
         {"CALL_PRESET{Presets={Count=3;Item1={Camera=Gate;Preset=3};Item2={Camera=;Preset=0};"
          "Item3={Camera=;Preset=0}}}"}},
        {"preset count beyond the items present: as many presets as counted",
         L({On("PR", {"DPR:" + L({"CO:3", Reg(0, {"CAM:Gate", "ID:3"})})})}), true,
         {"CALL_PRESET{Presets={Count=3;Item1={Camera=Gate;Preset=3};Item2={Camera=;Preset=0};"
          "Item3={Camera=;Preset=0}}}"}},
        {"preset count past the ceiling",
         L({On("PR", {"DPR:" + L({"CO:4097", Reg(0, {"CAM:Gate", "ID:3"}), "PAD:" + String(8192, 'x')})})}), false,
         {}},
        {"preset count past the bytes of its text",
         L({On("PR", {"DPR:" + L({"CO:100000000", Reg(0, {"CAM:Gate", "ID:3"})})})}), false, {}},
        {"preset count that is no number", L({On("PR", {"DPR:" + L({"CO:two", Reg(0, {"CAM:Gate", "ID:3"})})})}), true,
         {"CALL_PRESET{Presets={Count=0}}"}},
        {"negative preset count", L({On("PR", {"DPR:" + L({"CO:-1"})})}), false, {}},
        {"outputs of a camera and of a device",
         L({On("SA", {"DSA:" + L({"CO:2", Reg(0, {"CAM:Gate", "ID:1"}), Reg(1, {"NO:Panel", "TP:3", "ID:R2"})})})}),
         true,
         {"ACTIVATE_OUTPUT{Outputs={Count=2;Item1={DeviceName=Gate;DeviceType=0;Output=1};"
          "Item2={DeviceName=Panel;DeviceType=3;Output=R2}}}"}},
        {"output without its output id ends the list",
         L({On("SA", {"DSA:" + L({"CO:2", Reg(0, {"CAM:Gate"}), Reg(1, {"CAM:Dock", "ID:1"})})})}), true,
         {"ACTIVATE_OUTPUT{Outputs={Count=2;Item1={DeviceName=;DeviceType=0;Output=};"
          "Item2={DeviceName=;DeviceType=0;Output=}}}"}},
        {"device kind that is no number", L({On("SA", {"DSA:" + L({"CO:1", Reg(0, {"NO:Panel", "TP:x", "ID:1"})})})}),
         false, {}},
        {"device kind beyond 8 bits keeps its low 8 bits",
         L({On("SA", {"DSA:" + L({"CO:1", Reg(0, {"NO:Panel", "TP:300", "ID:1"})})})}), true,
         {"ACTIVATE_OUTPUT{Outputs={Count=1;Item1={DeviceName=Panel;DeviceType=44;Output=1}}}"}},
        {"HTTP request", L({On("HR", {"DMT:1", "DUR:http://h/x", "DUS:u", "DPW:p", "DDT:a=1"})}), true,
         {"HTTP_REQUEST{HTTPMethod=1;URL=http://h/x;Username=u;Password=p;Data=a=1}"}},
        {"HTTP method the enumeration lacks: held as sent", L({On("HR", {"DMT:9"})}), true,
         {"HTTP_REQUEST{HTTPMethod=9;URL=;Username=;Password=;Data=}"}},
        {"timer", L({On("TI", {"DTI:T1"})}), true, {"CREATE_TIMER{Timers=T1}"}},
        {"actions in table order, keys in any case, receivers",
         L({"ar:" + L({"UGR:Admins", "usr:joao"}), On("ti", {"DTI:T"}), On("Me", {"DME:m"})}), true,
         {"SEND_MESSAGE{MessageText=m}", "CREATE_TIMER{Timers=T}"}, "Admins", "joao"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (bool packed : {false, true}) {
            TEventActions a;
            a.Receivers.Users = "stale";
            // The same expectations must hold for the plain text and for its packed form.
            const String text = packed ? CompressStringToBase64(c.Text) : c.Text;
            EXPECT_EQ(a.Deserialize(text, packed), c.Result) << packed;
            // A failure still resets the record: no actions, and the stale users cleared.
            if (!c.Result) {
                EXPECT_TRUE(a.Actions.empty());
                EXPECT_EQ(a.Receivers.Users, "");
                continue;
            }
            EXPECT_EQ(Decoded(a), c.Actions);
            EXPECT_EQ(a.Receivers.UserGroups, c.UserGroups);
            EXPECT_EQ(a.Receivers.Users, c.Users);
        }
    }
}

TEST(LegacyEventActions, ActionSchedulesComeFromAG)
{
    TEventActions a;
    // The AG sub-list inside ME holds the schedule; SG's own sub-list is kept as its
    // length-prefixed text, "4-CO:1", since "CO:1" has 4 characters.
    ASSERT_TRUE(a.Deserialize(L({On("ME", {"AG:" + L({"SG:" + L({"CO:1"}), "DM:x"})})}), false));
    std::vector<String> schedules;
    Decoded(a, &schedules);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0], "Monday=4-CO:1;Tuesday=;Wednesday=;Thursday=;Friday=;Saturday=;Sunday=x");
}

TEST(LegacyEventActions, PackedTextThatDoesNotUnpackFails)
{
    TEventActions a;
    a.Receivers.Users = "stale";
    // A packed text that does not unpack fails and still clears the users, but an empty packed
    // text is an empty success.
    EXPECT_FALSE(a.Deserialize("not*base64", true));
    EXPECT_EQ(a.Receivers.Users, "");
    EXPECT_TRUE(a.Deserialize("", true));
}

// SG, TE, QU, QT, SX, SB and DM fill Monday through Sunday, and other keys are ignored. A packed
// text read as plain yields no day keys, so it gives the empty schedule.
TEST(LegacyEventActions, ScheduleConversion)
{
    const struct {
        const char* What;
        String Text;
        bool Packed;
        const char* Expected;
    } cases[] = {
        {"empty", "", false, kNoSchedule},
        {"every day", L({"SG:1", "TE:2", "QU:3", "QT:4", "SX:5", "SB:6", "DM:7"}), false,
         "Monday=1;Tuesday=2;Wednesday=3;Thursday=4;Friday=5;Saturday=6;Sunday=7"},
        {"keys in any case and order, others ignored", L({"dm:sun", "XX:1", "sg:mon"}), false,
         "Monday=mon;Tuesday=;Wednesday=;Thursday=;Friday=;Saturday=;Sunday=sun"},
        {"packed", CompressStringToBase64(L({"QT:" + L({"CO:0"})})), true,
         "Monday=;Tuesday=;Wednesday=;Thursday=4-CO:0;Friday=;Saturday=;Sunday="},
        {"packed text read as plain", CompressStringToBase64(L({"QT:a"})), false, kNoSchedule},
    };
    for (const auto& c : cases) EXPECT_EQ(Dump(ConvertLegacySchedule(c.Text, c.Packed)), c.Expected) << c.What;
}
