// The commands between the installation and a plate-recognition server: login, ping and pong, the server's
// health and configuration, and recognition sessions that take video frames and answer the plates they found.
// Both programs register them so their frames decode; neither opens such a session.
#pragma once

#include "UAnalyticsTypes.h"
#include "UCommCommandLibrary.h"
#include "ULPRData.h"
#include "ULPRLibrary.h"
#include "UServerInfoLibrary.h"

#include <memory>

// ---- Enumerations: the analytics session commands declare enumerators of the same names, so these are named
// through the unit (ULPRNetworkCommands::crcOK); the types are brought into fc.

namespace fc::ULPRNetworkCommands {

FC_ENUM(TLPRCreateSessionResponseCode, crcOK, crcErrorSessionAlreadyExists, crcErrorInitializingSession)
FC_ENUM(TLPRSessionInputDataResponseCode, sidOK, sidErrorSessionNotFound, sidErrorSessionError)

} // namespace fc::ULPRNetworkCommands

namespace fc {

using ULPRNetworkCommands::TLPRCreateSessionResponseCode;
using ULPRNetworkCommands::TLPRSessionInputDataResponseCode;

// ---- The server's records, carried by their field tables. Health, general, TCP and TLS settings are those of
// an analytics server, field for field.

using TLPRServerHealth = TAnalyticsServerHealth;
using TLPRServerConfigGeneral = TAnalyticsServerConfigGeneral;
using TLPRServerConfigTCPSsl = TAnalyticsServerConfigTCPSsl;
using TLPRServerConfigTCP = TAnalyticsServerConfigTCP;

struct TLPRServerConfigSensors {
    int32_t PhysicalImages = 0;
    int32_t ExternalImages = 0;
    FC_RECORD(TLPRServerConfigSensors, PhysicalImages, ExternalImages)
};

struct TLPRServerConfig {
    TLPRServerConfigGeneral General;
    TLPRServerConfigTCP TCP;
    TLPRServerConfigSensors Sensors;
    FC_RECORD(TLPRServerConfig, General, TCP, Sensors)
};

// ---- Login, ping and the server (field tables: Booleans and enumerations as their names)

class TCommCommandLPRLoginRequired : public TCommCommand {
public:
    String NOnce;
    String Version;
    TCommCommandLPRLoginRequired() = default;
    TCommCommandLPRLoginRequired(const String& ANOnce, const String& AVersion) : NOnce(ANOnce), Version(AVersion) {}
    FC_CLASS(TCommCommandLPRLoginRequired, TCommCommand, NOnce, Version)
};

class TCommCommandLPRLogin : public TCommCommand {
public:
    bool Admin = false;
    String Username;
    String CNOnce;
    String Auth; // the digest answer to the nonce, never the password
    String Version;
    TCommCommandLPRLogin() = default;
    TCommCommandLPRLogin(bool AAdmin, const String& AUsername, const String& ACNOnce, const String& AAuth,
                         const String& AVersion)
        : Admin(AAdmin), Username(AUsername), CNOnce(ACNOnce), Auth(AAuth), Version(AVersion)
    {
    }
    FC_CLASS(TCommCommandLPRLogin, TCommCommand, Admin, Username, CNOnce, Auth, Version)
};

// "Level", then "OK".
class TCommCommandLPRLoginResponse : public TCommCommandOK {
public:
    TLPRServerAuthenticationLevel Level = ULPRTypes::lalNone;
    TCommCommandLPRLoginResponse() = default;
    TCommCommandLPRLoginResponse(TLPRServerAuthenticationLevel ALevel, bool AOK) : TCommCommandOK(AOK), Level(ALevel) {}
    FC_CLASS(TCommCommandLPRLoginResponse, TCommCommandOK, Level)
};

class TCommCommandLPRPing : public TCommCommand {
    FC_CLASS(TCommCommandLPRPing, TCommCommand)
};

class TCommCommandLPRPong : public TCommCommand {
    FC_CLASS(TCommCommandLPRPong, TCommCommand)
};

class TCommCommandLPRGetServerHealth : public TCommCommand {
    FC_CLASS(TCommCommandLPRGetServerHealth, TCommCommand)
};

class TCommCommandLPRServerHealth : public TCommCommand {
public:
    TLPRServerHealth ServerHealth;
    TServerInfo ServerInfo;
    TCommCommandLPRServerHealth() = default;
    TCommCommandLPRServerHealth(const TLPRServerHealth& AServerHealth, const TServerInfo& AServerInfo)
        : ServerHealth(AServerHealth), ServerInfo(AServerInfo)
    {
    }
    FC_CLASS(TCommCommandLPRServerHealth, TCommCommand, ServerHealth, ServerInfo)
};

class TCommCommandLPRGetServerConfig : public TCommCommand {
    FC_CLASS(TCommCommandLPRGetServerConfig, TCommCommand)
};

class TCommCommandLPRServerConfig : public TCommCommand {
public:
    TLPRServerConfig ServerConfig;
    String NetworkNames;
    TCommCommandLPRServerConfig() = default;
    TCommCommandLPRServerConfig(const TLPRServerConfig& AServerConfig, const String& ANetworkNames)
        : ServerConfig(AServerConfig), NetworkNames(ANetworkNames)
    {
    }
    FC_CLASS(TCommCommandLPRServerConfig, TCommCommand, ServerConfig, NetworkNames)
};

class TCommCommandLPRSetServerConfig : public TCommCommand {
public:
    TLPRServerConfig ServerConfig;
    TCommCommandLPRSetServerConfig() = default;
    explicit TCommCommandLPRSetServerConfig(const TLPRServerConfig& AServerConfig) : ServerConfig(AServerConfig) {}
    FC_CLASS(TCommCommandLPRSetServerConfig, TCommCommand, ServerConfig)
};

class TCommCommandLPRSetServerConfigResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandLPRSetServerConfigResponse, TCommCommandOK)
};

class TCommCommandLPRResetAdminPassword : public TCommCommand {
    FC_CLASS(TCommCommandLPRResetAdminPassword, TCommCommand)
};

class TCommCommandLPRResetAdminPasswordResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandLPRResetAdminPasswordResponse, TCommCommandOK)
};

// ---- Sessions

// "Name", "EngineType" (ordinal), "Data" (the engine configuration's form; empty when none is held). Reading
// replaces the held configuration with one of the class the engine type picks, so the class always follows
// the type read; an engine type outside the enumeration picks the base class and is kept as lprNone.
class TCommCommandLPRCreateSession : public TCommCommand {
public:
    String Name;
    TLPREngineType EngineType = ULPRTypes::lprNone;
    std::unique_ptr<TCustomLPRConfigurationData> Data;
    TCommCommandLPRCreateSession() = default;
    TCommCommandLPRCreateSession(const String& AName, TLPREngineType AEngineType,
                                 std::unique_ptr<TCustomLPRConfigurationData> AData)
        : Name(AName), EngineType(AEngineType), Data(std::move(AData))
    {
    }
    FC_CLASS(TCommCommandLPRCreateSession, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    // "Name" and "EngineType" required; the answer is the new configuration's Deserialize.
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandLPRCreateSessionResponse : public TCommCommand {
public:
    String Name;
    TLPRCreateSessionResponseCode ResponseCode = ULPRNetworkCommands::crcOK;
    TLPRSessionError SessionErrorCode = ULPRTypes::lsOK;
    TCommCommandLPRCreateSessionResponse() = default;
    TCommCommandLPRCreateSessionResponse(const String& AName, TLPRCreateSessionResponseCode AResponseCode,
                                         TLPRSessionError ASessionErrorCode)
        : Name(AName), ResponseCode(AResponseCode), SessionErrorCode(ASessionErrorCode)
    {
    }
    FC_CLASS(TCommCommandLPRCreateSessionResponse, TCommCommand, Name, ResponseCode, SessionErrorCode)
};

class TCommCommandLPRDeleteSession : public TCommCommand {
public:
    String Name;
    TCommCommandLPRDeleteSession() = default;
    explicit TCommCommandLPRDeleteSession(const String& AName) : Name(AName) {}
    FC_CLASS(TCommCommandLPRDeleteSession, TCommCommand, Name)
};

// "Name", then "OK".
class TCommCommandLPRDeleteSessionResponse : public TCommCommandOK {
public:
    String Name;
    TCommCommandLPRDeleteSessionResponse() = default;
    TCommCommandLPRDeleteSessionResponse(const String& AName, bool AOK) : TCommCommandOK(AOK), Name(AName) {}
    FC_CLASS(TCommCommandLPRDeleteSessionResponse, TCommCommandOK, Name)
};

class TCommCommandLPRClearSessions : public TCommCommand {
    FC_CLASS(TCommCommandLPRClearSessions, TCommCommand)
};

class TCommCommandLPRClearSessionsResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandLPRClearSessionsResponse, TCommCommandOK)
};

class TCommCommandLPRSessionReady : public TCommCommand {
public:
    String Name;
    TCommCommandLPRSessionReady() = default;
    explicit TCommCommandLPRSessionReady(const String& AName) : Name(AName) {}
    FC_CLASS(TCommCommandLPRSessionReady, TCommCommand, Name)
};

class TCommCommandLPRSessionInputData : public TCommCommand {
public:
    String Name;
    TDateTime Timestamp = 0;
    int32_t FrameType = 0;
    TBytes FrameData;
    TCommCommandLPRSessionInputData() = default;
    TCommCommandLPRSessionInputData(const String& AName, TDateTime ATimestamp, int32_t AFrameType,
                                    const TBytes& AFrameData)
        : Name(AName), Timestamp(ATimestamp), FrameType(AFrameType), FrameData(AFrameData)
    {
    }
    FC_CLASS(TCommCommandLPRSessionInputData, TCommCommand, Name, Timestamp, FrameType, FrameData)
};

class TCommCommandLPRSessionInputDataResponse : public TCommCommand {
public:
    String Name;
    TLPRSessionInputDataResponseCode ResponseCode = ULPRNetworkCommands::sidOK;
    TLPRSessionError SessionErrorCode = ULPRTypes::lsOK;
    TCommCommandLPRSessionInputDataResponse() = default;
    TCommCommandLPRSessionInputDataResponse(const String& AName, TLPRSessionInputDataResponseCode AResponseCode,
                                            TLPRSessionError ASessionErrorCode)
        : Name(AName), ResponseCode(AResponseCode), SessionErrorCode(ASessionErrorCode)
    {
    }
    FC_CLASS(TCommCommandLPRSessionInputDataResponse, TCommCommand, Name, ResponseCode, SessionErrorCode)
};

class TCommCommandLPRSessionRecognizeLicensePlate : public TCommCommand {
public:
    String Name;
    TCommCommandLPRSessionRecognizeLicensePlate() = default;
    explicit TCommCommandLPRSessionRecognizeLicensePlate(const String& AName) : Name(AName) {}
    FC_CLASS(TCommCommandLPRSessionRecognizeLicensePlate, TCommCommand, Name)
};

class TCommCommandLPRSessionExternalSensorControl : public TCommCommand {
public:
    String Name;
    TLPRExternalSensorAction Action = ULPRTypes::lpesInstant;
    TCommCommandLPRSessionExternalSensorControl() = default;
    TCommCommandLPRSessionExternalSensorControl(const String& AName, TLPRExternalSensorAction AAction)
        : Name(AName), Action(AAction)
    {
    }
    FC_CLASS(TCommCommandLPRSessionExternalSensorControl, TCommCommand, Name, Action)
};

// RequestID travels as its 36-character text.
class TCommCommandLPRSessionProcessSingleFrame : public TCommCommand {
public:
    String Name;
    TKEVA RequestID;
    TDateTime Timestamp = 0;
    int32_t FrameType = 0;
    TBytes FrameData;
    TCommCommandLPRSessionProcessSingleFrame() = default;
    TCommCommandLPRSessionProcessSingleFrame(const String& AName, const TKEVA& ARequestID, TDateTime ATimestamp,
                                             int32_t AFrameType, const TBytes& AFrameData)
        : Name(AName), RequestID(ARequestID), Timestamp(ATimestamp), FrameType(AFrameType), FrameData(AFrameData)
    {
    }
    FC_CLASS(TCommCommandLPRSessionProcessSingleFrame, TCommCommand, Name, RequestID, Timestamp, FrameType,
             FrameData)
};

// "Name", "Data" (the recognition's form). Writing without a recognition answers false after "Name".
class TCommCommandLPRLicensePlateData : public TCommCommand {
public:
    String Name;
    std::unique_ptr<TLPRLicensePlateData> Data;
    TCommCommandLPRLicensePlateData() = default;
    TCommCommandLPRLicensePlateData(const String& AName, std::unique_ptr<TLPRLicensePlateData> AData)
        : Name(AName), Data(std::move(AData))
    {
    }
    FC_CLASS(TCommCommandLPRLicensePlateData, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    // "Name" required; the answer is the new recognition's Deserialize of "Data".
    bool LoadParams(TCommParams& Params) override;
};

// "Name", "RequestID" (36-character text), "ErrorCode" (ordinal) and "Data" only while a recognition is held.
class TCommCommandLPRProcessSingleFrameResponse : public TCommCommand {
public:
    String Name;
    TKEVA RequestID;
    TLPRSessionError ErrorCode = ULPRTypes::lsOK;
    std::unique_ptr<TLPRLicensePlateData> Data; // none when no plate was found
    TCommCommandLPRProcessSingleFrameResponse() = default;
    TCommCommandLPRProcessSingleFrameResponse(const String& AName, const TKEVA& ARequestID,
                                              TLPRSessionError AErrorCode, std::unique_ptr<TLPRLicensePlateData> AData)
        : Name(AName), RequestID(ARequestID), ErrorCode(AErrorCode), Data(std::move(AData))
    {
    }
    FC_CLASS(TCommCommandLPRProcessSingleFrameResponse, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    // "Name", "ErrorCode" (an ordinal outside the enumeration fails the read) and "RequestID" required, in that
    // order; the held recognition is dropped, and a "Data" present must decode.
    bool LoadParams(TCommParams& Params) override;
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterLPRNetworkCommands();
// Queues the command registration.
void InitLPRNetworkCommandsUnit();

} // namespace fc
