// The camera configuration record: identity and connection, motion detection, audio, image, lens, media
// profiles and streaming, recording, rights, PTZ, inputs and outputs, events, privacy, object links and map
// icon. It travels as one parameter container written by its own short-key codec: the name of a parameter is
// the plain concatenation of its section keys ("GeneralConnectionAddress"), and the serialization mode picks
// which parameters are written (every one, the live-view subset, or the image section alone). A load reads
// every parameter whichever mode wrote it; a missing or mistyped one takes its default.
#pragma once

#include "UEventsLibrary.h"
#include "UFastDIB.h"
#include "UKeyCodec.h"
#include "UTypes.h"

namespace fc {

// Enumerations travel as ordinals; an ordinal outside the enumeration is never stored (the default is).
FC_ENUM(TCameraDataSerializationMode, cdsFull, cdsView, cdsFilters)
FC_ENUM(TCameraDataCryptMode, cdEncrypt, cdDecrypt)
FC_ENUM(TMotionDetectionType, mdSoftware, mdExternal, mdDevice)
FC_ENUM(TRecordingType, rtUnknown, rtScheduled, rtContinuous, rtMotion)
FC_ENUM(TRecordingOperation, roDoNotRecord, roContinuous, roMotion, roEvent, roEventMotion)
FC_ENUM(TCameraPrivacyModeLogic, cpBlock, cpAllow)
FC_ENUM(TPTZType, ptzUnknown, ptzInternal, ptzAnalog)
FC_ENUM(TCameraPrivacyMaskType, pmOpaque, pmBlurred)
FC_ENUM(TCameraLensType, ltNormal, ltPanomorph, ltFisheye)
FC_ENUM(TCameraMetadataType, cmNone, cmAnalytics, cmMotionOrEvent)
FC_ENUM(TCameraDataRecordingArchivingDirValidation, adOK, adErrorNotSpecified, adErrorNotDiskUnit,
        adErrorNoSubdirectory)

// ---- General

struct TCameraDataGeneralConnection {
    String Address;
    int32_t Port = 80;
    String Username;
    String Password;
    bool UseSSL = false;
    int32_t Timeout = 30000;
    TTransportType Transport = ttAuto;
};

struct TCameraDataGeneral {
    TKEVA KEVA;
    String Name, Description, Model, Firmware;
    int32_t Channel = 1;
    TCameraDataGeneralConnection Connection;
    String Shortcut;
    TLatLngValue Latitude, Longitude;
    String Memo, Directory;
    bool Activate = true;
    TKEVA Group;
};

// ---- Motion detection

struct TCameraDataMotionDetectionProfileData {
    bool UseProfile = false;
    String Profile;
};
struct TCameraDataMotionDetectionSensorData {
    String Area;
    TTipoDeteccaoMovimento DetectionType = tdmIncluir;
    int32_t Sensitivity = 80;
};
struct TCameraDataMotionDetectionAutoDisablePTZData {
    bool DisableOnPTZOperation = false;
    bool DisableOnPTZPreset = false;
    int32_t HoldoffTime = 3;
};
struct TCameraDataMotionDetectionAutoDisableData {
    TCameraDataMotionDetectionAutoDisablePTZData PTZ;
};
struct TCameraDataMotionDetection {
    TMotionDetectionType DetectionType = mdSoftware;
    bool UseIFrameOnly = false;
    TCameraDataMotionDetectionProfileData Profile;
    TCameraDataMotionDetectionSensorData Sensor;
    TCameraDataMotionDetectionAutoDisableData AutoDisable;
    int32_t EndInterval = 1500;
};

// ---- Audio, image, lens

struct TCameraDataAudioInput {
    bool Activate = true;
};
struct TCameraDataAudioOutput {
    bool Activate = true;
};
struct TCameraDataAudio {
    TCameraDataAudioInput Input;
    TCameraDataAudioOutput Output;
};

struct TCameraDataImageAttributes {
    int32_t Red = 0, Green = 0, Blue = 0, Contrast = 0, Brightness = 0, Saturation = 255;
};
struct TCameraDataImageFiltersCrop {
    bool Activate = false;
    bool BilinearStretch = false;
    TBytes Data;
};
struct TCameraDataImageFilters {
    bool Flip = false, Flop = false, Grayscale = false, Invert = false, Sharpen = false;
    int32_t SharpenFactor = 2;
    bool Deinterlacing = false;
    TCameraDataImageFiltersCrop Crop;
};
struct TCameraDataImage {
    TCameraDataImageAttributes Attributes;
    TCameraDataImageFilters Filters;
};

struct TCameraDataLens {
    TCameraLensType LensType = ltNormal;
    TBytes LensData;
};

// ---- Streaming

struct TCameraDataStreamingRecordingProfileChangeOnEvent {
    bool Active = false;
    String StartEvents, EndEvents;
};
struct TCameraDataStreamingRecordingProfileChangeBookmark {
    bool Activate = false;
    TColor Color = 255;
    String Description;
};
struct TCameraDataStreamingRecordingProfileChange {
    bool ChangeOnMotion = false;
    TCameraDataStreamingRecordingProfileChangeOnEvent ChangeOnEvent;
    String MediaProfile;
    TCameraDataStreamingRecordingProfileChangeBookmark Bookmark;
};
struct TCameraDataStreamingRecordingSnapshotBuffer {
    bool Activate = false;
    int32_t Size = 5;
};
struct TCameraDataStreamingRecording {
    String MediaProfile;
    TCameraDataStreamingRecordingProfileChange ProfileChange;
    TCameraDataStreamingRecordingSnapshotBuffer SnapshotBuffer;
};
struct TCameraDataStreamingVisualizationSelection {
    bool Active = false;
    String ChangeMediaProfile;
};
struct TCameraDataStreamingVisualization {
    String InternalAddress;
    int32_t InternalPort = 80;
    String ExternalAddress;
    int32_t ExternalPort = 80;
    String Username, Password;
    int32_t Timeout = 4000;
    String MediaProfile, MobileMediaProfile;
    TCameraDataStreamingVisualizationSelection CameraSelection;
    bool Relay = true;
};
struct TCameraDataStreaming {
    String MediaProfiles; // the media-profiles description
    TCameraDataStreamingRecording Recording;
    TCameraDataStreamingVisualization Visualization;
};

// ---- Recording

struct TCameraDataRecordingConfigurationScheduling {
    TBytes Schedule;
    String InitialEvents, FinalEvents;
};
struct TCameraDataRecordingConfiguration {
    TRecordingType RecordingType = rtContinuous;
    int32_t RecordingDays = 30;
    bool KeepConnectionOpen = false;
    int32_t BufferPre = 3, BufferPos = 3;
    TCameraDataRecordingConfigurationScheduling Scheduling;
};
struct TCameraDataRecordingEdgeSelfHealing {
    bool Activate = false;
};
struct TCameraDataRecordingEdgeBookmark {
    bool Activate = true;
    TColor Color = 255;
    String Description;
};
struct TCameraDataRecordingEdge {
    bool Activate = false;
    TCameraDataRecordingEdgeSelfHealing SelfHealing;
    TCameraDataRecordingEdgeBookmark Bookmark;
};
struct TCameraDataRecordingArchiving {
    bool Activate = false;
    String Directory;
    bool WipeRecordings = true;
    int32_t WipeRecordingsDays = 2, SyncDays = 1;
    TBytes OperationSchedule;
    bool ArchivingErrorAlert = true, ArchivingCompleteAlert = false;
    String AlertGroup;
};
struct TCameraDataRecordingMetadata {
    bool Activate = false;
    TCameraMetadataType MetadataType = cmNone;
    String SourceObject;
};
struct TCameraDataRecording {
    TCameraDataRecordingConfiguration Config;
    TCameraDataRecordingEdge Edge;
    TCameraDataRecordingArchiving Archiving;
    TCameraDataRecordingMetadata Metadata;
};

// ---- Rights

struct TCameraDataRightsData {
    String Users, UserGroups;
};
struct TCameraDataRightsAudio {
    TCameraDataRightsData Listen, Speak;
};
struct TCameraDataRights {
    TCameraDataRightsData Playback, LiveView, PTZ;
    TCameraDataRightsAudio Audio;
};

// ---- PTZ

struct TCameraDataPTZOperationSchedule {
    TBytes Schedule;
    String ExcludedUserGroups, ExcludedUsers;
};
struct TCameraDataPTZUsageData {
    int32_t UsageTime = 60;
    bool KeepLastUser = false;
};
struct TCameraDataPTZLockData {
    bool UnlockTimer = false;
    int32_t UnlockTime = 120;
    bool UnlockOnDeselect = true;
};
struct TCameraDataPTZPatrolData {
    bool Active = true, ResumeAfterTime = true;
    int32_t ResumeAfterTimeInt = 60;
    bool ResumeOnExit = true, AllowStop = false;
    TBytes Schedule, Schemes;
};
struct TCameraDataPTZAuxiliaryData {
    TBytes List;
};
// A scale missing from the data keeps its value.
struct TCameraDataPTZJoystickAdjust {
    int32_t Delay = 200;
    TScale PanScale, TiltScale, ZoomScale, FocusScale, IrisScale;
};
struct TCameraDataPTZ {
    bool Activate = true;
    TPTZType PTZType = ptzInternal;
    String Driver;
    int32_t ID485 = 0, COMPort = 1;
    String Presets;
    int32_t Home = -1;
    TCameraDataPTZOperationSchedule OperationSchedule;
    TCameraDataPTZUsageData Usage;
    TCameraDataPTZLockData Lock;
    TCameraDataPTZPatrolData Patrol;
    TCameraDataPTZAuxiliaryData Auxiliary;
    TCameraDataPTZJoystickAdjust Joystick;
};

// ---- Inputs and outputs

struct TCameraDataIOInput {
    String InputEvents;
    int32_t PoolingInterval = 2000, Timeout = 10000;
    TBytes Scheduling;
};
struct TCameraDataIOOutput {
    String Scripts;
};
struct TCameraDataIO {
    TCameraDataIOInput Input;
    TCameraDataIOOutput Output;
    TVirtualIOData VPorts;
};

// ---- Events

struct TCameraDataEventsCommunicationFailure {
    bool Activate = true;
    int32_t FailureTime = 60;
    bool Retrigger = true;
    TEventActions EventActions;
};
struct TCameraDataEventsCommunicationRestore {
    bool Activate = true, TriggerOnFailureOnly = true;
    TEventActions EventActions;
};
struct TCameraDataEventsCommunication {
    TCameraDataEventsCommunicationFailure Failure;
    TCameraDataEventsCommunicationRestore Restored;
};
struct TCameraDataEventsRecordingError {
    bool Activate = true;
    int32_t RearmTime = 3600;
    TEventActions EventActions;
};
struct TCameraDataEventsRecordingRestored {
    bool Activate = true;
    TEventActions EventActions;
};
struct TCameraDataEventsRecording {
    TCameraDataEventsRecordingError Failure;
    TCameraDataEventsRecordingRestored Restored;
};
struct TCameraDataEventsMotionDetection {
    bool Activate = false;
    int32_t RearmTime = 10, RearmTimeEmail = 300;
    TEventActions EventActions;
    TBytes Scheduling;
};
struct TCameraDataEventsAudioDetectionData {
    bool Activate = false;
    int32_t Threshold = 50;
    double DetectionTime = 1.0;
    TBytes Scheduling;
    TEventActions EventActions;
};
struct TCameraDataEventsAudioDetection {
    TCameraDataEventsAudioDetectionData High, Low;
};
struct TCameraDataEventsDeviceEvents {
    bool Activate = false;
    TBytes Events;
};
struct TCameraDataEvents {
    TCameraDataEventsCommunication Communication;
    TCameraDataEventsRecording Recording;
    TCameraDataEventsMotionDetection MotionDetection;
    TCameraDataEventsAudioDetection AudioDetection;
    TCameraDataEventsDeviceEvents DeviceEvents;
    String ManualEvents; // the stored manual-events text

    // Names and descriptions of the manual events only, not compressed ("4-CO:0" when there are none).
    // Never raises.
    String MakeLiveViewManualEvents() const;
};

// ---- Privacy, object links, map icon

struct TCameraDataPrivacyMask {
    String Mask;
    TCameraPrivacyMaskType MaskType = pmOpaque;
    int32_t BlurFactor = 1;
    String Users, UserGroups;
};
struct TCameraDataPrivacyMode {
    TCameraPrivacyModeLogic Logic = cpBlock;
    bool AutoDeactivate = false;
    int32_t AutoDeactivateTime = 600;
    bool AutoOperationOnPTZUsage = false, AutoOperationOnPTZPatrol = false;
    String UserGroups, Users;
};
struct TCameraDataPrivacy {
    TCameraDataPrivacyMask PrivacyMask;
    TCameraDataPrivacyMode PrivacyMode;
};
struct TCameraDataObjectLinks {
    TBytes ObjectLinks;
};
struct TCameraDataOperationalMaps {
    String IconFilename = "Camera_3dRight_Blue.png";
};

// ---- The record

struct TCameraData {
    TCameraDataGeneral General;
    TCameraDataMotionDetection MotionDetection;
    TCameraDataAudio Audio;
    TCameraDataImage Image;
    TCameraDataLens Lens;
    TCameraDataStreaming Streaming;
    TCameraDataRecording Recording;
    TCameraDataRights Rights;
    TCameraDataPTZ PTZ;
    TCameraDataIO IO;
    TCameraDataEvents Events;
    TCameraDataPrivacy Privacy;
    TCameraDataObjectLinks ObjectLinks;
    TCameraDataOperationalMaps OperationalMaps;

    // Every field at its default (the translated texts in the active language).
    TCameraData();
    void SaveParams(TCommParams& Params, const String& Prefix, TCameraDataSerializationMode Mode) const;
    // Never fails on a missing or mistyped parameter: the default is stored. False only when reading raised.
    bool ReadParams(TCommParams& Params, const String& Prefix);
    // Empty bytes when the save fails.
    TBytes Serialize(TCameraDataSerializationMode Mode) const;
    // No bytes: every field takes its default (the joystick scales keep theirs). Non-empty bytes that are no
    // container answer false and change nothing.
    bool Deserialize(const TBytes& Data);
};

// The codecs: the record's and the PTZ section's (the connection data carries it under "PTZ").
const TKeyCodec<TCameraData>& CameraDataCodec();
const TKeyCodec<TCameraDataPTZ>& CameraDataPTZCodec();
constexpr unsigned CameraDataModeBit(TCameraDataSerializationMode Mode) { return ModeBit(Mode); }

// The translated default texts of the bookmarks ("IDS_201001" on a profile change, "IDS_201000" on edge
// recording): empty until a language is active; the unit's language listener keeps them current.
String ProfileChangeBookmarkDescription();
String EdgeRecordingBookmarkDescription();
void UpdateCameraDataTexts();
void ReleaseCameraDataTexts();

} // namespace fc
