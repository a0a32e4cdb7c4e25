/*
 * Tests the camera commands and camera records. For each command they check the name, the saved
 * parameter layout and a round trip through a frame. They also check which loads fail when a
 * parameter is missing, damaged or of the wrong kind, and that values outside the named
 * enumerators are kept. A last test checks that bookmark texts follow the active language between
 * the unit's start and stop procedures. Each test that sends through a frame first calls
 * RegisterOnce<RegisterCameraCommands>.
 */
#include "UCamerasLibrary.h"

#include "CommParamsTestSupport.h"
#include "FakeLocalizationLibrary.h"
#include "LibraryTablesTestSupport.h"
#include "UFuncoesCrypt.h"
#include "ULibrary.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// Saves the command's parameters and returns their "Name:Kind" layout. A failed save is reported
// by EXPECT_TRUE but still returns the layout of whatever was written.
String LayoutOf(TCommCommand& command)
{
    TCommParams p;
    EXPECT_TRUE(command.SaveParams(p));
    return Layout(p);
}

// Builds a status record whose fields are away from their defaults. ActiveTime is 1<<40 =
// 1099511627776, which is past 32 bits and so exercises the Int64 "AT" key. The three port states
// become IOP0..IOP2, and the name carries a non-ASCII character.
TCameraStatusData Status()
{
    TCameraStatusData s;
    s.Name = "Portão";
    s.Activated = true;
    s.ActiveTime = 1LL << 40;
    s.RecordingScheduling = roEventMotion;
    s.IOScheduling = toAtivo;
    s.IOPortStates = {"a", "b", "c"};
    s.RecordingDays = 2.5f;
    s.RecordingBuffer = 9;
    return s;
}

} // namespace

// Checks every camera command against a table of its class name and expected layout, then checks
// two values inside the saved form.
TEST(CameraCommands, LayoutsThroughFrames)
{
    TCommCommandGetCameraData get;
    get.Mode = cdsView;
    TCommCommandCameraData data;
    TCommCommandSetCameras set;
    TCommCommandGetCamerasStatus getStatus;
    TCommCommandCamerasStatus status;
    TCommCommandGetCameraSnapshot getSnapshot;
    TCommCommandCameraSnapshot snapshot;
    TCommCommandGetCameraPrivacyModeState getPrivacy;
    TCommCommandCameraPrivacyModeState privacy;
    TCommCommandSetCameraPrivacyModeState setPrivacy;
    TCommCommandSetCameraPreset preset;
    TCommCommandSetCameraPresetResponse presetResponse;
    TCommCommandNotifyCameraPTZUsage notify;
    TCommCommandGetCameraPTZUsage getUsage;
    TCommCommandCameraPTZUsage usage;
    TCommCommandCameraPTZOutOfSchedule outOfSchedule;
    const struct {
        TCommCommand* Command;
        const char* Name;
        const char* Layout;
    } cases[] = {
        {&get, "TCommCommandGetCameraData", "Camera:String Mode:String"},
        {&data, "TCommCommandCameraData", "Data:Bytes RegistrationError:Integer"},
        {&set, "TCommCommandSetCameras", "Cameras:Bytes CustomAuditMsg:String"},
        {&getStatus, "TCommCommandGetCamerasStatus", "ShowDeactivated:String GroupFilter:String Filter:String"},
        {&status, "TCommCommandCamerasStatus",
         "TotalActivated:Integer TotalDeactivated:Integer TotalWorking:Integer TotalConfiguredToRecord:Integer "
         "TotalWrittingToDisk:Integer TotalFPS:Integer TotalFPSRecording:Integer HighestRecordingBuffer:Integer "
         "ReceivedBPS:Integer RecordedBPS:Integer DiskRateInfo:Bytes Cameras:Bytes"},
        {&getSnapshot, "TCommCommandGetCameraSnapshot", "Camera:String Width:Integer Height:Integer"},
        {&snapshot, "TCommCommandCameraSnapshot", "Camera:String JPEGSnapshot:Bytes"},
        {&getPrivacy, "TCommCommandGetCameraPrivacyModeState", "Camera:String"},
        {&privacy, "TCommCommandCameraPrivacyModeState", "Camera:String State:String"},
        {&setPrivacy, "TCommCommandSetCameraPrivacyModeState", "Camera:String State:String"},
        {&preset, "TCommCommandSetCameraPreset", "Camera:String VCam:Integer Data:Bytes"},
        {&presetResponse, "TCommCommandSetCameraPresetResponse", "OK:String Camera:String VCam:Integer Preset:Integer"},
        {&notify, "TCommCommandNotifyCameraPTZUsage", "Camera:String InUse:String"},
        {&getUsage, "TCommCommandGetCameraPTZUsage", "Camera:String"},
        {&usage, "TCommCommandCameraPTZUsage", "Camera:String InUseByID:Integer InUseBy:String"},
        {&outOfSchedule, "TCommCommandCameraPTZOutOfSchedule", "Camera:String"},
    };
    // Registration comes before ThroughFrame so the frame can rebuild each command by its name.
    RegisterOnce<RegisterCameraCommands>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Command->CommandName(), c.Name);
        EXPECT_EQ(LayoutOf(*c.Command), c.Layout);
        // ASSERT_NE inside the loop ends the whole test on the first null, not just this case.
        TCommCommandPtr back = ThroughFrame(*c.Command);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->CommandName(), c.Name);
    }
    TCommParams p;
    get.SaveParams(p);
    // The mode enum is saved as its enumerator's name as text, not as a number.
    EXPECT_EQ(p.ReadStringParam("Mode"), "cdsView");
    preset.Data = {4, "Portão"};
    TCommParams q;
    preset.SaveParams(q);
    // Preset data is nested as its own parameter blob holding an ID and a Descricao.
    EXPECT_EQ(Layout(q.ReadBytesParam("Data")), "ID:Integer Descricao:String");
}

// Shows that the received command keeps its own mode. Data is written in the sender's view form,
// so fields that belong only to the full form arrive empty while view fields such as Name and
// Transport arrive.
TEST(CameraCommands, CameraDataKeepsItsOwnModeAndTheViewLeavesFullFieldsAtDefault)
{
    RegisterOnce<RegisterCameraCommands>();
    TCommCommandCameraData sent;
    sent.Mode = cdsView;
    sent.RegistrationError = reNoRights;
    sent.Data.General.Name = "Entrada";
    sent.Data.General.Connection.Address = "10.0.0.9"; // full form only
    sent.Data.General.Connection.Transport = ttUDP;
    auto got = ThroughFrameAs<TCommCommandCameraData>(sent);
    ASSERT_NE(got, nullptr);
    // Sent as cdsView but received as cdsFull: the mode is not carried in the parameters.
    EXPECT_EQ(got->Mode, cdsFull);
    EXPECT_EQ(got->RegistrationError, reNoRights);
    EXPECT_EQ(got->Data.General.Name, "Entrada");
    EXPECT_EQ(got->Data.General.Connection.Transport, ttUDP);
    EXPECT_EQ(got->Data.General.Connection.Address, "");

    // Only Data is present; without RegistrationError the load must fail.
    TCommParams noResult;
    noResult.CreateBytesParam("Data", sent.Data.Serialize(cdsFull));
    TCommCommandCameraData c;
    EXPECT_FALSE(c.LoadParams(noResult));

    // A registration error and a transport this build does not name are held and travel back as sent.
    TCommCommandCameraData unnamed;
    unnamed.RegistrationError = static_cast<TRegistrationError>(11);
    unnamed.Data.General.Connection.Transport = static_cast<TTransportType>(7);
    auto held = ThroughFrameAs<TCommCommandCameraData>(unnamed);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(static_cast<int>(held->RegistrationError), 11);
    EXPECT_EQ(static_cast<int>(held->Data.General.Connection.Transport), 7);
}

// The camera list in SetCameras is compressed on save. A blob that cannot be decompressed fails
// the load, while empty bytes load as an empty list.
TEST(CameraCommands, SetCamerasIsCompressedAndADamagedListFails)
{
    RegisterOnce<RegisterCameraCommands>();
    TCommCommandSetCameras sent;
    TCameraData a, b;
    a.General.Name = "Ébano";
    b.General.Name = "ezra";
    sent.Cameras.Add(a);
    sent.Cameras.Add(b);
    sent.CustomAuditMsg = "lote";
    auto got = ThroughFrameAs<TCommCommandSetCameras>(sent);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->Cameras.Count(), 2);
    // Item order is kept, so the second camera is still at index 1.
    EXPECT_EQ(got->Cameras.GetItem(1).General.Name, "ezra");
    EXPECT_EQ(got->CustomAuditMsg, "lote");

    TCommParams p;
    sent.SaveParams(p);
    TCameraDataList plain;
    // The saved Cameras bytes must be decompressed before the list can be read.
    EXPECT_TRUE(plain.Deserialize(ZDecompressBytes(p.ReadBytesParam("Cameras"))));
    EXPECT_EQ(plain.Count(), 2);

    TCommParams damaged;
    // A short damaged blob that does not decompress into a list fails the load.
    damaged.CreateBytesParam("Cameras", TBytes{0x78, 0x9C, 1, 2, 3});
    TCommCommandSetCameras c;
    EXPECT_FALSE(c.LoadParams(damaged));
    TCommParams empty;
    empty.CreateBytesParam("Cameras", {});
    // Empty bytes are not treated as damage: the load succeeds with zero cameras.
    EXPECT_TRUE(c.LoadParams(empty));
    EXPECT_EQ(c.Cameras.Count(), 0);
}

// Unlike SetCameras, the status list is saved uncompressed, and every total is required on load.
TEST(CameraCommands, CamerasStatusNeedsEveryTotalAndCarriesAPlainList)
{
    RegisterOnce<RegisterCameraCommands>();
    TCommCommandCamerasStatus sent;
    sent.TotalWorking = 3;
    sent.RecordedBPS = 7;
    sent.Cameras.Add(Status());
    auto got = ThroughFrameAs<TCommCommandCamerasStatus>(sent);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->TotalWorking, 3);
    EXPECT_EQ(got->RecordedBPS, 7);
    ASSERT_EQ(got->Cameras.Count(), 1);
    // Comparing serialized forms checks every field of the single status record at once.
    EXPECT_EQ(got->Cameras.GetItem(0).Serialize(), Status().Serialize());

    TCommParams p;
    sent.SaveParams(p);
    TCameraStatusDataList plain;
    // Reads directly with no decompression, unlike the camera list in SetCameras.
    EXPECT_TRUE(plain.Deserialize(p.ReadBytesParam("Cameras")));
    TCommParams without;
    // Copies every other parameter name as integer 1 and drops only TotalWorking; the load is
    // expected to fail.
    for (int i = 0; i < p.Count(); ++i)
        if (p.Param(i).Name() != "TotalWorking") without.CreateIntegerParam(p.Param(i).Name(), 1);
    TCommCommandCamerasStatus c;
    EXPECT_FALSE(c.LoadParams(without));
}

// Checks the status record's key layout, a full round trip, and tolerant reads of unknown,
// wrong-kind and extra keys.
TEST(CameraStatus, LayoutDefaultsAndRoundTrip)
{
    const TCameraStatusData s = Status();
    EXPECT_EQ(Layout(s.Serialize()),
              "NA:String DE:String AC:Boolean WO:Boolean MO:String IP:String AT:Int64 IT:Int64 CR:Boolean "
              "WD:Boolean RVF:Int64 RAF:Int64 FPS:Integer BPS:Integer RBS:Integer CN:Bytes RS:Integer IOS:Integer "
              "IOP0:String IOP1:String IOP2:String DES:String ERS:String EMS:String EDQ:Bytes RB:Int64 RD:Single "
              "RE:Single RL:Integer US:Int64 BS:Integer");
    TCameraStatusData back;
    ASSERT_TRUE(back.Deserialize(s.Serialize()));
    EXPECT_EQ(back.Serialize(), s.Serialize());
    EXPECT_EQ(back.IOPortStates[2], "c");
    EXPECT_EQ(back.RecordingScheduling, roEventMotion);

    TCommParams odd;
    odd.CreateIntegerParam("RS", 9);    // no such operation: held as sent
    odd.CreateStringParam("BS", "12");  // another kind
    odd.CreateStringParam("IOP3", "d"); // a fourth port state is not read
    // The odd input still parses. The unknown RS is held, the string-typed BS leaves its field at
    // default, and IOP3 is ignored, so the result equals a default record with only RS set.
    ASSERT_TRUE(back.Deserialize(odd.Serialize()));
    EXPECT_EQ(static_cast<int>(back.RecordingScheduling), 9);
    TCameraStatusData expected;
    expected.RecordingScheduling = static_cast<TRecordingOperation>(9);
    EXPECT_EQ(back.Serialize(), expected.Serialize());
    // Two arbitrary bytes do not parse as a parameter blob, so Deserialize returns false.
    EXPECT_FALSE(back.Deserialize(TBytes{9, 9}));
}

// Checks the connection record's layout, including the nested PTZ keys, and what a load leaves
// behind when a required integer key is missing.
TEST(CameraConnection, LayoutRequiredKeysAndReadOrder)
{
    TCameraConnectionData c;
    c.Name = "Doca";
    c.VideoPort = 554;
    c.Port = 443;
    // 4000000000 is above the signed 32-bit maximum of 2147483647 but fits the unsigned
    // "TMO:Cardinal" key, which the round trip must keep exact.
    c.Timeout = 4000000000u;
    c.Transport = ttTCP;
    c.Profile.Name = "HD";
    c.PTZ.Home = 3;
    c.LPRCameraID = "lpr";
    c.LPRProcessType = 2;
    // The expected PTZ keys are taken from the codec's own full-mode save under the "PTZ" prefix,
    // so the layout string stays in step with that codec.
    const String ptz = [] {
        String s;
        TCommParams p;
        CameraDataPTZCodec().SaveParams(TCameraDataPTZ{}, p, "PTZ", ModeBit(cdsFull));
        return Layout(p);
    }();
    EXPECT_EQ(Layout(c.Serialize()),
              "NAM:String MDL:String FWE:String VPT:Integer ADS:String PRT:Integer SSL:Boolean USR:String "
              "PWD:String FGP:Bytes TMO:Cardinal TPT:Integer PFE:Bytes URY:Boolean URM:Boolean " + ptz +
              " AID:String APT:Integer LPT:Integer LID:String");
    TCameraConnectionData back;
    ASSERT_TRUE(back.Deserialize(c.Serialize()));
    EXPECT_EQ(back.Serialize(), c.Serialize());
    EXPECT_EQ(back.Timeout, 4000000000u);

    // Without "LPT": false, "LID" already read, the profile (read last) left as it was.
    for (const char* missing : {"VPT", "PRT", "TMO", "TPT", "APT", "LPT"}) {
        SCOPED_TRACE(missing);
        TCommParams all, p;
        all.Deserialize(c.Serialize());
        for (int i = 0; i < all.Count(); ++i)
            if (all.Param(i).Name() != missing) CopyParam(all.Param(i), all.Param(i).Name(), p);
        TCameraConnectionData d;
        // "antes" is a marker that shows a failed load never reaches the profile.
        d.Profile.Name = "antes";
        EXPECT_FALSE(d.Deserialize(p.Serialize()));
        EXPECT_EQ(d.Profile.Name, "antes");
        EXPECT_EQ(d.Name, "Doca");
        if (String(missing) == "LPT") {
            EXPECT_EQ(d.LPRCameraID, "lpr");
        }
    }
    TCameraConnectionData d;
    // Empty bytes fail the load.
    EXPECT_FALSE(d.Deserialize(TBytes{}));

    // A transport this build does not name is held: the keys after it and the profile are read.
    TCommParams unnamed;
    unnamed.Deserialize(c.Serialize());
    unnamed.DeleteParam("TPT");
    unnamed.CreateIntegerParam("TPT", 5);
    TCameraConnectionData held;
    ASSERT_TRUE(held.Deserialize(unnamed.Serialize()));
    EXPECT_EQ(static_cast<int>(held.Transport), 5);
    EXPECT_EQ(held.LPRProcessType, 2);
    EXPECT_EQ(held.Profile.Name, "HD");
}

// Checks that the bookmark descriptions are empty before the start procedures, follow the active
// language while running, and are empty again and stop following language changes after the stop
// procedures.
TEST(CamerasUnit, BookmarkTextsFollowTheLanguageFromStartToStop)
{
    FakeLocalizationData data;
    // One translation line supplies both the Portuguese and English text for IDS_201001, the
    // profile-change bookmark.
    UsePortugueseAndEnglish(data, TranslationLine(u"IDS_201001", u"Troca de perfil de gravação", u"Profile change"));
    auto scope = std::make_unique<FakeLocalizationScope>(data);
    // The language list and translations are reloaded so they come from the fake localization
    // data.
    LoadLanguageList();
    FreeD_Traducao();
    const test::TSavedLibraryTables tables;
    InitCamerasLibraryUnit();

    SetActiveLanguage("pt-BR");
    // No text is set until the start procedures run.
    EXPECT_EQ(TCameraData().Streaming.Recording.ProfileChange.Bookmark.Description, "");
    for (const auto& proc : StartProcs()) proc();
    EXPECT_EQ(TCameraData().Streaming.Recording.ProfileChange.Bookmark.Description, "Troca de perfil de gravação");
    EXPECT_EQ(TCameraData().Recording.Edge.Bookmark.Description, "Gravação de borda");
    SetActiveLanguage("en-US");
    // Changing the language while running updates the description without restarting.
    EXPECT_EQ(ProfileChangeBookmarkDescription(), "Profile change");
    for (const auto& proc : StopProcs()) proc();
    // The stop procedures clear the text.
    EXPECT_EQ(ProfileChangeBookmarkDescription(), "");
    SetActiveLanguage("pt-BR"); // no longer listening
    // After stop, a language change no longer fills the edge-recording text.
    EXPECT_EQ(EdgeRecordingBookmarkDescription(), "");

    // The fake scope is dropped first, then the languages are reloaded, so later tests read the
    // normal data.
    scope.reset();
    LoadLanguageList();
    FreeD_Traducao();
}
