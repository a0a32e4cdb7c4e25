// Analytics configurations: the record that binds a camera to an analytics engine (where the video is
// processed, which engine with which settings, when it runs, who sees it and which events its failures raise),
// the status and camera records the administration client reads, their lists, and the commands that carry them.
// Every record travels by its field table; the engine settings inside a configuration stay opaque bytes here.
#pragma once

#include "UAnalyticsTypes.h"
#include "UCamerasLibrary.h"
#include "UCommCommandLibrary.h"
#include "UEventsLibrary.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

#include <cstdint>
#include <memory>

namespace fc::UAnalyticsLibrary {

FC_ENUM(TAnalyticsConfigurationRealTimeMonitorResponseCode, amrOk, amrNotFound, amrNoRights)

} // namespace fc::UAnalyticsLibrary

namespace fc {

using UAnalyticsLibrary::TAnalyticsConfigurationRealTimeMonitorResponseCode;

// ---- The configuration record and its sections

struct TAnalyticsConfigurationDataActivationByPreset {
    int32_t Preset = 0;
    FC_RECORD(TAnalyticsConfigurationDataActivationByPreset, Preset)
};

struct TAnalyticsConfigurationDataActivation {
    TAnalyticsActivationType ActivationType = UAnalyticsTypes::aaNone;
    TAnalyticsConfigurationDataActivationByPreset ActivationByPreset;
    FC_RECORD(TAnalyticsConfigurationDataActivation, ActivationType, ActivationByPreset)
};

struct TAnalyticsConfigurationServerData {
    String MediaProfile;
    String Network;
    bool UseSSL = false;
    TAnalyticsEngineType Engine = UAnalyticsTypes::atNone;
    TAnalyticsConfigurationDataActivation Activation;
    FC_RECORD(TAnalyticsConfigurationServerData, MediaProfile, Network, UseSSL, Engine, Activation)
};

struct TAnalyticsConfigurationEdgeServerData {
    String ServerType;
    String Version;
    String Address;
    int32_t Port = 0;
    bool UseSSL = false;
    String User;
    String Password; // the edge server's credential, carried as the administrator entered it
    String CameraID;
    FC_RECORD(TAnalyticsConfigurationEdgeServerData, ServerType, Version, Address, Port, UseSSL, User, Password,
              CameraID)
};

struct TAnalyticsConfigurationDataOptions {
    int32_t MetadataOffset = 0;
    FC_RECORD(TAnalyticsConfigurationDataOptions, MetadataOffset)
};

using TAnalyticsConfigurationDataEventsCommunicationFailure = TCommunicationFailureEvent;
using TAnalyticsConfigurationDataEventsCommunicationRestored = TCommunicationRestoredEvent;
using TAnalyticsConfigurationDataEventsCommunication = TCommunicationEvents;

struct TAnalyticsConfigurationDataEvents {
    TAnalyticsConfigurationDataEventsCommunication Communication;
    FC_RECORD(TAnalyticsConfigurationDataEvents, Communication)
};

struct TAnalyticsConfigurationData : TRecordForm<TAnalyticsConfigurationData> {
    bool Active = false;
    String Name;
    String Description;
    String Camera;
    TAnalyticsProcessingType ProcessingType = UAnalyticsTypes::apNone;
    TAnalyticsConfigurationServerData ServerData;
    TAnalyticsConfigurationEdgeServerData EdgeServerData;
    TBytes ConfigData;        // the engine's settings, as the engine wrote them
    TBytes OperationSchedule; // as the administration client wrote it
    String UserRights;
    String UserGroupRights;
    TAnalyticsConfigurationDataOptions Options;
    TAnalyticsConfigurationDataEvents Events;
    FC_RECORD(TAnalyticsConfigurationData, Active, Name, Description, Camera, ProcessingType, ServerData,
              EdgeServerData, ConfigData, OperationSchedule, UserRights, UserGroupRights, Options, Events)
};

// ---- Options, status and camera records

struct TAnalyticsConfigurationOptionsDatabase {
    bool ActivateRecordCleaner = false;
    int32_t RecordCleanerDays = 0;
    FC_RECORD(TAnalyticsConfigurationOptionsDatabase, ActivateRecordCleaner, RecordCleanerDays)
};

struct TAnalyticsConfigurationOptions {
    TAnalyticsConfigurationOptionsDatabase Database;
    FC_RECORD(TAnalyticsConfigurationOptions, Database)
};

struct TAnalyticsConfigurationStatus {
    String Name;
    String Camera;
    String Description;
    String MediaProfile;
    int32_t FPS = 0;
    int64_t ActiveTime = 0;
    int64_t InactiveTime = 0;
    bool Working = false;
    String Status;
    String Address;
    String ProcessingNetwork;
    int32_t LostFrames = 0;
    TAnalyticsServerStatus CurrentServer;
    FC_RECORD(TAnalyticsConfigurationStatus, Name, Camera, Description, MediaProfile, FPS, ActiveTime, InactiveTime,
              Working, Status, Address, ProcessingNetwork, LostFrames, CurrentServer)
};

struct TAnalyticsConfigurationCamera {
    String Camera;
    String Model;
    String Firmware;
    String MediaProfiles;
    String Presets;
    FC_RECORD(TAnalyticsConfigurationCamera, Camera, Model, Firmware, MediaProfiles, Presets)
};

// ---- Lists: "CO" and one "REC<i>" blob per item, from 0. Locate answers the first index whose key matches
// without regard to case, or -1.

class TAnalyticsConfigurationDataList : public TSerializableSimpleDataList<TAnalyticsConfigurationData> {
public:
    int Locate(const String& Name) const;
};

class TAnalyticsConfigurationStatusList : public TSerializableSimpleDataList<TAnalyticsConfigurationStatus> {
public:
    int Locate(const String& Name) const;
};

class TAnalyticsConfigurationCameraList : public TSerializableSimpleDataList<TAnalyticsConfigurationCamera> {
public:
    int Locate(const String& Camera) const;
};

// ---- Configurations

class TCommCommandGetAnalyticsConfigurationList : public TCommCommand {
public:
    bool AllRecords = false;
    FC_CLASS(TCommCommandGetAnalyticsConfigurationList, TCommCommand, AllRecords)
};

class TCommCommandAnalyticsConfigurationList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandAnalyticsConfigurationList, TCommCommandObjectDescriptionList)
};

class TCommCommandGetAnalyticsConfigurationDataList : public TCommCommand {
public:
    bool AllRecords = false;
    FC_CLASS(TCommCommandGetAnalyticsConfigurationDataList, TCommCommand, AllRecords)
};

// "List", compressed.
class TCommCommandAnalyticsConfigurationDataList : public TCommCommand {
public:
    TAnalyticsConfigurationDataList List;
    FC_CLASS(TCommCommandAnalyticsConfigurationDataList, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandGetAnalyticsConfiguration : public TCommCommand {
public:
    String Name;
    bool Admin = false;
    FC_CLASS(TCommCommandGetAnalyticsConfiguration, TCommCommand, Name, Admin)
};

// "Data", then "RegistrationError" as an Integer; the load reads the result first and stops when it is missing.
class TCommCommandAnalyticsConfiguration : public TCommCommandRegistrationResult {
public:
    TAnalyticsConfigurationData Data;
    FC_CLASS(TCommCommandAnalyticsConfiguration, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

// "Data".
class TCommCommandSetAnalyticsConfiguration : public TCommCommand {
public:
    TAnalyticsConfigurationData Data;
    FC_CLASS(TCommCommandSetAnalyticsConfiguration, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandDelAnalyticsConfigurations : public TCommCommand {
public:
    String Configurations;
    FC_CLASS(TCommCommandDelAnalyticsConfigurations, TCommCommand, Configurations)
};

class TCommCommandAnalyticsConfigurationOK : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandAnalyticsConfigurationOK, TCommCommandRegistrationResult)
};

class TCommCommandSetAnalyticsConfigurationActive : public TCommCommand {
public:
    bool Active = false;
    String Configurations;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationActive, TCommCommand, Active, Configurations)
};

class TCommCommandSetAnalyticsConfigurationOperationScheduling : public TCommCommand {
public:
    String Configurations;
    TBytes Schedule;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationOperationScheduling, TCommCommand, Configurations, Schedule)
};

class TCommCommandSetAnalyticsConfigurationsOptions : public TCommCommand {
public:
    String AnalyticsConfigurations;
    TAnalyticsConfigurationDataOptions Data;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationsOptions, TCommCommand, AnalyticsConfigurations, Data)
};

class TCommCommandSetAnalyticsConfigurationsEvents : public TCommCommand {
public:
    String AnalyticsConfigurations;
    TAnalyticsConfigurationDataEvents Data;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationsEvents, TCommCommand, AnalyticsConfigurations, Data)
};

class TCommCommandSetAnalyticsConfigurationObjectsRights : public TCommCommand {
public:
    String AnalyticsConfigurations;
    TTipoAcaoUsers RegistrationAction = tdConceder;
    TSystemObjectType ObjectType = soUnknown;
    String Selected;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationObjectsRights, TCommCommand, AnalyticsConfigurations,
             RegistrationAction, ObjectType, Selected)
};

// ---- Status, cameras and network names

class TCommCommandGetAnalyticsConfigurationStatus : public TCommCommand {
    FC_CLASS(TCommCommandGetAnalyticsConfigurationStatus, TCommCommand)
};

// "StatusList", compressed.
class TCommCommandAnalyticsConfigurationStatus : public TCommCommand {
public:
    TAnalyticsConfigurationStatusList StatusList;
    FC_CLASS(TCommCommandAnalyticsConfigurationStatus, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandGetAnalyticsConfigurationCameraList : public TCommCommand {
    FC_CLASS(TCommCommandGetAnalyticsConfigurationCameraList, TCommCommand)
};

// "Cameras", compressed.
class TCommCommandAnalyticsConfigurationCameraList : public TCommCommand {
public:
    TAnalyticsConfigurationCameraList Cameras;
    FC_CLASS(TCommCommandAnalyticsConfigurationCameraList, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandGetAnalyticsConfigurationCameraConnectionData : public TCommCommand {
public:
    String CameraName;
    String MediaProfile;
    FC_CLASS(TCommCommandGetAnalyticsConfigurationCameraConnectionData, TCommCommand, CameraName, MediaProfile)
};

// "Data": the connection data's own form.
class TCommCommandAnalyticsConfigurationCameraConnectionData : public TCommCommand {
public:
    TCameraConnectionData Data;
    FC_CLASS(TCommCommandAnalyticsConfigurationCameraConnectionData, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandGetAnalyticsNetworkNames : public TCommCommand {
    FC_CLASS(TCommCommandGetAnalyticsNetworkNames, TCommCommand)
};

// "Networks", plain.
class TCommCommandAnalyticsNetworkNames : public TCommCommand {
public:
    TSerializableStringList Networks;
    FC_CLASS(TCommCommandAnalyticsNetworkNames, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

// ---- Real-time monitor

class TCommCommandSetAnalyticsConfigurationRealTimeMonitor : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationRealTimeMonitor, TCommCommand, Name)
};

class TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse : public TCommCommand {
public:
    TAnalyticsConfigurationRealTimeMonitorResponseCode ResponseCode = UAnalyticsLibrary::amrOk;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse, TCommCommand, ResponseCode)
};

// "ObjectsList", plain.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList : public TCommCommand {
public:
    TAnalyticsObjectsList ObjectsList;
    FC_CLASS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

// "CounterList", plain.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList : public TCommCommand {
public:
    TAnalyticsCounterList CounterList;
    FC_CLASS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

// "ZoneList", plain.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList : public TCommCommand {
public:
    TAnalyticsZoneList ZoneList;
    FC_CLASS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

// Integer "EventType", then Bytes "Event". Starts without an event, which has nothing to save (false); a load
// replaces the event by a new one of the kind read, and a kind that names none leaves the command without.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent : public TCommCommand {
public:
    std::unique_ptr<TAnalyticsEvent> Event;
    FC_CLASS(TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandAnalyticsConfigurationSetCounter : public TCommCommand {
public:
    String Name;
    int32_t ID = 0;
    uint32_t Value = 0;
    FC_CLASS(TCommCommandAnalyticsConfigurationSetCounter, TCommCommand, Name, ID, Value)
};

// ---- Options of every configuration

class TCommCommandGetAnalyticsConfigurationOptions : public TCommCommand {
    FC_CLASS(TCommCommandGetAnalyticsConfigurationOptions, TCommCommand)
};

class TCommCommandSetAnalyticsConfigurationOptions : public TCommCommand {
public:
    TAnalyticsConfigurationOptions Data;
    FC_CLASS(TCommCommandSetAnalyticsConfigurationOptions, TCommCommand, Data)
};

class TCommCommandAnalyticsConfigurationOptions : public TCommCommand {
public:
    TAnalyticsConfigurationOptions Data;
    FC_CLASS(TCommCommandAnalyticsConfigurationOptions, TCommCommand, Data)
};

class TCommCommandAnalyticsConfigurationOptionsOK : public TCommCommand {
    FC_CLASS(TCommCommandAnalyticsConfigurationOptionsOK, TCommCommand)
};

// ---- Shared by the analytics command families

// An event as "EventType" and the event's form under DataName: the save answers false, writing nothing, without
// an event; the load reads the type strictly, replaces Event by a new one of that kind (none when the kind is
// unknown, answering false) and answers its decoding. Neither raises.
bool SaveAnalyticsEventParams(TCommParams& Params, const String& DataName, TAnalyticsEvent* Event);
bool LoadAnalyticsEventParams(TCommParams& Params, const String& DataName, std::unique_ptr<TAnalyticsEvent>& Event);

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterAnalyticsConfigurationCommands();
// Queues the command registration.
void InitAnalyticsLibraryUnit();

} // namespace fc
