// Plate recognition: the records only its commands carry (configuration status, cameras, server options, a
// category given to a plate, one recognition as a monitoring client shows it) and the lists the commands
// carry, each "CO" and one "REC<i>" blob per item from 0.
#pragma once

#include "UFastDIB.h"
#include "ULPRLibrary.h"
#include "USerializableListsLibrary.h"
#include "USerializationLibrary.h"

#include <cstdint>
#include <vector>

namespace fc {

// ---- Enumerations carried by the commands

FC_ENUM(TLPRSpeedMetric, smKMh, smMPh)
FC_ENUM(TLPRConfigurationOptionSaveMode, lsmDatabase, lsmDisk)
FC_ENUM(TLPRConfigurationRealTimeMonitorResponseCode, lmrOk, lmrNotFound, lmrNoRights)
FC_ENUM(TLPRPlateCategoryRegistrationStatus, crOK, crErrorSaving, crErrorDeleting, crDuplicatedID, crNoRights)

// ---- Records that travel by their field tables

// The recognition server a configuration is running on.
struct TLPRServerStatus {
    String Address;
    int32_t LostFrames = 0;
    int32_t IgnoredFrames = 0;
    int32_t ProcessedFrames = 0;
    int32_t ErrorFrames = 0;
    FC_RECORD(TLPRServerStatus, Address, LostFrames, IgnoredFrames, ProcessedFrames, ErrorFrames)
};

// The running state of one configuration.
struct TLPRConfigurationStatus : TRecordForm<TLPRConfigurationStatus> {
    String Name;
    String Description;
    String Camera;
    String MediaProfile;
    int32_t FPS = 0;
    int64_t ActiveTime = 0;
    int64_t InactiveTime = 0;
    bool Working = false;
    String Status;
    String Address;
    String ProcessingNetwork;
    int32_t LostFrames = 0;
    TLPRServerStatus CurrentServer;
    FC_RECORD(TLPRConfigurationStatus, Name, Description, Camera, MediaProfile, FPS, ActiveTime, InactiveTime, Working,
              Status, Address, ProcessingNetwork, LostFrames, CurrentServer)
};

// A camera that can carry a configuration.
struct TLPRConfigurationCamera : TRecordForm<TLPRConfigurationCamera> {
    String Camera;
    String Model;
    String Firmware;
    TKEVA Group;
    String MediaProfiles;
    FC_RECORD(TLPRConfigurationCamera, Camera, Model, Firmware, Group, MediaProfiles)
};

struct TLPRMiddlewareServer {
    String Host;
    int32_t Port = 0;
    bool Active = false;
    FC_RECORD(TLPRMiddlewareServer, Host, Port, Active)
};

// The server-wide plate-recognition options.
struct TLPRConfigurationOptions : TRecordForm<TLPRConfigurationOptions> {
    TLPRConfigurationOptionSaveMode SaveMode = lsmDatabase;
    String SaveLocation;
    bool SaveSurroundingCameraImages = false;
    bool ActivateRecordCleaner = false;
    int32_t RecordCleanerDays = 0;
    bool ResizeImages = false;
    int32_t ResizeImagesWidth = 0;
    int32_t ResizeImagesHeight = 0;
    int32_t ImageBuffer = 0;
    TLPRMiddlewareServer MiddlewareConfig;
    TLPRSpeedMetric SpeedMetric = smKMh;
    FC_RECORD(TLPRConfigurationOptions, SaveMode, SaveLocation, SaveSurroundingCameraImages, ActivateRecordCleaner,
              RecordCleanerDays, ResizeImages, ResizeImagesWidth, ResizeImagesHeight, ImageBuffer, MiddlewareConfig,
              SpeedMetric)
};

struct TSetLPRCategoryToPlateData : TRecordForm<TSetLPRCategoryToPlateData> {
    int32_t RecordCode = 0;
    String LicensePlateID;
    String CategoryText;
    String GroupName;
    String GroupDescription;
    FC_RECORD(TSetLPRCategoryToPlateData, RecordCode, LicensePlateID, CategoryText, GroupName, GroupDescription)
};

// ---- One recognition as a monitoring client shows it

// A plate list the plate is on: its name and colour.
struct TLPRRealtimeMonitorPlateList {
    String Key;
    int32_t Value = 0;
    FC_RECORD(TLPRRealtimeMonitorPlateList, Key, Value)
    bool operator==(const TLPRRealtimeMonitorPlateList&) const = default;
};

// Its field table, but the plate lists travel as "PlateListsCount" and one "PlateList<i>" blob per pair from
// 0, in the lists' place between "MiddlewareData" and "VehicleType".
struct TLPRRealtimeMonitorData {
    TDateTime DateTime = 0;
    String LicensePlateID;
    String LicensePlate;
    String Reliability;
    String CameraName;
    TRect PlateLocation;
    String PlateOwner;
    String PlateRemarks;
    TBytes JPEGImage;
    String Country;
    TColor PlateColor = 0;
    TColor BackgroundColor = 0;
    String CategoryGroupName;
    String Category;
    int32_t RecordCode = 0;
    float Speed = 0;
    String MiddlewareData;
    std::vector<TLPRRealtimeMonitorPlateList> PlateLists;
    String VehicleType;
    String Manufacturer;
    String VehicleModel;
    String VehicleYear;
    int32_t VehicleColor = 0;
    TLatLngValues Coordinates;
    FC_RECORD(TLPRRealtimeMonitorData, DateTime, LicensePlateID, LicensePlate, Reliability, CameraName, PlateLocation,
              PlateOwner, PlateRemarks, JPEGImage, Country, PlateColor, BackgroundColor, CategoryGroupName, Category,
              RecordCode, Speed, MiddlewareData, PlateLists, VehicleType, Manufacturer, VehicleModel, VehicleYear,
              VehicleColor, Coordinates)

    TBytes Serialize() const;
    // False for non-empty bytes that are not a container, a missing or mistyped Integer, and a
    // "PlateListsCount" the container cannot be sized to; otherwise as many pairs as the count says. A pair that
    // does not decode stays empty without failing the record.
    bool Deserialize(const TBytes& Data);
};

// ---- Lists

using TLPRConfigurationDataList = TSerializableSimpleDataList<TLPRConfigurationData>;
using TLPRConfigurationStatusList = TSerializableSimpleDataList<TLPRConfigurationStatus>;
using TLPRConfigurationCameraList = TSerializableSimpleDataList<TLPRConfigurationCamera>;
using TLPRPlateDataList = TSerializableSimpleDataList<TLPRPlateData>;

// Items by the list record's own codec, with the plates and masks only when All is set; read back, an item
// takes them whenever they are present.
class TLPRListDataList : public TSerializableSimpleDataList<TLPRListData> {
public:
    bool All = false;

    using TSerializableSimpleDataList<TLPRListData>::Serialize;
    // Sets All, then serializes.
    TBytes Serialize(bool AAll);
    TBytes SerializeItem(const TLPRListData& Item) override { return Item.Serialize(All); }
    bool DeserializeItem(TLPRListData& Item, const TBytes& Data) override { return Item.Deserialize(Data); }
};

class TLPRPlateImportFromFileList : public TSerializableSimpleDataList<TLPRPlateImportFromFileData> {
public:
    TBytes SerializeItem(const TLPRPlateImportFromFileData& Item) override { return Item.Serialize(); }
    bool DeserializeItem(TLPRPlateImportFromFileData& Item, const TBytes& Data) override
    {
        return Item.Deserialize(Data);
    }
};

} // namespace fc
