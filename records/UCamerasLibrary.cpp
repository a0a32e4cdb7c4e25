/*
 * Builds the byte forms of the camera status and connection records through two key codecs, each
 * made once on its first use, and gives the parameter save and load of the three camera commands
 * whose parameters are not plain fields. The connection codec nests the PTZ section through its
 * own codec and reads the media profile after every other key. The status command pairs a table of
 * ten parameter names with an array of ten field pointers, index by index. Initializing the unit
 * queues the command registration and ties the bookmark texts to language changes.
 */
#include "UCamerasLibrary.h"

#include "ULibrary.h"
#include "UTraducao.h"

namespace fc {

namespace {

// ---- Status record

const TKeyCodec<TCameraStatusData>& StatusCodec()
{
    using R = TCameraStatusData;
    // A function-local static, so the table is built on the first call and shared after it; no
    // field here carries the required option.
    static const auto codec = TKeyCodec<R>()
        .Field("NA", &R::Name)
        .Field("DE", &R::Description)
        .Field("AC", &R::Activated)
        .Field("WO", &R::Working)
        .Field("MO", &R::Model)
        .Field("IP", &R::Address)
        .Field("AT", &R::ActiveTime)
        .Field("IT", &R::InactiveTime)
        .Field("CR", &R::ConfiguredToRecord)
        .Field("WD", &R::WrittingToDisk)
        .Field("RVF", &R::RecordedVideoFrames)
        .Field("RAF", &R::RecordedAudioFrames)
        .Field("FPS", &R::VideoFPS)
        .Field("BPS", &R::TotalBPS)
        .Field("RBS", &R::RecordedBPS)
        .Field("CN", &R::Connections)
        .Field("RS", &R::RecordingScheduling)
        .Field("IOS", &R::IOScheduling)
        // Exactly three port states.
        .FixedArray("IOP", &R::IOPortStates)
        .Field("DES", &R::DeviceEventsStatus)
        .Field("ERS", &R::EdgeRecordingEngineStatus)
        .Field("EMS", &R::EdgeRecordingMergerStatus)
        .Field("EDQ", &R::EdgeRecordingDownloadQueue)
        .Field("RB", &R::RecordedBytes)
        .Field("RD", &R::RecordingDays)
        .Field("RE", &R::RecordingDaysEstimated)
        .Field("RL", &R::RecordingLimit)
        .Field("US", &R::UsedDiskSpace)
        .Field("BS", &R::RecordingBuffer);
    return codec;
}

// ---- Connection settings

const TKeyCodec<TCameraConnectionData>& ConnectionDataCodec()
{
    using R = TCameraConnectionData;
    // A field given this option makes the load answer false when its key is missing or mistyped.
    constexpr TKeyOptions required{.Required = true};
    static const auto codec = TKeyCodec<R>()
        .Field("NAM", &R::Name)
        .Field("MDL", &R::Model)
        .Field("FWE", &R::Firmware)
        .Field("VPT", &R::VideoPort, 0, required)
        .Field("ADS", &R::Address)
        .Field("PRT", &R::Port, 0, required)
        .Field("SSL", &R::UseSSL)
        .Field("USR", &R::User)
        .Field("PWD", &R::Password)
        .Field("FGP", &R::Fingerprint)
        .Field("TMO", &R::Timeout, 0u, required)
        .Field("TPT", &R::Transport, ttAuto, required)
        // The profile's field table, read after everything else: its result is the load's.
        .Custom("PFE",
            [](const R& r, TCommParams& p, const TKeyContext& c) { p.CreateBytesParam(c.Name("PFE"), r.Profile.Serialize()); },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                TBytes blob;
                // The read's own result is ignored: the profile's Deserialize decides with
                // whatever the blob holds.
                ReadKeyValue(p, c.Name("PFE"), blob);
                return r.Profile.Deserialize(blob);
            },
            [](R& r) { r.Profile = {}; }, {.ReadLast = true})
        .Field("URY", &R::UseRelay)
        .Field("URM", &R::UseRelayMulticast)
        .Section("PTZ", &R::PTZ, CameraDataPTZCodec())
        .Field("AID", &R::AnalyticsCameraID)
        .Field("APT", &R::AnalyticsProcessType, 0, required)
        // Written "LPT", "LID"; read "LID", then the required "LPT".
        .Custom("LPT",
            [](const R& r, TCommParams& p, const TKeyContext& c) {
                // The camera ID is written after the process type, under its own key.
                WriteKeyValue(p, c.Name("LPT"), r.LPRProcessType);
                WriteKeyValue(p, c.Name("LID"), r.LPRCameraID);
            },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                // A missing "LID" clears the ID and does not fail the load; only the "LPT" read
                // decides the result.
                if (!ReadKeyValue(p, c.Name("LID"), r.LPRCameraID)) r.LPRCameraID.clear();
                return ReadKeyValue(p, c.Name("LPT"), r.LPRProcessType);
            },
            [](R& r) {
                // Reset clears both fields of the pair together.
                r.LPRCameraID.clear();
                r.LPRProcessType = 0;
            });
    return codec;
}

// Must stay in step with Totals: index 5 pairs "TotalFPS" with TotalFPS, index 9 "RecordedBPS"
// with RecordedBPS.
const char* const kTotals[] = {"TotalActivated",      "TotalDeactivated",        "TotalWorking",
                               "TotalConfiguredToRecord", "TotalWrittingToDisk", "TotalFPS",
                               "TotalFPSRecording",   "HighestRecordingBuffer",  "ReceivedBPS",
                               "RecordedBPS"};

// Pointers into the command itself, valid only while that command lives.
std::array<int32_t*, 10> Totals(TCommCommandCamerasStatus& c)
{
    return {&c.TotalActivated,      &c.TotalDeactivated,    &c.TotalWorking, &c.TotalConfiguredToRecord,
            &c.TotalWrittingToDisk, &c.TotalFPS,            &c.TotalFPSRecording, &c.HighestRecordingBuffer,
            &c.ReceivedBPS,         &c.RecordedBPS};
}

} // namespace

TBytes TCameraStatusData::Serialize() const { return StatusCodec().Serialize(*this); }
bool TCameraStatusData::Deserialize(const TBytes& Data) { return StatusCodec().Deserialize(*this, Data); }

// The full mode bit writes every parameter, the whole PTZ section included.
TBytes TCameraConnectionData::Serialize() const { return ConnectionDataCodec().Serialize(*this, ModeBit(cdsFull)); }
bool TCameraConnectionData::Deserialize(const TBytes& Data) { return ConnectionDataCodec().Deserialize(*this, Data); }

// ---- Commands ------------------------------------------------------------------------------------------

bool TCommCommandCameraData::SaveParams(TCommParams& params)
{
    // The record is written in the command's Mode; Mode does not travel, so the reader loads
    // whichever subset arrives.
    params.CreateBytesParam("Data", Data.Serialize(Mode));
    return SaveRegistrationResult(params);
}

bool TCommCommandCameraData::LoadParams(TCommParams& params)
{
    try {
        // The registration result is read first; when it fails, Data is left untouched.
        if (!LoadRegistrationResult(params)) return false;
        TBytes data;
        ReadKeyValue(params, "Data", data);
        // When data holds no bytes, every field of the record returns to its default.
        return Data.Deserialize(data);
    } catch (...) {
        // Any exception from reading becomes a plain false.
        return false;
    }
}

bool TCommCommandSetCameras::SaveParams(TCommParams& params)
{
    SaveListParam(params, "Cameras", Cameras, TListForm::Compressed);
    params.CreateStringParam("CustomAuditMsg", CustomAuditMsg);
    return true;
}

bool TCommCommandSetCameras::LoadParams(TCommParams& params)
{
    try {
        // The list result is held so that the audit message is still read.
        const bool ok = LoadListParam(params, "Cameras", Cameras, TListForm::Compressed);
        // A missing message is cleared and does not fail the load.
        if (!ReadKeyValue(params, "CustomAuditMsg", CustomAuditMsg)) CustomAuditMsg.clear();
        return ok;
    } catch (...) {
        return false;
    }
}

bool TCommCommandCamerasStatus::SaveParams(TCommParams& params)
{
    try {
        const auto totals = Totals(*this);
        for (size_t i = 0; i < totals.size(); ++i) params.CreateIntegerParam(kTotals[i], *totals[i]);
        params.CreateBytesParam("DiskRateInfo", DiskRateInfo);
        SaveListParam(params, "Cameras", Cameras, TListForm::Plain);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCommCommandCamerasStatus::LoadParams(TCommParams& params)
{
    try {
        const auto totals = Totals(*this);
        for (size_t i = 0; i < totals.size(); ++i)
            if (!ReadKeyValue(params, kTotals[i], *totals[i])) return false;
        // DiskRateInfo is optional: when it is missing the bytes are cleared.
        if (!ReadKeyValue(params, "DiskRateInfo", DiskRateInfo)) DiskRateInfo.clear();
        // The list is read plain, not compressed, and its result is the load's.
        return LoadListParam(params, "Cameras", Cameras, TListForm::Plain);
    } catch (...) {
        return false;
    }
}

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterCameraCommands()
{
    // Sixteen classes, each registered once per call.
    RegisterCommCommand<TCommCommandGetCameraData>();
    RegisterCommCommand<TCommCommandCameraData>();
    RegisterCommCommand<TCommCommandSetCameras>();
    RegisterCommCommand<TCommCommandGetCamerasStatus>();
    RegisterCommCommand<TCommCommandCamerasStatus>();
    RegisterCommCommand<TCommCommandGetCameraSnapshot>();
    RegisterCommCommand<TCommCommandCameraSnapshot>();
    RegisterCommCommand<TCommCommandGetCameraPrivacyModeState>();
    RegisterCommCommand<TCommCommandCameraPrivacyModeState>();
    RegisterCommCommand<TCommCommandSetCameraPrivacyModeState>();
    RegisterCommCommand<TCommCommandSetCameraPreset>();
    RegisterCommCommand<TCommCommandSetCameraPresetResponse>();
    RegisterCommCommand<TCommCommandNotifyCameraPTZUsage>();
    RegisterCommCommand<TCommCommandGetCameraPTZUsage>();
    RegisterCommCommand<TCommCommandCameraPTZUsage>();
    RegisterCommCommand<TCommCommandCameraPTZOutOfSchedule>();
}

void InitCamerasLibraryUnit()
{
    // Queued, so the commands are registered later, not during this call.
    AddCommandRegistration(RegisterCameraCommands);
    RegisterStartProc([] {}); // nothing to start but the language listener
    // Keeps the bookmark default texts current with the active language.
    RegisterLanguageTexts(UpdateCameraDataTexts, ReleaseCameraDataTexts);
}

} // namespace fc
