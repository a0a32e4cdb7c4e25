// The commands between the installation and an analytics server: login, keep-alive, server health and
// settings, and analysis sessions that take video frames and answer tracked objects, counters, zones and
// events. Both services only register them, so that frames with their names decode.
#pragma once

#include "UAnalyticsEngine.h"
#include "UAnalyticsTypes.h"
#include "UCommCommandLibrary.h"
#include "UServerInfoLibrary.h"

#include <cstdint>
#include <memory>

namespace fc::UAnalyticsNetworkCommands {

FC_ENUM(TAnalyticsCreateSessionResponseCode, crcOK, crcErrorCreatingConfigData, crcErrorLoadingConfigData,
        crcErrorSessionAlreadyExists, crcErrorInitializingSession)
FC_ENUM(TAnalyticsSessionInputDataResponseCode, sidOK, sidErrorSessionNotFound, sidErrorSessionError)

} // namespace fc::UAnalyticsNetworkCommands

namespace fc {

using UAnalyticsNetworkCommands::TAnalyticsCreateSessionResponseCode;
using UAnalyticsNetworkCommands::TAnalyticsSessionInputDataResponseCode;

// ---- Login and keep-alive

class TCommCommandAnalyticsLoginRequired : public TCommCommand {
public:
    String NOnce;
    String Version;
    TCommCommandAnalyticsLoginRequired() = default;
    TCommCommandAnalyticsLoginRequired(const String& ANOnce, const String& AVersion)
        : NOnce(ANOnce), Version(AVersion)
    {
    }
    FC_CLASS(TCommCommandAnalyticsLoginRequired, TCommCommand, NOnce, Version)
};

class TCommCommandAnalyticsLogin : public TCommCommand {
public:
    bool Admin = false;
    String Username;
    String CNOnce;
    String Auth;
    String Version;
    TCommCommandAnalyticsLogin() = default;
    TCommCommandAnalyticsLogin(bool AAdmin, const String& AUsername, const String& ACNOnce, const String& AAuth,
                               const String& AVersion)
        : Admin(AAdmin), Username(AUsername), CNOnce(ACNOnce), Auth(AAuth), Version(AVersion)
    {
    }
    FC_CLASS(TCommCommandAnalyticsLogin, TCommCommand, Admin, Username, CNOnce, Auth, Version)
};

// "Level", then "OK".
class TCommCommandAnalyticsLoginResponse : public TCommCommandOK {
public:
    TAnalyticsServerAuthenticationLevel Level = UAnalyticsTypes::aalNone;
    TCommCommandAnalyticsLoginResponse() = default;
    TCommCommandAnalyticsLoginResponse(bool AOK, TAnalyticsServerAuthenticationLevel ALevel)
        : TCommCommandOK(AOK), Level(ALevel)
    {
    }
    FC_CLASS(TCommCommandAnalyticsLoginResponse, TCommCommandOK, Level)
};

class TCommCommandAnalyticsPing : public TCommCommand {
    FC_CLASS(TCommCommandAnalyticsPing, TCommCommand)
};

class TCommCommandAnalyticsPong : public TCommCommand {
    FC_CLASS(TCommCommandAnalyticsPong, TCommCommand)
};

// ---- Server health and settings

class TCommCommandAnalyticsGetServerHealth : public TCommCommand {
    FC_CLASS(TCommCommandAnalyticsGetServerHealth, TCommCommand)
};

class TCommCommandAnalyticsServerHealth : public TCommCommand {
public:
    TAnalyticsServerHealth ServerHealth;
    TServerInfo ServerInfo;
    TCommCommandAnalyticsServerHealth() = default;
    TCommCommandAnalyticsServerHealth(const TAnalyticsServerHealth& AServerHealth, const TServerInfo& AServerInfo)
        : ServerHealth(AServerHealth), ServerInfo(AServerInfo)
    {
    }
    FC_CLASS(TCommCommandAnalyticsServerHealth, TCommCommand, ServerHealth, ServerInfo)
};

class TCommCommandAnalyticsGetServerConfig : public TCommCommand {
    FC_CLASS(TCommCommandAnalyticsGetServerConfig, TCommCommand)
};

class TCommCommandAnalyticsServerConfig : public TCommCommand {
public:
    TAnalyticsServerConfig ServerConfig;
    String NetworkNames;
    TCommCommandAnalyticsServerConfig() = default;
    TCommCommandAnalyticsServerConfig(const TAnalyticsServerConfig& AServerConfig, const String& ANetworkNames)
        : ServerConfig(AServerConfig), NetworkNames(ANetworkNames)
    {
    }
    FC_CLASS(TCommCommandAnalyticsServerConfig, TCommCommand, ServerConfig, NetworkNames)
};

class TCommCommandAnalyticsSetServerConfig : public TCommCommand {
public:
    TAnalyticsServerConfig ServerConfig;
    TCommCommandAnalyticsSetServerConfig() = default;
    explicit TCommCommandAnalyticsSetServerConfig(const TAnalyticsServerConfig& AServerConfig)
        : ServerConfig(AServerConfig)
    {
    }
    FC_CLASS(TCommCommandAnalyticsSetServerConfig, TCommCommand, ServerConfig)
};

class TCommCommandAnalyticsSetServerConfigResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandAnalyticsSetServerConfigResponse, TCommCommandOK)
};

class TCommCommandAnalyticsResetAdminPassword : public TCommCommand {
    FC_CLASS(TCommCommandAnalyticsResetAdminPassword, TCommCommand)
};

class TCommCommandAnalyticsResetAdminPasswordResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandAnalyticsResetAdminPasswordResponse, TCommCommandOK)
};

// ---- Sessions

// "Name", "EngineType" (the engine data's), "Data" (the engine data's form). Without engine data there is
// nothing to save (false). The load builds the engine data the type read names, by its low 8 bits; a type
// that names none leaves the command without and answers false.
class TCommCommandAnalyticsCreateSession : public TCommCommand {
public:
    String Name;
    std::unique_ptr<TAnalyticsEngineConfigurationData> Data;
    TCommCommandAnalyticsCreateSession() = default;
    TCommCommandAnalyticsCreateSession(const String& AName, std::unique_ptr<TAnalyticsEngineConfigurationData> AData)
        : Name(AName), Data(std::move(AData))
    {
    }
    FC_CLASS(TCommCommandAnalyticsCreateSession, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandAnalyticsCreateSessionResponse : public TCommCommand {
public:
    String Name;
    TAnalyticsCreateSessionResponseCode ResponseCode = UAnalyticsNetworkCommands::crcOK;
    TAnalyticsSessionError SessionErrorCode = UAnalyticsTypes::seOK;
    TCommCommandAnalyticsCreateSessionResponse() = default;
    TCommCommandAnalyticsCreateSessionResponse(const String& AName, TAnalyticsCreateSessionResponseCode AResponseCode,
                                               TAnalyticsSessionError ASessionErrorCode)
        : Name(AName), ResponseCode(AResponseCode), SessionErrorCode(ASessionErrorCode)
    {
    }
    FC_CLASS(TCommCommandAnalyticsCreateSessionResponse, TCommCommand, Name, ResponseCode, SessionErrorCode)
};

class TCommCommandAnalyticsDeleteSession : public TCommCommand {
public:
    String Name;
    TCommCommandAnalyticsDeleteSession() = default;
    explicit TCommCommandAnalyticsDeleteSession(const String& AName) : Name(AName) {}
    FC_CLASS(TCommCommandAnalyticsDeleteSession, TCommCommand, Name)
};

// "Name", then "OK".
class TCommCommandAnalyticsDeleteSessionResponse : public TCommCommandOK {
public:
    String Name;
    TCommCommandAnalyticsDeleteSessionResponse() = default;
    TCommCommandAnalyticsDeleteSessionResponse(const String& AName, bool AOK) : TCommCommandOK(AOK), Name(AName) {}
    FC_CLASS(TCommCommandAnalyticsDeleteSessionResponse, TCommCommandOK, Name)
};

class TCommCommandAnalyticsClearSessions : public TCommCommand {
    FC_CLASS(TCommCommandAnalyticsClearSessions, TCommCommand)
};

class TCommCommandAnalyticsClearSessionsResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandAnalyticsClearSessionsResponse, TCommCommandOK)
};

class TCommCommandAnalyticsSessionReady : public TCommCommand {
public:
    String Name;
    TCommCommandAnalyticsSessionReady() = default;
    explicit TCommCommandAnalyticsSessionReady(const String& AName) : Name(AName) {}
    FC_CLASS(TCommCommandAnalyticsSessionReady, TCommCommand, Name)
};

// The frame travels as the bytes it came in; nothing here decodes it.
class TCommCommandAnalyticsSessionInputData : public TCommCommand {
public:
    String Name;
    TDateTime Timestamp = 0;
    int32_t FrameType = 0;
    TBytes FrameData;
    TCommCommandAnalyticsSessionInputData() = default;
    TCommCommandAnalyticsSessionInputData(const String& AName, TDateTime ATimestamp, int32_t AFrameType,
                                          const TBytes& AFrameData)
        : Name(AName), Timestamp(ATimestamp), FrameType(AFrameType), FrameData(AFrameData)
    {
    }
    FC_CLASS(TCommCommandAnalyticsSessionInputData, TCommCommand, Name, Timestamp, FrameType, FrameData)
};

class TCommCommandAnalyticsSessionInputDataResponse : public TCommCommand {
public:
    String Name;
    TAnalyticsSessionInputDataResponseCode ResponseCode = UAnalyticsNetworkCommands::sidOK;
    TAnalyticsSessionError SessionErrorCode = UAnalyticsTypes::seOK;
    TCommCommandAnalyticsSessionInputDataResponse() = default;
    TCommCommandAnalyticsSessionInputDataResponse(const String& AName,
                                                  TAnalyticsSessionInputDataResponseCode AResponseCode,
                                                  TAnalyticsSessionError ASessionErrorCode)
        : Name(AName), ResponseCode(AResponseCode), SessionErrorCode(ASessionErrorCode)
    {
    }
    FC_CLASS(TCommCommandAnalyticsSessionInputDataResponse, TCommCommand, Name, ResponseCode, SessionErrorCode)
};

// "Value" travels with its bits in an Integer.
class TCommCommandAnalyticsSessionSetCounter : public TCommCommand {
public:
    String Name;
    int32_t ID = 0;
    uint32_t Value = 0;
    TCommCommandAnalyticsSessionSetCounter() = default;
    TCommCommandAnalyticsSessionSetCounter(const String& AName, int32_t AID, uint32_t AValue)
        : Name(AName), ID(AID), Value(AValue)
    {
    }
    FC_CLASS(TCommCommandAnalyticsSessionSetCounter, TCommCommand, Name, ID, Value)
};

// ---- What a session answers

// "Name", then the list compressed under "List". The load reads "Name" leniently; a list that is missing or
// does not inflate answers false, since the list needs its size.
template <class TList>
class TCommCommandAnalyticsSessionList : public TCommCommand {
public:
    String Name;
    TList List;
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

class TCommCommandAnalyticsObjectsList : public TCommCommandAnalyticsSessionList<TAnalyticsObjectsList> {
    FC_CLASS(TCommCommandAnalyticsObjectsList, TCommCommand)
};

class TCommCommandAnalyticsCounterList : public TCommCommandAnalyticsSessionList<TAnalyticsCounterList> {
    FC_CLASS(TCommCommandAnalyticsCounterList, TCommCommand)
};

class TCommCommandAnalyticsZoneList : public TCommCommandAnalyticsSessionList<TAnalyticsZoneList> {
    FC_CLASS(TCommCommandAnalyticsZoneList, TCommCommand)
};

// "Name", "EventType", "Data". Without an event there is nothing to save (false); the load builds the event
// the type names (low seven bits), and a type that names none leaves the command without and answers false.
class TCommCommandAnalyticsEvent : public TCommCommand {
public:
    String Name;
    std::unique_ptr<TAnalyticsEvent> Data;
    TCommCommandAnalyticsEvent() = default;
    TCommCommandAnalyticsEvent(const String& AName, std::unique_ptr<TAnalyticsEvent> AData)
        : Name(AName), Data(std::move(AData))
    {
    }
    FC_CLASS(TCommCommandAnalyticsEvent, TCommCommand)
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterAnalyticsNetworkCommands();
// Queues the command registration.
void InitAnalyticsNetworkCommandsUnit();

} // namespace fc
