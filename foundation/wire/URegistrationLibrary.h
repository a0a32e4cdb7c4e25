// Common bases of the object-registration replies: the registration result with its error code, and the lists
// of object descriptions (with typed extra columns) and object states that answer a request for a list of objects.
#pragma once

#include "UCommCommandLibrary.h"
#include "USerializableListsLibrary.h"

namespace fc {

FC_ENUM(TRegistrationError, reNone, reObjectAlreadyExists, reObjectNotFound, reErrorReadingObjectData,
        reErrorWritingObjectData, reErrorSendingObjectData, reErrorAddingObject, reErrorModifyingObject,
        reErrorDeletingObject, reErrorSavingObject, reNoRights)

// ---- Registration result ---------------------------------------------------------------------------------

// Its own codec sends RegistrationError as the enumerator's name; classes that write their parameters
// themselves use SaveRegistrationResult / LoadRegistrationResult, which send the Integer ordinal.
class TCommCommandRegistrationResult : public TCommCommand {
public:
    TRegistrationError RegistrationError = reNone;
    FC_CLASS(TCommCommandRegistrationResult, TCommCommand, RegistrationError)

    bool SaveRegistrationResult(TCommParams& params) const;
    // False, field unchanged, when "RegistrationError" is missing or not an Integer.
    bool LoadRegistrationResult(TCommParams& params);
};

// ---- Extended columns of an object description -----------------------------------------------------------

FC_ENUM(TRegistrationExtendedColumnValueType, evString, evInteger, evFloat)

FC_ENUM(TRegistrationExtendedColumnType,
    rcNone, rcKEVA, rcName, rcDescription, rcModel, rcFirmware, rcChannel, rcAddress, rcPort, rcHTTPPort,
    rcTimeout, rcGroup, rcTransport, rcVisualizationTimeout, rcUsername, rcShortcut, rcLatitude, rcLongitude,
    rcRecordingPath, rcActivated, rcRecordingMediaPofile, rcLiveViewMediaProfile, rcMobileMediaProfile,
    rcRecordingType, rcRecordingDays, rcRecordingPreBuffer, rcRecordingPostBuffer, rcRecordingSnapshotBuffer,
    rcEdgeRecordingOnFailure, rcRecordingMetadataActive, rcRecordingMetadataMetadataType,
    rcRecordingMetadataSourceObject, rcArchivingActive, rcArchivingPath, rcArchivingDays,
    rcEventCommunicationFailure, rcEventCommunicationRestored, rcEventRecordingError, rcEventRecordingRestored,
    rcEventMotionDetection, rcEventAudioHigh, rcEventAudioLow, rcPrivacyMask, rcMotionDetectionType,
    rcMotionUseIFrameOnly, rcMotionCustomMediaProfile, rcMotionAutoDisableOnPTZ, rcMotionDetectionEndInterval,
    rcRelay, rcAlarmInputCount, rcAlarmOutputCount, rcContactName, rcPhone, rcCompanyName, rcEmail, rcStartDate,
    rcSchedule, rcType, rcUserBlockOnInvalidAuthentication, rcUserBlocked, rcUserCanChangePassword, rcExpiration,
    rcUserAuthenticationMethod, rcUserOTPAuthentication, rcUserInactivityLogout, rcUserForceLanguage,
    rcUserPolicyPTZPriority, rcUserPolicyLimitSimultaneosCameraView, rcUserPolicyRestrictMediaPlayback,
    rcUserPolicyForceEncryptedExporting, rcUserPolicyUserAccessLimit, rcUserPolicyIgnoreGroupPolicy, rcCamera,
    rcProcessing, rcMediaProfile, rcProcessNetwork, rcUseSSL, rcEngine, rcAnalyticsActivationType, rcOwner,
    rcRemarks, rcLPRSensorType, rcLPRImageResize, rcLPRImageCrop, rcLPRCharMask, rcLPRCharMaskDiscard,
    rcLPRCharMin, rcLPRCharMax, rcLPRTriggerNotRecognizedLicensePlates, rcLPRTriggerRepeatedLicensePlates, rcURL,
    rcRadius, rcStatus, rcFPS, rcWorking, rcActiveTime, rcInactiveTime, rcLostFrames, rcServerAddress,
    rcServerLostFrames, rcServerIgnoredFrames, rcServerProcessedFrames, rcServerErrorFrames, rcRecording,
    rcRecordedVideoFrames, rcRecordedAudioFrames, rcRecordedBytes, rcConfiguredToRecord, rcWrittingToDisk,
    rcDeviceEventStatus, rcEdgeRecordingEngineStatus, rcEdgeRecordingMergerStatus, rcRecordingDaysEstimated,
    rcRecordingLimit, rcUsedDiskSpace, rcRecordingBuffer, rcBitrate, rcRecordingBitrate, rcMemo, rcEventActions,
    rcOperationalMapIcon, rcMetadataOffset)

struct TRegistrationExtendedColumnValue {
    TRegistrationExtendedColumnValueType ValueType = evString;
    String Str;
    int64_t Int64 = 0;
    double Float = 0;
    FC_RECORD(TRegistrationExtendedColumnValue, ValueType, Str, Int64, Float)
};

struct TRegistrationExtendedColumn {
    TRegistrationExtendedColumnType ColumnType = rcNone;
    TRegistrationExtendedColumnValue Value;
    bool AutoShow = false;
    bool CanBeHidden = false;
    int32_t Width = 0;
    FC_RECORD(TRegistrationExtendedColumn, ColumnType, Value, AutoShow, CanBeHidden, Width)
};

using TRegistrationExtendedColumns = TSerializableSimpleDataList<TRegistrationExtendedColumn>;

// ---- Object description and status lists -----------------------------------------------------------------

struct TSerializableObjectDescriptionListRecord {
    TKEVA KEVA;
    String Name;
    String Description;
    TBytes ExtendedColumns; // a TRegistrationExtendedColumns form; empty when the object has none
    FC_RECORD(TSerializableObjectDescriptionListRecord, KEVA, Name, Description, ExtendedColumns)
};

using TSerializableObjectDescriptionList = TSerializableSimpleDataList<TSerializableObjectDescriptionListRecord>;

struct TSerializableObjectStatusListRecord {
    String Name;
    String Description;
    String Address;
    String Status;
    FC_RECORD(TSerializableObjectStatusListRecord, Name, Description, Address, Status)
};

using TSerializableObjectStatusList = TSerializableSimpleDataList<TSerializableObjectStatusListRecord>;

// Bases of the families' list replies: the list travels plain (not compressed) in the Bytes "List".
template <class TList>
class TCommCommandObjectListBase : public TCommCommand {
public:
    TList List;
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandObjectDescriptionList : public TCommCommandObjectListBase<TSerializableObjectDescriptionList> {
    FC_CLASS(TCommCommandObjectDescriptionList, TCommCommand)
};

class TCommCommandObjectStatusList : public TCommCommandObjectListBase<TSerializableObjectStatusList> {
    FC_CLASS(TCommCommandObjectStatusList, TCommCommand)
};

// ---- Integer list of the port pools ----------------------------------------------------------------------

class TIntegerList {
public:
    void Add(int32_t value) { FItems.push_back(value); }
    void Clear() { FItems.clear(); }
    size_t Count() const { return FItems.size(); }
    int32_t operator[](size_t index) const { return FItems.at(index); }

private:
    std::vector<int32_t> FItems;
};

} // namespace fc
