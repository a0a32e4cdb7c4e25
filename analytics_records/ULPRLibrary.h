// Plate-recognition records with a format of their own: a camera's recognition configuration (field table),
// the engine configurations (four short-key pieces, then each engine's own piece), the crop rectangle, and the
// records of the recognition database, plate lists, recognition events, registered plates, plate categories and
// the plate import. The engines' subclasses live in ULPRLibraryCarmen, ULPRLibraryNeuralLabs and
// ULPRLibraryOpenALPR. No reader lets an exception out; a writer that fails gives no bytes.
#pragma once

#include "UArrayLibrary.h"
#include "UEventsLibrary.h"
#include "UFastDIB.h"
#include "ULPRTypes.h"
#include "USerializationLibrary.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fc {

// Carried as Integer ordinals; an ordinal outside one keeps the field's default.
FC_ENUM(TLPREventLogic, lelTriggerWhenFound, lelTriggerWhenNotFound)
FC_ENUM(TLPREventPlateExpirationLogic, exlTriggerAllPlates, exlTriggerOnlyNotExpiredPlates,
        exlTriggerOnlyExpiredPlates)

// ---- A camera's recognition configuration: field tables throughout (Booleans and enumerations as their
// names, nested records as blobs of their own tables)

struct TLPRConfigurationServerData {
    String MediaProfile;
    String Network;
    bool UseSSL = false;
    TLPREngineType Engine = ULPRTypes::lprNone;
    FC_RECORD(TLPRConfigurationServerData, MediaProfile, Network, UseSSL, Engine)
};

struct TLPRConfigurationEdgeServerData {
    String ServerType;
    String Version;
    String Address;
    int32_t Port = 0;
    bool UseSSL = false;
    String User;
    String Password; // the edge device's stored credential, as the client entered it
    String CameraID;
    FC_RECORD(TLPRConfigurationEdgeServerData, ServerType, Version, Address, Port, UseSSL, User, Password, CameraID)
};

struct TLPRMiddlewareAction {
    String Name;
    bool Active = false;
    FC_RECORD(TLPRMiddlewareAction, Name, Active)
};

using TLPRConfigurationDataEventsCommunicationFailure = TCommunicationFailureEvent;
using TLPRConfigurationDataEventsCommunicationRestored = TCommunicationRestoredEvent;
using TLPRConfigurationDataEventsCommunication = TCommunicationEvents;

struct TLPRConfigurationDataEvents : TRecordForm<TLPRConfigurationDataEvents> {
    TLPRConfigurationDataEventsCommunication Communication;
    FC_RECORD(TLPRConfigurationDataEvents, Communication)
};

// EngineData and OperationSchedule are carried as they are.
struct TLPRConfigurationData : TRecordForm<TLPRConfigurationData> {
    bool Active = false;
    String Name;
    String Description;
    String Camera;
    TLPRProcessingType ProcessingType = ULPRTypes::lpNone;
    TLPRConfigurationServerData ServerData;
    TLPRConfigurationEdgeServerData EdgeServerData;
    TBytes EngineData;
    TBytes OperationSchedule;
    String SurroundingCameras;
    String UserRights;
    String UserGroupRights;
    TLPRMiddlewareAction MiddlewareAction;
    TLPRConfigurationDataEvents Events;
    FC_RECORD(TLPRConfigurationData, Active, Name, Description, Camera, ProcessingType, ServerData, EdgeServerData,
              EngineData, OperationSchedule, SurroundingCameras, UserRights, UserGroupRights, MiddlewareAction,
              Events)
};

// ---- The pieces of an engine configuration. Each is one container of short keys; Deserialize sets the
// defaults first, reads every key with its default, and answers false for non-empty bytes that are not a
// container or a nested part that does not decode.

#define FC_LPR_PIECE_CODEC                                                                                     \
    void SetDefaults();                                                                                        \
    TBytes Serialize() const;                                                                                  \
    bool Deserialize(const TBytes& Data);

// The crop rectangle: "RWI", "RHE", "RCT" (the rectangle's field-table form, which must decode).
struct TReferenceRect {
    int32_t ReferenceWidth = 0;
    int32_t ReferenceHeight = 0;
    TRect Rect;
    FC_LPR_PIECE_CODEC
};

// "SNT" (ordinal), "EVT" (the event list's form, which must decode).
struct TLPRConfigurationDataSensor {
    TLPRSensorType SensorType = ULPRTypes::lptrVirtual;
    TListaEventos Events;
    FC_LPR_PIECE_CODEC
};

// "ACT", "WID", "HEI": 320 x 240, off.
struct TLPREngineDataImageResize {
    bool Active = false;
    int32_t Width = 0;
    int32_t Height = 0;
    FC_LPR_PIECE_CODEC
};

// "ACT", "CRP" (the rectangle's form).
struct TLPREngineDataImageCrop {
    bool Active = false;
    TReferenceRect CropRect;
    FC_LPR_PIECE_CODEC
};

// "RSZ", "CRP": both parts must decode.
struct TLPREngineDataImage {
    TLPREngineDataImageResize Resize;
    TLPREngineDataImageCrop Crop;
    FC_LPR_PIECE_CODEC
};

// "ART", "RTT": off, 60.
struct TLPREngineDataOptionsRLP {
    bool ART = false;
    int32_t RTT = 0;
    FC_LPR_PIECE_CODEC
};

// "TULP" (Boolean), "RLP".
struct TLPREngineDataOptions {
    bool TULP = false;
    TLPREngineDataOptionsRLP RLP;
    FC_LPR_PIECE_CODEC
};

// "UCM", "CMK", "CMD", "UCC", "CCM", "CCX".
struct TLPRConfigurationDataPlateAttributes {
    bool UseCharMask = false;
    String CharMask;
    bool CharMaskDiscard = false;
    bool UseCharCount = false;
    int32_t CharCountMin = 0;
    int32_t CharCountMax = 0;
    FC_LPR_PIECE_CODEC
};

#undef FC_LPR_PIECE_CODEC

// ---- Engine configurations

// The four pieces every engine has, written as the blobs "SNS", "IMG", "OPT", "PAT". A new object holds zeros
// and empty values until SetDefaults or Deserialize runs.
class TCustomLPRConfigurationData {
public:
    TLPRConfigurationDataSensor Sensor;
    TLPREngineDataImage Image;
    TLPREngineDataOptions Options;
    TLPRConfigurationDataPlateAttributes PlateAttributes;

    virtual ~TCustomLPRConfigurationData() = default;

    // The object for an engine type as a peer sends it: the engine's own class for Carmen, NeuralLabs and
    // OpenALPR, this class for every other number. No defaults are set.
    static std::unique_ptr<TCustomLPRConfigurationData> Create(int32_t EngineType);

    virtual void WriteParams(TCommParams& Params) const;
    // The pieces in order SNS, IMG, OPT, PAT: a piece the container lacks keeps its values, a piece that does
    // not decode stops the read with false (the later ones stay as they were). An engine reads its own piece
    // after the four, only when they succeeded.
    virtual bool ReadParams(TCommParams& Params);
    virtual void SetDefaults();
    // Copies the pieces. An engine class refuses a source of another class (std::invalid_argument, "Invalid
    // configuration data class") rather than read a piece the source does not have.
    virtual void Assign(const TCustomLPRConfigurationData& Value);

    // Empty bytes on failure.
    TBytes Serialize() const;
    // SetDefaults, then ReadParams; non-empty bytes that are not a container answer false. Never raises.
    bool Deserialize(const TBytes& Data);

protected:
    // The source of an engine class's Assign as that class; raises for any other class.
    template <class T>
    static const T& AssignSource(const TCustomLPRConfigurationData& Value)
    {
        const T* source = dynamic_cast<const T*>(&Value);
        if (!source) throw std::invalid_argument("Invalid configuration data class");
        return *source;
    }
};

// ---- Records with hand-written codecs. Readers answer false for bytes that are not a container (no bytes
// included) unless said otherwise.

// One recognition as the recognition database keeps it. Required on reading: "Code", "DateTime",
// "PlateColor", "BackgroundColor", "Latitude", "Longitude", "Speed", "VehicleColor".
struct TLPRDBData {
    int32_t Code = 0;
    TDateTime DateTime = 0;
    String LicensePlateCode;
    String LicensePlate;
    String Camera;
    TBytes CustomLicensePlateData; // carried as it is
    TBytes JPEGImage;
    bool JPEGImagePresent = false;
    String LPRConfiguration;
    String Country;
    int32_t PlateColor = 0;
    int32_t BackgroundColor = 0;
    TLatLngValue Latitude;
    TLatLngValue Longitude;
    String Category;
    String PlateLists;
    String MiddlewareData;
    String PlateOwner;
    String PlateRemarks;
    int32_t Speed = 0;
    String VehicleType;
    String VehicleModel;
    String Manufacturer;
    int32_t VehicleColor = 0;
    String VehicleYear;

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// A plate list: "NA", "DE", "CR" (required on reading) and, only when written with All, "LP" and "MA".
struct TLPRListData {
    String Name;
    String Description;
    TColor Color = 0;
    TSerializableStringArray LicensePlates;
    TSerializableStringArray Masks;

    void SetDefaults(); // empty, green (65280)
    TBytes Serialize(bool All) const;
    // Non-empty bytes that are not a container answer false; "LP" and "MA" are taken whenever present.
    bool Deserialize(const TBytes& Data);
};

// A plate-recognition event rule, written with every key; each key is read with its default.
struct TLPREventData {
    String Name;
    String Description;
    TSerializableStringArray LPRConfigurations;
    TSerializableStringArray LPRLists;
    TLPREventLogic EventLogic = lelTriggerWhenFound;
    bool DoNotTriggerRepeatedPlates = false;
    int32_t DoNotTriggerRepeatedPlatesSeconds = 0;
    bool TriggerOverSpeed = false;
    int32_t TriggerOverSpeedValue = 0;
    TLPREventPlateExpirationLogic PlateExpirationLogic = exlTriggerAllPlates;
    TLPRReliability MinimumReliability = ULPRTypes::ccNone;
    bool MiddlewareTriggerOnlyIfFound = false;
    TBytes Schedule; // carried as it is
    TEventActions EventActions;

    void SetDefaults();
    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// A registered plate, by its field table.
struct TLPRPlateData : TRecordForm<TLPRPlateData> {
    String LicensePlate;
    String Owner;
    String Remarks;
    bool ActivateExpiration = false;
    TDateTime ExpirationStartDate = 0;
    TDateTime ExpirationEndDate = 0;
    FC_RECORD(TLPRPlateData, LicensePlate, Owner, Remarks, ActivateExpiration, ExpirationStartDate,
              ExpirationEndDate)
};

// Written into its owner's container, each name joined to the owner's prefix.
struct TLPRPlateCategoryAdvanced {
    bool ActivatePlateCodeExtraction = false;
    int32_t PlateCodeStartPos = 0;
    int32_t PlateCodeCharCount = 0;

    void Clear(); // off, 1, 1
    void Serialize(const String& Prefix, TCommParams& Params) const;
    // Clears, then reads the three names with the current values as defaults.
    bool Deserialize(const String& Prefix, TCommParams& Params);
};

// "ID", "Value" (both required on reading), the advanced values under "Advanced".
struct TLPRPlateCategoryData {
    String ID;
    String Value;
    TLPRPlateCategoryAdvanced Advanced;

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// "Name", "Description" (required on reading), "CategoryCount" and "Category0", "Category1", ...: a category
// that does not decode is kept as far as it was read and does not fail the group.
struct TLPRPlateCategoryGroupData {
    String Name;
    String Description;
    std::vector<TLPRPlateCategoryData> Categories;

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// "PlateData" (the plate's field-table form), then "Lists"; the lists are read only when the plate decoded,
// and the answer is the last read's.
struct TLPRPlateImportFromFileData {
    TLPRPlateData PlateData;
    TSerializableStringArray Lists;

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

} // namespace fc
