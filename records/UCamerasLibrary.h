// Cameras: the run-time status record, the camera lists, the camera commands both services register, and the
// connection settings of one camera as the analytics and plate-recognition records carry them. The
// configuration record itself is UCameraData.
#pragma once

#include "UCameraData.h"
#include "UCommCommandLibrary.h"
#include "UFuncoes.h"
#include "UMediaProfilesLibrary.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"

#include <array>

namespace fc {

// ---- Status of one camera: short fixed keys ("NA", "DE", ...), every one optional on reading

struct TCameraStatusData {
    String Name;
    String Description;
    bool Activated = false;
    bool Working = false;
    String Model;
    String Address;
    int64_t ActiveTime = 0;
    int64_t InactiveTime = 0;
    bool ConfiguredToRecord = false;
    bool WrittingToDisk = false;
    int64_t RecordedVideoFrames = 0;
    int64_t RecordedAudioFrames = 0;
    int32_t VideoFPS = 0;
    int32_t TotalBPS = 0;
    int32_t RecordedBPS = 0;
    TBytes Connections;
    TRecordingOperation RecordingScheduling = roDoNotRecord;
    TEstadoAtivoInativo IOScheduling = toInativo;
    std::array<String, 3> IOPortStates; // "IOP0" to "IOP2"
    String DeviceEventsStatus;
    String EdgeRecordingEngineStatus;
    String EdgeRecordingMergerStatus;
    TBytes EdgeRecordingDownloadQueue;
    int64_t RecordedBytes = 0;
    float RecordingDays = 0;
    float RecordingDaysEstimated = 0;
    int32_t RecordingLimit = 0;
    int64_t UsedDiskSpace = 0;
    int32_t RecordingBuffer = 0;

    TBytes Serialize() const;
    // Non-empty bytes that are not a container answer false.
    bool Deserialize(const TBytes& Data);
};

// ---- Lists

// Sorted by nothing; Compare orders by General.Name under Unicode case folding.
class TCameraDataList : public TSerializableSimpleDataList<TCameraData> {
public:
    TBytes SerializeItem(const TCameraData& Item) override { return Item.Serialize(cdsFull); }
    bool DeserializeItem(TCameraData& Item, const TBytes& Data) override { return Item.Deserialize(Data); }

protected:
    int CompareItems(const TCameraData& A, const TCameraData& B) const override
    {
        return CompareTextIgnoringCase(A.General.Name, B.General.Name);
    }
};

class TCameraStatusDataList : public TSerializableSimpleDataList<TCameraStatusData> {
public:
    TBytes SerializeItem(const TCameraStatusData& Item) override { return Item.Serialize(); }
    bool DeserializeItem(TCameraStatusData& Item, const TBytes& Data) override { return Item.Deserialize(Data); }
};

// ---- Connection settings of one camera

struct TCameraConnectionData {
    String Name;
    String Model;
    String Firmware;
    int32_t VideoPort = 0;
    String Address;
    int32_t Port = 0;
    bool UseSSL = false;
    String User;
    String Password;
    TBytes Fingerprint;
    uint32_t Timeout = 0;
    TTransportType Transport = ttAuto;
    TMediaProfileData Profile; // "PFE": its field-table form, read last
    bool UseRelay = false;
    bool UseRelayMulticast = false;
    TCameraDataPTZ PTZ; // the PTZ section under "PTZ", every parameter
    String AnalyticsCameraID;
    int32_t AnalyticsProcessType = 0;
    String LPRCameraID;
    int32_t LPRProcessType = 0;

    // Empty bytes when the save fails.
    TBytes Serialize() const;
    // False when "VPT", "PRT", "TMO", "TPT", "APT" or "LPT" is missing or mistyped (the fields read before it
    // are replaced, the later ones kept) or the profile does not load.
    bool Deserialize(const TBytes& Data);
};

// ---- Commands

class TCommCommandGetCameraData : public TCommCommand {
public:
    String Camera;
    TCameraDataSerializationMode Mode = cdsFull;
    FC_CLASS(TCommCommandGetCameraData, TCommCommand, Camera, Mode)
};

// "Data" (the record in the command's Mode, which itself does not travel), then "RegistrationError".
class TCommCommandCameraData : public TCommCommandRegistrationResult {
public:
    TCameraData Data;
    TCameraDataSerializationMode Mode = cdsFull;
    FC_CLASS(TCommCommandCameraData, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Cameras" is the zlib-compressed list.
class TCommCommandSetCameras : public TCommCommand {
public:
    TCameraDataList Cameras;
    String CustomAuditMsg;
    FC_CLASS(TCommCommandSetCameras, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetCamerasStatus : public TCommCommand {
public:
    bool ShowDeactivated = false;
    String GroupFilter;
    String Filter;
    FC_CLASS(TCommCommandGetCamerasStatus, TCommCommand, ShowDeactivated, GroupFilter, Filter)
};

// Ten required totals, then "DiskRateInfo" and the plain (not compressed) "Cameras" list.
class TCommCommandCamerasStatus : public TCommCommand {
public:
    int32_t TotalActivated = 0, TotalDeactivated = 0, TotalWorking = 0, TotalConfiguredToRecord = 0,
            TotalWrittingToDisk = 0, TotalFPS = 0, TotalFPSRecording = 0, HighestRecordingBuffer = 0,
            ReceivedBPS = 0, RecordedBPS = 0;
    TBytes DiskRateInfo;
    TCameraStatusDataList Cameras;
    FC_CLASS(TCommCommandCamerasStatus, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetCameraSnapshot : public TCommCommand {
public:
    String Camera;
    int32_t Width = 0, Height = 0;
    FC_CLASS(TCommCommandGetCameraSnapshot, TCommCommand, Camera, Width, Height)
};

class TCommCommandCameraSnapshot : public TCommCommand {
public:
    String Camera;
    TBytes JPEGSnapshot;
    FC_CLASS(TCommCommandCameraSnapshot, TCommCommand, Camera, JPEGSnapshot)
};

class TCommCommandGetCameraPrivacyModeState : public TCommCommand {
public:
    String Camera;
    FC_CLASS(TCommCommandGetCameraPrivacyModeState, TCommCommand, Camera)
};

class TCommCommandCameraPrivacyModeState : public TCommCommand {
public:
    String Camera;
    bool State = false;
    FC_CLASS(TCommCommandCameraPrivacyModeState, TCommCommand, Camera, State)
};

class TCommCommandSetCameraPrivacyModeState : public TCommCommand {
public:
    String Camera;
    bool State = false;
    FC_CLASS(TCommCommandSetCameraPrivacyModeState, TCommCommand, Camera, State)
};

struct TPreset {
    int32_t ID = 0;
    String Descricao;
    FC_RECORD(TPreset, ID, Descricao)
};

class TCommCommandSetCameraPreset : public TCommCommand {
public:
    String Camera;
    int32_t VCam = 0;
    TPreset Data;
    FC_CLASS(TCommCommandSetCameraPreset, TCommCommand, Camera, VCam, Data)
};

class TCommCommandSetCameraPresetResponse : public TCommCommand {
public:
    bool OK = false;
    String Camera;
    int32_t VCam = 0;
    int32_t Preset = 0;
    FC_CLASS(TCommCommandSetCameraPresetResponse, TCommCommand, OK, Camera, VCam, Preset)
};

class TCommCommandNotifyCameraPTZUsage : public TCommCommand {
public:
    String Camera;
    bool InUse = false;
    FC_CLASS(TCommCommandNotifyCameraPTZUsage, TCommCommand, Camera, InUse)
};

class TCommCommandGetCameraPTZUsage : public TCommCommand {
public:
    String Camera;
    FC_CLASS(TCommCommandGetCameraPTZUsage, TCommCommand, Camera)
};

class TCommCommandCameraPTZUsage : public TCommCommand {
public:
    String Camera;
    int32_t InUseByID = 0;
    String InUseBy;
    FC_CLASS(TCommCommandCameraPTZUsage, TCommCommand, Camera, InUseByID, InUseBy)
};

class TCommCommandCameraPTZOutOfSchedule : public TCommCommand {
public:
    String Camera;
    FC_CLASS(TCommCommandCameraPTZOutOfSchedule, TCommCommand, Camera)
};

// Registers the sixteen command classes.
void RegisterCameraCommands();
// Queues the registration of the sixteen commands; the language listener keeps the bookmark texts current
// from the start procedure to the stop procedure.
void InitCamerasLibraryUnit();

} // namespace fc
