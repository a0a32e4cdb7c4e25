/*
 * Checks the camera record's flat parameter codec against kRows, a table of every parameter in
 * write order with its kind, the serialization modes that write it, and the default a load stores.
 * The layout test filters the table by mode and compares names, kinds, order and counts with what
 * each mode writes. The fixture builds Alternative, a container with a non-default value for every
 * row, and loads it into Data. The tests then check round trips, that an empty container or wrong
 * kinds bring back defaults, and that the filters form carries only the image rows. The remaining
 * tests cover identifiers, ordinals kept as sent, bytes that are no container, and the live-view
 * form of manual events.
 */
#include "UCameraData.h"

#include "CommParamsTestSupport.h"
#include "UManualEventsLibrary.h"
#include "UMediaProfilesLibrary.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace fc;
using namespace fc::test;

namespace {

// Every parameter of the record in write order: name, kind, the modes that write it, and the default a load
// stores when it is missing or of another kind. "@..." names a default computed at run time; "@keep" keeps
// the field's value.
struct TRow {
    const char* Name;
    const char* Kind;
    // Letters from "FVX": F for cdsFull, V for cdsView, X for cdsFilters. A row is written in each
    // mode whose letter it holds.
    const char* Modes;
    // Text in the form ValueText produces: "True" or "False" for Booleans and lowercase hex for
    // Bytes. "@keep" rows have no fixed default.
    const char* Default;
};

// Rows follow the saved order exactly, since ExpectDefaults and the layout test compare position
// by position. A new record parameter needs a row at its place here, and the counts in the layout
// test must change with it.
const TRow kRows[] = {
    {"GeneralKEVA", "Bytes", "FV", "@zero16"},
    {"GeneralName", "String", "FV", ""},
    {"GeneralDescription", "String", "FV", ""},
    {"GeneralModel", "String", "FV", "3S Vision N1071"},
    {"GeneralFirmware", "String", "FV", "1.01"},
    {"GeneralChannel", "Integer", "FV", "1"},
    {"GeneralShortcut", "String", "FV", ""},
    {"GeneralLatitude", "Single", "FV", "0"},
    {"GeneralLongitude", "Single", "FV", "0"},
    {"GeneralMemo", "String", "FV", ""},
    {"GeneralActivate", "Boolean", "FV", "True"},
    {"GeneralGroup", "Bytes", "FV", "@zero16"},
    {"GeneralDirectory", "String", "F", ""},
    {"GeneralConnectionAddress", "String", "F", ""},
    {"GeneralConnectionPort", "Integer", "F", "80"},
    {"GeneralConnectionUseSSL", "Boolean", "F", "False"},
    {"GeneralConnectionUsername", "String", "F", ""},
    {"GeneralConnectionPassword", "String", "F", ""},
    {"GeneralConnectionTimeout", "Integer", "F", "30000"},
    {"GeneralConnectionTransport", "Integer", "FV", "0"},
    {"MotionDetectionDetectionType", "Integer", "F", "0"},
    {"MotionDetectionUseIFrameOnly", "Boolean", "F", "False"},
    {"MotionDetectionEndInterval", "Integer", "F", "1500"},
    {"MotionDetectionProfileUseProfile", "Boolean", "F", "False"},
    {"MotionDetectionProfileProfile", "String", "F", "@rec"},
    {"MotionDetectionSensorArea", "String", "F", ""},
    {"MotionDetectionSensorDetectionType", "Integer", "F", "1"},
    {"MotionDetectionSensorSensitivity", "Integer", "F", "80"},
    {"MotionDetectionAutoDisablePTZDisableOnPTZOperation", "Boolean", "F", "False"},
    {"MotionDetectionAutoDisablePTZDisableOnPTZPreset", "Boolean", "F", "False"},
    {"MotionDetectionAutoDisablePTZHoldoffTime", "Integer", "F", "3"},
    {"AudioInputActivate", "Boolean", "FV", "True"},
    {"AudioOutputActivate", "Boolean", "FV", "True"},
    {"ImageAttributesRed", "Integer", "FVX", "0"},
    {"ImageAttributesGreen", "Integer", "FVX", "0"},
    {"ImageAttributesBlue", "Integer", "FVX", "0"},
    {"ImageAttributesContrast", "Integer", "FVX", "0"},
    {"ImageAttributesBrightness", "Integer", "FVX", "0"},
    {"ImageAttributesSaturation", "Integer", "FVX", "255"},
    {"ImageFiltersFlip", "Boolean", "FVX", "False"},
    {"ImageFiltersFlop", "Boolean", "FVX", "False"},
    {"ImageFiltersGrayscale", "Boolean", "FVX", "False"},
    {"ImageFiltersInvert", "Boolean", "FVX", "False"},
    {"ImageFiltersSharpen", "Boolean", "FVX", "False"},
    {"ImageFiltersSharpenFactor", "Integer", "FVX", "2"},
    {"ImageFiltersDeinterlacing", "Boolean", "FVX", "False"},
    {"ImageFiltersCropActivate", "Boolean", "FVX", "False"},
    {"ImageFiltersCropBilinearStretch", "Boolean", "FVX", "False"},
    {"ImageFiltersCropData", "Bytes", "FVX", ""},
    {"LensLensType", "Integer", "FV", "0"},
    {"LensData", "Bytes", "FV", ""},
    {"StreamingMediaProfiles", "String", "FV", "@profiles"},
    {"StreamingRecordingMediaProfile", "String", "F", "@rec"},
    {"StreamingRecordingProfileChangeChangeOnMotion", "Boolean", "F", "False"},
    {"StreamingRecordingProfileChangeMediaProfile", "String", "F", ""},
    {"StreamingRecordingProfileChangeChangeOnEventActive", "Boolean", "F", "False"},
    {"StreamingRecordingProfileChangeChangeOnEventStartEvents", "String", "F", ""},
    {"StreamingRecordingProfileChangeChangeOnEventEndEvents", "String", "F", ""},
    {"StreamingRecordingProfileChangeBookmarkActivate", "Boolean", "F", "False"},
    {"StreamingRecordingProfileChangeBookmarkColor", "Integer", "F", "255"},
    {"StreamingRecordingProfileChangeBookmarkDescription", "String", "F", "@201001"},
    {"StreamingRecordingSnapshotBufferActivate", "Boolean", "F", "False"},
    {"StreamingRecordingSnapshotBufferSize", "Integer", "F", "5"},
    {"StreamingVisualizationInternalAddress", "String", "FV", ""},
    {"StreamingVisualizationInternalPort", "Integer", "FV", "80"},
    {"StreamingVisualizationExternalAddress", "String", "FV", ""},
    {"StreamingVisualizationExternalPort", "Integer", "FV", "80"},
    {"StreamingVisualizationUsername", "String", "FV", ""},
    {"StreamingVisualizationPassword", "String", "FV", ""},
    {"StreamingVisualizationTimeout", "Integer", "FV", "4000"},
    {"StreamingVisualizationMediaProfile", "String", "FV", "@vis"},
    {"StreamingVisualizationMobileMediaProfile", "String", "FV", "@vis"},
    {"StreamingVisualizationRelay", "Boolean", "FV", "True"},
    {"StreamingVisualizationCameraSelectionActive", "Boolean", "FV", "False"},
    {"StreamingVisualizationCameraSelectionChangeMediaProfile", "String", "FV", ""},
    {"RecordingConfigRecordingType", "Integer", "F", "2"},
    {"RecordingConfigRecordingDays", "Integer", "F", "30"},
    {"RecordingConfigKeepConnectionOpen", "Boolean", "F", "False"},
    {"RecordingConfigBufferPre", "Integer", "F", "3"},
    {"RecordingConfigBufferPos", "Integer", "F", "3"},
    {"RecordingConfigSchedulingSchedule", "Bytes", "F", ""},
    {"RecordingConfigSchedulingInitialEvents", "String", "F", ""},
    {"RecordingConfigSchedulingFinalEvents", "String", "F", ""},
    {"RecordingEdgeActivate", "Boolean", "F", "False"},
    {"RecordingEdgeSelfHealingActivate", "Boolean", "F", "False"},
    {"RecordingEdgeBookmarkActivate", "Boolean", "F", "True"},
    {"RecordingEdgeBookmarkColor", "Integer", "F", "255"},
    {"RecordingEdgeBookmarkDescription", "String", "F", "@201000"},
    {"RecordingArchivingActivate", "Boolean", "F", "False"},
    {"RecordingArchivingDirectory", "String", "F", ""},
    {"RecordingArchivingWipeRecordings", "Boolean", "F", "True"},
    {"RecordingArchivingWipeRecordingsDays", "Integer", "F", "2"},
    {"RecordingArchivingSyncDays", "Integer", "F", "1"},
    {"RecordingArchivingOperationSchedule", "Bytes", "F", ""},
    {"RecordingArchivingArchivingErrorAlert", "Boolean", "F", "True"},
    {"RecordingArchivingArchivingCompleteAlert", "Boolean", "F", "False"},
    {"RecordingArchivingAlertGroup", "String", "F", ""},
    {"RecordingMetadataActivate", "Boolean", "F", "False"},
    {"RecordingMetadataMetadataType", "Integer", "F", "0"},
    {"RecordingMetadataSourceObject", "String", "F", ""},
    {"RightsPlaybackUsers", "String", "F", ""},
    {"RightsPlaybackUserGroups", "String", "F", ""},
    {"RightsLiveViewUsers", "String", "F", ""},
    {"RightsLiveViewUserGroups", "String", "F", ""},
    {"RightsPTZUsers", "String", "F", ""},
    {"RightsPTZUserGroups", "String", "F", ""},
    {"RightsAudioListenUsers", "String", "F", ""},
    {"RightsAudioListenUserGroups", "String", "F", ""},
    {"RightsAudioSpeakUsers", "String", "F", ""},
    {"RightsAudioSpeakUserGroups", "String", "F", ""},
    {"PTZActivate", "Boolean", "FV", "True"},
    {"PTZPTZType", "Integer", "FV", "1"},
    {"PTZDriver", "String", "FV", ""},
    {"PTZID485", "Integer", "FV", "0"},
    {"PTZCOMPort", "Integer", "FV", "1"},
    {"PTZPresets", "String", "FV", ""},
    {"PTZHome", "Integer", "FV", "-1"},
    {"PTZOperationScheduleSchedule", "Bytes", "FV", ""},
    {"PTZOperationScheduleExcludedUserGroups", "String", "FV", ""},
    {"PTZOperationScheduleExcludedUsers", "String", "FV", ""},
    {"PTZUsageUsageTime", "Integer", "F", "60"},
    {"PTZUsageKeepLastUser", "Boolean", "F", "False"},
    {"PTZLockUnlockTimer", "Boolean", "F", "False"},
    {"PTZLockUnlockTime", "Integer", "F", "120"},
    {"PTZLockUnlockOnDeselect", "Boolean", "FV", "True"},
    {"PTZPatrolActive", "Boolean", "FV", "True"},
    {"PTZPatrolResumeOnExit", "Boolean", "FV", "True"},
    {"PTZPatrolAllowStop", "Boolean", "FV", "False"},
    {"PTZPatrolSchemes", "Bytes", "FV", ""},
    {"PTZPatrolResumeAfterTime", "Boolean", "F", "True"},
    {"PTZPatrolResumeAfterTimeInt", "Integer", "F", "60"},
    {"PTZPatrolSchedule", "Bytes", "F", ""},
    {"PTZAuxiliaryList", "Bytes", "FV", ""},
    {"PTZJoystickDelay", "Integer", "FV", "200"},
    {"PTZJoystickPanScaleMin", "Integer", "FV", "@keep"},
    {"PTZJoystickPanScaleMax", "Integer", "FV", "@keep"},
    {"PTZJoystickTiltScaleMin", "Integer", "FV", "@keep"},
    {"PTZJoystickTiltScaleMax", "Integer", "FV", "@keep"},
    {"PTZJoystickZoomScaleMin", "Integer", "FV", "@keep"},
    {"PTZJoystickZoomScaleMax", "Integer", "FV", "@keep"},
    {"PTZJoystickFocusScaleMin", "Integer", "FV", "@keep"},
    {"PTZJoystickFocusScaleMax", "Integer", "FV", "@keep"},
    {"PTZJoystickIrisScaleMin", "Integer", "FV", "@keep"},
    {"PTZJoystickIrisScaleMax", "Integer", "FV", "@keep"},
    {"IOInputInputEvents", "String", "F", ""},
    {"IOInputPoolingInterval", "Integer", "F", "2000"},
    {"IOInputTimeout", "Integer", "F", "10000"},
    {"IOInputScheduling", "Bytes", "F", ""},
    {"IOOutputScripts", "String", "F", ""},
    {"IOVPortsDigitalPortCount", "Integer", "F", "0"},
    {"IOVPortsDigitalPortState", "Integer", "F", "1"},
    {"EventsManualEvents", "String", "FV", ""},
    {"EventsCommunicationFailureActivate", "Boolean", "F", "True"},
    {"EventsCommunicationFailureFailureTime", "Integer", "F", "60"},
    {"EventsCommunicationFailureRetrigger", "Boolean", "F", "True"},
    {"EventsCommunicationFailureEventActionsActions", "Bytes", "F", ""},
    {"EventsCommunicationFailureEventActionsReceiversUserGroups", "String", "F", ""},
    {"EventsCommunicationFailureEventActionsReceiversUsers", "String", "F", ""},
    {"EventsCommunicationRestoredActivate", "Boolean", "F", "True"},
    {"EventsCommunicationRestoredTriggerOnFailureOnly", "Boolean", "F", "True"},
    {"EventsCommunicationRestoredEventActionsActions", "Bytes", "F", ""},
    {"EventsCommunicationRestoredEventActionsReceiversUserGroups", "String", "F", ""},
    {"EventsCommunicationRestoredEventActionsReceiversUsers", "String", "F", ""},
    {"EventsRecordingFailureActivate", "Boolean", "F", "True"},
    {"EventsRecordingFailureRearmTime", "Integer", "F", "3600"},
    {"EventsRecordingFailureEventActionsActions", "Bytes", "F", ""},
    {"EventsRecordingFailureEventActionsReceiversUserGroups", "String", "F", ""},
    {"EventsRecordingFailureEventActionsReceiversUsers", "String", "F", ""},
    {"EventsRecordingRestoredActivate", "Boolean", "F", "True"},
    {"EventsRecordingRestoredEventActionsActions", "Bytes", "F", ""},
    {"EventsRecordingRestoredEventActionsReceiversUserGroups", "String", "F", ""},
    {"EventsRecordingRestoredEventActionsReceiversUsers", "String", "F", ""},
    {"EventsMotionDetectionActivate", "Boolean", "F", "False"},
    {"EventsMotionDetectionRearmTime", "Integer", "F", "10"},
    {"EventsMotionDetectionRearmTimeEmail", "Integer", "F", "300"},
    {"EventsMotionDetectionScheduling", "Bytes", "F", ""},
    {"EventsMotionDetectionEventActionsActions", "Bytes", "F", ""},
    {"EventsMotionDetectionEventActionsReceiversUserGroups", "String", "F", ""},
    {"EventsMotionDetectionEventActionsReceiversUsers", "String", "F", ""},
    {"EventsAudioDetectionHighActivate", "Boolean", "F", "False"},
    {"EventsAudioDetectionHighThreshold", "Integer", "F", "50"},
    {"EventsAudioDetectionHighDetectionTime", "Double", "F", "1.0"},
    {"EventsAudioDetectionHighScheduling", "Bytes", "F", ""},
    {"EventsAudioDetectionHighEventActionsActions", "Bytes", "F", ""},
    {"EventsAudioDetectionHighEventActionsReceiversUserGroups", "String", "F", ""},
    {"EventsAudioDetectionHighEventActionsReceiversUsers", "String", "F", ""},
    {"EventsAudioDetectionLowActivate", "Boolean", "F", "False"},
    {"EventsAudioDetectionLowThreshold", "Integer", "F", "50"},
    {"EventsAudioDetectionLowDetectionTime", "Double", "F", "1.0"},
    {"EventsAudioDetectionLowScheduling", "Bytes", "F", ""},
    {"EventsAudioDetectionLowEventActionsActions", "Bytes", "F", ""},
    {"EventsAudioDetectionLowEventActionsReceiversUserGroups", "String", "F", ""},
    {"EventsAudioDetectionLowEventActionsReceiversUsers", "String", "F", ""},
    {"EventsDeviceEventsActivate", "Boolean", "F", "False"},
    {"EventsDeviceEventsEvents", "Bytes", "F", ""},
    {"PrivacyPrivacyMaskMask", "String", "FV", ""},
    {"PrivacyPrivacyMaskMaskType", "Integer", "FV", "0"},
    {"PrivacyPrivacyMaskBlurFactor", "Integer", "FV", "1"},
    {"PrivacyPrivacyMaskUsers", "String", "F", ""},
    {"PrivacyPrivacyMaskUserGroups", "String", "F", ""},
    {"PrivacyPrivacyModeLogic", "Integer", "F", "0"},
    {"PrivacyPrivacyModeAutoDeactivate", "Boolean", "F", "False"},
    {"PrivacyPrivacyModeAutoDeactivateTime", "Integer", "F", "600"},
    {"PrivacyPrivacyModeAutoOperationOnPTZUsage", "Boolean", "F", "False"},
    {"PrivacyPrivacyModeAutoOperationOnPTZPatrol", "Boolean", "F", "False"},
    {"PrivacyPrivacyModeUserGroups", "String", "F", ""},
    {"PrivacyPrivacyModeUsers", "String", "F", ""},
    {"ObjectLinksObjectLinks", "Bytes", "FV", ""},
    {"OperationalMapsIconFilename", "String", "FV", "Camera_3dRight_Blue.png"},
};

// Indexes "FVX" by the mode's ordinal, so it relies on cdsFull, cdsView and cdsFilters being 0, 1
// and 2. For example, cdsView picks 'V', which a row of "FV" holds and a row of "F" does not.
bool InMode(const TRow& r, TCameraDataSerializationMode m)
{
    return String(r.Modes).find("FVX"[m]) != String::npos;
}

// Two lowercase hex digits per byte, so {1, 0xAB} gives "01ab" and no bytes give the empty text.
// The buffer fits two digits plus the terminator.
String Hex(const TBytes& b)
{
    String s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

// %g drops trailing zeros, so 1.0 prints as "1" and 12.5 as "12.5". Saved values and expected
// defaults both go through this routine, so Singles and Doubles compare as the same text.
String Real(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Casts by the parameter's own kind; any kind outside this switch prints as "<other>" and so never
// matches a table value.
String ValueText(const TCommParam& p)
{
    switch (p.GetParamType()) {
    case ptInteger: return std::to_string(static_cast<const TCommParamInteger&>(p).Data());
    case ptBoolean: return static_cast<const TCommParamBoolean&>(p).Data() ? "True" : "False";
    case ptString: return static_cast<const TCommParamString&>(p).Data();
    case ptBytes: return Hex(static_cast<const TCommParamBytes&>(p).Data());
    case ptSingle: return Real(static_cast<const TCommParamSingle&>(p).Data());
    case ptDouble: return Real(static_cast<const TCommParamDouble&>(p).Data());
    default: return "<other>";
    }
}

// "Name=value" per parameter, in container order.
std::vector<String> Values(TCommParams& p)
{
    std::vector<String> v;
    for (int i = 0; i < p.Count(); ++i) v.push_back(p.Param(i).Name() + "=" + ValueText(p.Param(i)));
    return v;
}

std::vector<String> Values(const TBytes& form)
{
    TCommParams p;
    // EXPECT rather than ASSERT, because the function returns a value.
    EXPECT_TRUE(p.Deserialize(form));
    return Values(p);
}

String Kind(const TRow& r) { return r.Kind; }

// A value unlike the default, by kind; scales get values of their own.
void AddAlternative(TCommParams& p, const TRow& r, int i)
{
    // Integer defaults move up by one, so "80" becomes 81 and "-1" becomes 0. "@keep" scales get
    // 100 plus the row index, which makes each scale distinct. Booleans flip. Strings become "v"
    // followed by the index.
    const String kind = Kind(r), def = r.Default;
    // Identifier rows get 16 bytes of i+1, a full-length value unlike their default; other byte
    // rows get the index followed by 0xAB. Singles get 12.5 plus the index, exact in float.
    // Doubles get 2.5, unlike their "1.0" default. An unknown kind fails the test.
    if (kind == "Integer")
        p.CreateIntegerParam(r.Name, def == "@keep" ? 100 + i : std::stoi(def) + 1); // +1 stays a valid ordinal
    else if (kind == "Boolean")
        p.CreateBooleanParam(r.Name, def != "True");
    else if (kind == "String")
        p.CreateStringParam(r.Name, "v" + std::to_string(i));
    else if (kind == "Bytes")
        p.CreateBytesParam(r.Name, def == "@zero16" ? TBytes(16, static_cast<uint8_t>(i + 1))
                                                    : TBytes{static_cast<uint8_t>(i), 0xAB});
    else if (kind == "Single")
        p.CreateSingleParam(r.Name, 12.5f + static_cast<float>(i));
    else if (kind == "Double")
        p.CreateDoubleParam(r.Name, 2.5);
    else
        ADD_FAILURE() << r.Name;
}

// The same name in a kind the field does not read.
void AddWrongKind(TCommParams& p, const TRow& r)
{
    // String rows get an Integer and every other row gets a String, so no row is offered in the
    // kind it reads.
    if (Kind(r) == "String") p.CreateIntegerParam(r.Name, 5);
    else p.CreateStringParam(r.Name, "x");
}

// Turns a row's default into the text the saved parameter should show. "@" tokens become run-time
// values, "@keep" becomes the alternative passed in, and Single or Double defaults go through
// Real, so "1.0" becomes "1".
String ExpectedDefault(const TRow& r, const String& kept)
{
    const String def = r.Default;
    if (def == "@keep") return kept;
    if (def == "@zero16") return Hex(TBytes(16, 0));
    if (def == "@rec") return RecordingProfileName();
    if (def == "@vis") return VisualizationProfileName();
    if (def == "@profiles") return GetDefaultCameraMediaProfiles();
    if (def == "@201001") return ProfileChangeBookmarkDescription();
    if (def == "@201000") return EdgeRecordingBookmarkDescription();
    if (Kind(r) == "Single" || Kind(r) == "Double") return Real(std::stod(def));
    return def;
}

class CameraDataCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fills Alternative with one non-default value per row, numbered by position, then loads
        // it into Data. The load must succeed so the other tests start from known values.
        int i = 0;
        for (const TRow& r : kRows) AddAlternative(Alternative, r, i++);
        ASSERT_TRUE(Data.ReadParams(Alternative, ""));
    }
    // Saved in full, each parameter must hold its default; scales keep the alternative values.
    void ExpectDefaults(const TCameraData& d)
    {
        const std::vector<String> saved = Values(d.Serialize(cdsFull));
        const std::vector<String> alternative = Values(Alternative);
        // Alternative has one parameter per row, so checking the saved size keeps kRows[i] and
        // alternative[i] in range below.
        ASSERT_EQ(saved.size(), std::size(kRows));
        // The saved values, the alternative values and kRows line up by index because all three
        // follow write order. For a "@keep" scale at row i, the text after '=' is 100 + i, which
        // it must still hold.
        for (size_t i = 0; i < saved.size(); ++i) {
            const String kept = alternative[i].substr(alternative[i].find('=') + 1);
            EXPECT_EQ(saved[i], String(kRows[i].Name) + "=" + ExpectedDefault(kRows[i], kept));
        }
    }
    // One parameter per kRows row, in table order.
    TCommParams Alternative;
    // Holds the alternative values after SetUp unless a test loads it again.
    TCameraData Data;
};

} // namespace

TEST(CameraDataLayout, NamesKindsAndOrderInEachMode)
{
    const struct {
        TCameraDataSerializationMode Mode;
        size_t Count;
    } modes[] = {{cdsFull, 209}, {cdsView, 79}, {cdsFilters, 16}};
    const TCameraData d;
    for (const auto& m : modes) {
        SCOPED_TRACE(m.Mode);
        String expected;
        size_t count = 0;
        for (const TRow& r : kRows) {
            if (!InMode(r, m.Mode)) continue;
            // The post-increment puts a space before every entry except the first.
            if (count++) expected += ' ';
            expected += String(r.Name) + ":" + r.Kind;
        }
        EXPECT_EQ(count, m.Count);
        // A default TCameraData is enough, since Layout looks only at names and kinds.
        EXPECT_EQ(Layout(d.Serialize(m.Mode)), expected);
    }
}

TEST_F(CameraDataCodecTest, NonDefaultValuesRoundTrip)
{
    // Equal value lists show that every alternative value was stored and saved back under its own
    // name and at its own position.
    EXPECT_EQ(Values(Data.Serialize(cdsFull)), Values(Alternative));
    TCameraData back;
    ASSERT_TRUE(back.Deserialize(Data.Serialize(cdsFull)));
    EXPECT_EQ(back.Serialize(cdsFull), Data.Serialize(cdsFull));
}

TEST_F(CameraDataCodecTest, AnEmptyContainerGivesEveryDefault)
{
    // No bytes read as an empty container, so every field takes its default while the scales keep
    // their alternative values.
    ASSERT_TRUE(Data.Deserialize({}));
    ExpectDefaults(Data);
}

TEST_F(CameraDataCodecTest, AWrongKindFallsBackToTheDefault)
{
    TCommParams wrong;
    for (const TRow& r : kRows) AddWrongKind(wrong, r);
    // Every parameter is present but in the wrong kind, which a load treats as missing, so the
    // result matches the empty case.
    ASSERT_TRUE(Data.ReadParams(wrong, ""));
    ExpectDefaults(Data);
}

TEST_F(CameraDataCodecTest, TheFiltersFormKeepsOnlyTheImage)
{
    TCameraData back;
    // Preset so the checks below show that a scale absent from the form is left alone.
    back.PTZ.Joystick.PanScale = {-3, 3};
    ASSERT_TRUE(back.Deserialize(Data.Serialize(cdsFilters)));
    // The filters form carries only the image rows, so their alternative values come back while
    // every other field takes its load default.
    EXPECT_EQ(back.Image.Attributes.Saturation, Data.Image.Attributes.Saturation);
    EXPECT_EQ(back.Image.Filters.Crop.Data, Data.Image.Filters.Crop.Data);
    EXPECT_EQ(back.General.Model, "3S Vision N1071");
    EXPECT_EQ(back.Recording.Config.RecordingType, rtContinuous);
    EXPECT_EQ(back.PTZ.Home, -1);
    EXPECT_EQ(back.OperationalMaps.IconFilename, "Camera_3dRight_Blue.png");
    EXPECT_EQ(back.PTZ.Joystick.PanScale.Min, -3); // a missing scale keeps its value
    EXPECT_EQ(back.PTZ.Joystick.PanScale.Max, 3);
}

TEST(CameraDataValues, IdentifierOrdinalsAndBytes)
{
    TCameraData d;
    TCommParams p;
    p.CreateBytesParam("GeneralKEVA", TBytes(15, 7));   // not an identifier: the empty one
    p.CreateBytesParam("GeneralGroup", TBytes(16, 9));
    // Ordinals are held as sent, named or not, and written back unchanged.
    p.CreateIntegerParam("GeneralConnectionTransport", 7);
    p.CreateIntegerParam("PTZPTZType", -1);
    p.CreateIntegerParam("LensLensType", 2);
    ASSERT_TRUE(d.ReadParams(p, ""));
    // An identifier of the wrong length reads as empty, while a 16-byte group is taken as it is.
    EXPECT_TRUE(d.General.KEVA.IsEmpty());
    EXPECT_EQ(d.General.Group.ToBytes(), TBytes(16, 9));
    EXPECT_EQ(static_cast<int>(d.General.Connection.Transport), 7);
    EXPECT_EQ(static_cast<int>(d.PTZ.PTZType), -1);
    // An ordinal of 2 is a named lens type and reads as ltFisheye.
    EXPECT_EQ(d.Lens.LensType, ltFisheye);
    TCommParams saved;
    d.SaveParams(saved, "", cdsFull);
    EXPECT_EQ(saved.ReadIntegerParam("GeneralConnectionTransport"), 7);
    EXPECT_EQ(saved.ReadIntegerParam("PTZPTZType"), -1);

    // Bytes that are no container change nothing and answer false; no bytes give the defaults.
    d.General.Name = "Portão";
    EXPECT_FALSE(d.Deserialize(TBytes{1, 2, 3}));
    EXPECT_EQ(d.General.Name, "Portão");
    EXPECT_TRUE(d.Deserialize({}));
    EXPECT_EQ(d.General.Name, "");
}

TEST(CameraDataValues, TheViewCarriesTheLiveViewFormOfTheManualEvents)
{
    TCameraData d;
    // With no manual events, the live form is a fixed text.
    EXPECT_EQ(d.Events.MakeLiveViewManualEvents(), "4-CO:0");

    TManualEvent a{"Porta", "Abrir", {}}, b{"Pânico", "", {}};
    a.EventActions.Receivers.Users = "ana";
    // The stored text comes from EncodeManualEvents with its flag set. The view mode writes the
    // live-view encoding instead, and the full mode writes the stored text unchanged.
    d.Events.ManualEvents = EncodeManualEvents({a, b}, true);
    TCommParams view;
    d.SaveParams(view, "", cdsView);
    EXPECT_EQ(view.ReadStringParam("EventsManualEvents"), EncodeLiveViewManualEvents({a, b}));
    TCommParams full;
    d.SaveParams(full, "", cdsFull);
    EXPECT_EQ(full.ReadStringParam("EventsManualEvents"), d.Events.ManualEvents);

    // Read back from the view: the live form, which decodes only uncompressed.
    TCameraData back;
    ASSERT_TRUE(back.ReadParams(view, ""));
    TManualEventArray events;
    EXPECT_TRUE(DecodeManualEvents(back.Events.ManualEvents, events, false));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Name, "Pânico");
    // The live form keeps the event names but drops receiver users, so the user set on the first
    // event is gone.
    EXPECT_TRUE(events[0].EventActions.Receivers.Users.empty());

    // Text that is not a stored manual-events text: no events, never an exception.
    d.Events.ManualEvents = "\xFF\xFE not base64";
    EXPECT_EQ(d.Events.MakeLiveViewManualEvents(), "4-CO:0");
}
