// Plate-recognition commands of the configurations (per camera, their status, cameras, connection settings,
// real-time monitoring, networks, options) and of the recognised-plate queries. Both programs register them;
// neither acts on them. Classes without SaveParams/LoadParams travel by their field tables.
#pragma once

#include "UCamerasLibrary.h"
#include "UCommCommandLibrary.h"
#include "ULPRLibraryLists.h"
#include "UPlaybackLibrary.h"
#include "URegistrationLibrary.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

namespace fc {

// ---- Configurations

class TCommCommandGetLPRConfigurationList : public TCommCommand {
public:
    bool AllRecords = false;
    FC_CLASS(TCommCommandGetLPRConfigurationList, TCommCommand, AllRecords)
};

class TCommCommandLPRConfigurationList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandLPRConfigurationList, TCommCommandObjectDescriptionList)
};

class TCommCommandGetLPRConfigurationDataList : public TCommCommand {
public:
    bool AllRecords = false;
    FC_CLASS(TCommCommandGetLPRConfigurationDataList, TCommCommand, AllRecords)
};

// "List": the list's form, zlib-compressed.
class TCommCommandLPRConfigurationDataList : public TCommCommand {
public:
    TLPRConfigurationDataList List;
    FC_CLASS(TCommCommandLPRConfigurationDataList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetLPRConfiguration : public TCommCommand {
public:
    String Name;
    bool Admin = false;
    FC_CLASS(TCommCommandGetLPRConfiguration, TCommCommand, Name, Admin)
};

// "Data" (the configuration's form, plain), then "RegistrationError" as its ordinal, which the load requires
// before it reads "Data". The edge server's password travels as the configuration keeps it.
class TCommCommandLPRConfiguration : public TCommCommandRegistrationResult {
public:
    TLPRConfigurationData Data;
    FC_CLASS(TCommCommandLPRConfiguration, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Data": the configuration's form, plain.
class TCommCommandSetLPRConfiguration : public TCommCommand {
public:
    TLPRConfigurationData Data;
    FC_CLASS(TCommCommandSetLPRConfiguration, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandDelLPRConfigurations : public TCommCommand {
public:
    String Configurations;
    FC_CLASS(TCommCommandDelLPRConfigurations, TCommCommand, Configurations)
};

// The base codec: "RegistrationError" by the enumerator's name.
class TCommCommandLPRConfigurationOK : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandLPRConfigurationOK, TCommCommandRegistrationResult)
};

class TCommCommandSetLPRConfigurationActive : public TCommCommand {
public:
    bool Active = false;
    String Configurations;
    FC_CLASS(TCommCommandSetLPRConfigurationActive, TCommCommand, Active, Configurations)
};

class TCommCommandSetLPRConfigurationOperationScheduling : public TCommCommand {
public:
    String Configurations;
    TBytes Schedule;
    FC_CLASS(TCommCommandSetLPRConfigurationOperationScheduling, TCommCommand, Configurations, Schedule)
};

class TCommCommandSetLPRConfigurationObjectsRights : public TCommCommand {
public:
    String LPRConfigurations;
    TTipoAcaoUsers RegistrationAction = tdConceder;
    TSystemObjectType ObjectType = soUnknown;
    String Selected;
    FC_CLASS(TCommCommandSetLPRConfigurationObjectsRights, TCommCommand, LPRConfigurations, RegistrationAction,
             ObjectType, Selected)
};

class TCommCommandSetLPRConfigurationsEvents : public TCommCommand {
public:
    String LPRConfigurations;
    TLPRConfigurationDataEvents Data;
    FC_CLASS(TCommCommandSetLPRConfigurationsEvents, TCommCommand, LPRConfigurations, Data)
};

class TCommCommandGetLPRConfigurationStatus : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRConfigurationStatus, TCommCommand)
};

// "StatusList": the list's form, zlib-compressed.
class TCommCommandLPRConfigurationStatus : public TCommCommand {
public:
    TLPRConfigurationStatusList StatusList;
    FC_CLASS(TCommCommandLPRConfigurationStatus, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetLPRConfigurationCameraList : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRConfigurationCameraList, TCommCommand)
};

// "Cameras", then "Groups", both zlib-compressed; the groups are read only when the cameras decoded.
class TCommCommandLPRConfigurationCameraList : public TCommCommand {
public:
    TLPRConfigurationCameraList Cameras;
    TSystemObjectGroupDataList Groups;
    FC_CLASS(TCommCommandLPRConfigurationCameraList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetLPRConfigurationCameraConnectionData : public TCommCommand {
public:
    String CameraName;
    String MediaProfile;
    FC_CLASS(TCommCommandGetLPRConfigurationCameraConnectionData, TCommCommand, CameraName, MediaProfile)
};

// "Data": the connection settings' own form, plain. They hold the camera's password as the camera keeps it.
class TCommCommandLPRConfigurationCameraConnectionData : public TCommCommand {
public:
    TCameraConnectionData Data;
    FC_CLASS(TCommCommandLPRConfigurationCameraConnectionData, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandSetLPRConfigurationRealTimeMonitor : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandSetLPRConfigurationRealTimeMonitor, TCommCommand, Name)
};

class TCommCommandSetLPRConfigurationRealTimeMonitorResponse : public TCommCommand {
public:
    TLPRConfigurationRealTimeMonitorResponseCode ResponseCode = lmrOk;
    FC_CLASS(TCommCommandSetLPRConfigurationRealTimeMonitorResponse, TCommCommand, ResponseCode)
};

// "Data": the recognition's form, plain.
class TCommCommandLPRConfigurationRealTimeMonitorData : public TCommCommand {
public:
    TLPRRealtimeMonitorData Data;
    FC_CLASS(TCommCommandLPRConfigurationRealTimeMonitorData, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetLPRNetworkNames : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRNetworkNames, TCommCommand)
};

// "Networks": the text list's form, plain.
class TCommCommandLPRNetworkNames : public TCommCommand {
public:
    TSerializableStringList Networks;
    FC_CLASS(TCommCommandLPRNetworkNames, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetLPRConfigurationOptions : public TCommCommand {
    FC_CLASS(TCommCommandGetLPRConfigurationOptions, TCommCommand)
};

class TCommCommandSetLPRConfigurationOptions : public TCommCommand {
public:
    TLPRConfigurationOptions Data;
    FC_CLASS(TCommCommandSetLPRConfigurationOptions, TCommCommand, Data)
};

class TCommCommandLPRConfigurationOptions : public TCommCommand {
public:
    TLPRConfigurationOptions Data;
    FC_CLASS(TCommCommandLPRConfigurationOptions, TCommCommand, Data)
};

class TCommCommandLPRConfigurationOptionsOK : public TCommCommand {
    FC_CLASS(TCommCommandLPRConfigurationOptionsOK, TCommCommand)
};

class TCommCommandServerLPRSpeedMetricConfig : public TCommCommand {
public:
    TLPRSpeedMetric LPRSpeedMetric = smKMh;
    FC_CLASS(TCommCommandServerLPRSpeedMetricConfig, TCommCommand, LPRSpeedMetric)
};

// ---- Recognised-plate queries

class TCommCommandLPRQuerySearchComplete : public TCommCommand {
    FC_CLASS(TCommCommandLPRQuerySearchComplete, TCommCommand)
};

class TCommCommandLPRQueryLicensePlateData : public TCommCommand {
public:
    int32_t Code = 0;
    bool SurroundingCameraImages = false;
    TPlaybackSnapshotResizeType SurroundingCameraResizeType = rsFull;
    int32_t SurroundingCameraWidth = 0;
    int32_t SurroundingCameraHeight = 0;
    int32_t SurroundingCameraQuality = 0;
    FC_CLASS(TCommCommandLPRQueryLicensePlateData, TCommCommand, Code, SurroundingCameraImages,
             SurroundingCameraResizeType, SurroundingCameraWidth, SurroundingCameraHeight, SurroundingCameraQuality)
};

// "ServerID", "Data" (the database record), "PlateData", "Lists" (names, descriptions and colours only) and
// "SurroundingCameras", all plain. The load requires "ServerID", then reads each blob only when the one before
// it decoded; the answer is the last decoding's.
class TCommCommandLPRQueryLicensePlateDataResponse : public TCommCommand {
public:
    String ServerID;
    TLPRDBData Data;
    TLPRPlateData PlateData;
    TLPRListDataList Lists;
    TPlaybackSnapshotResponseList SurroundingCameras;
    FC_CLASS(TCommCommandLPRQueryLicensePlateDataResponse, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandLPRQueryLicensePlateDataError : public TCommCommand {
public:
    String ServerID;
    FC_CLASS(TCommCommandLPRQueryLicensePlateDataError, TCommCommand, ServerID)
};

class TCommCommandModifyRecognizedLPRPlate : public TCommCommand {
public:
    int32_t Code = 0;
    String OldPlate;
    String NewPlate;
    FC_CLASS(TCommCommandModifyRecognizedLPRPlate, TCommCommand, Code, OldPlate, NewPlate)
};

class TCommCommandModifyRecognizedLPRPlateOK : public TCommCommand {
public:
    int32_t Code = 0;
    String OldPlate;
    String NewPlate;
    TRegistrationError Result = reNone;
    FC_CLASS(TCommCommandModifyRecognizedLPRPlateOK, TCommCommand, Code, OldPlate, NewPlate, Result)
};

// ---- Registration

// Registers the configuration and query commands.
void RegisterLPRConfigurationCommands();
// Registers every plate-recognition command: these, then the plate commands.
void RegisterLPRLibraryCommands();
// Queues RegisterLPRLibraryCommands.
void InitLPRLibraryCommandsUnit();

} // namespace fc
