// The streaming server's records (configuration, log configuration, status, device connections, log lines)
// and the command family of its administration protocol (TCommCommandFCS...), with their wire forms.
#pragma once

#include "UCommCommandLibrary.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"
#include "USockets.h"

namespace fc {

// ---- Server configuration: three sections that travel by their field tables ------------------------------

struct TFieldCasterServerConfigDataNetworkSsl {
    bool UseSSL = false;
    int32_t AdminPort = 8453;
    int32_t HTTPPort = 8454;
    int32_t StreamPort = 8455;
    String CipherList;
    String CryptoGroups;
    TSSLVersionMethod MinVersion = sslVerSSL3;
    TSSLVersionMethod MaxVersion = sslVerMax;
    FC_RECORD(TFieldCasterServerConfigDataNetworkSsl, UseSSL, AdminPort, HTTPPort, StreamPort, CipherList,
              CryptoGroups, MinVersion, MaxVersion)

    // The TLS port to listen on, 0 while TLS is off.
    int32_t GetAdminPort() const { return UseSSL ? AdminPort : 0; }
    int32_t GetHTTPPort() const { return UseSSL ? HTTPPort : 0; }
    int32_t GetStreamPort() const { return UseSSL ? StreamPort : 0; }
    bool operator==(const TFieldCasterServerConfigDataNetworkSsl&) const = default;
};

struct TFieldCasterServerConfigDataGeneral {
    String AdminPassword;
    // Set by a client that means to change the password; never stored.
    bool SaveAdminPassword = false;
    FC_RECORD(TFieldCasterServerConfigDataGeneral, AdminPassword, SaveAdminPassword)
    bool operator==(const TFieldCasterServerConfigDataGeneral&) const = default;
};

struct TFieldCasterServerConfigDataNetwork {
    int32_t AdminPort = 8653;
    int32_t HTTPPort = 8654;
    int32_t StreamPort = 8655;
    TFieldCasterServerConfigDataNetworkSsl SSL;
    FC_RECORD(TFieldCasterServerConfigDataNetwork, AdminPort, HTTPPort, StreamPort, SSL)
    bool operator==(const TFieldCasterServerConfigDataNetwork&) const = default;
};

struct TFieldCasterServerConfigDataStreaming {
    bool WaitingInputMessage = true;
    FC_RECORD(TFieldCasterServerConfigDataStreaming, WaitingInputMessage)
    bool operator==(const TFieldCasterServerConfigDataStreaming&) const = default;
};

// Device-side settings kept only in the registry (the "Stream" sub-key): never sent to or taken from a client.
constexpr const char* DefaultApplicationKey = "eW9WDZ76aOqQrKxNB446aFmpdPzMh4xm";
constexpr int32_t DefaultDeviceSlots = 32;
constexpr int32_t MinDeviceSlots = 1;
constexpr int32_t MaxDeviceSlots = 1024;
// Threads receiving from the phones; 0 makes one per core.
constexpr int32_t DefaultReceiveThreads = 0;
constexpr int32_t MaxReceiveThreads = 64;

struct TFieldCasterServerConfigDataStream {
    String ApplicationKey = DefaultApplicationKey;
    int32_t DeviceSlots = DefaultDeviceSlots;
    int32_t ReceiveThreads = DefaultReceiveThreads;
    bool operator==(const TFieldCasterServerConfigDataStream&) const = default;
};

struct TFieldCasterServerConfigData {
    TFieldCasterServerConfigDataGeneral General;
    TFieldCasterServerConfigDataNetwork Network;
    TFieldCasterServerConfigDataStreaming Streaming;
    TFieldCasterServerConfigDataStream Stream; // local only, see above

    void SetDefaults();
    // The three plain ports lie in 1 to 65535; nothing else is examined.
    bool Validate() const;
    // A container with the Bytes "General", "Network" and "Streaming", each that section's field-table form.
    TBytes Serialize() const;
    // Defaults first, then the sections in order, stopping at the first that fails (the later ones keep their
    // defaults); true only when all three decode. Never raises.
    bool Deserialize(const TBytes& data);
    bool operator==(const TFieldCasterServerConfigData&) const = default;
};

// ---- Log configuration: a hand-written container ---------------------------------------------------------

struct TFieldCasterServerLogConfigData {
    bool ActiveLog = true;
    bool DeleteLog = false;
    int32_t TotalDays = 60;
    String Directory; // the program folder with a trailing delimiter after SetDefaults

    TFieldCasterServerLogConfigData() { SetDefaults(); }
    void SetDefaults();
    bool Validate() const { return true; }
    // Boolean "ActiveLog", Boolean "DeleteLog", Integer "TotalDays", String "Directory".
    TBytes Serialize() const;
    // Defaults first; false only when the bytes are not a container. A missing or mistyped value keeps its default.
    bool Deserialize(const TBytes& data);
    bool operator==(const TFieldCasterServerLogConfigData&) const = default;
};

// ---- Status, device connections and log lines ------------------------------------------------------------

struct TFieldCasterServerStatus {
    int32_t DeviceConnections = 0;
    int32_t DeviceTraffic = 0;
    FC_RECORD(TFieldCasterServerStatus, DeviceConnections, DeviceTraffic)
    bool operator==(const TFieldCasterServerStatus&) const = default;
};

struct TFieldCasterServerDeviceConnectionInfo {
    int32_t ID = 0;
    String Device;
    String Address;
    int32_t Traffic = 0;         // bytes per second
    uint32_t ConnectionTime = 0; // seconds
    FC_RECORD(TFieldCasterServerDeviceConnectionInfo, ID, Device, Address, Traffic, ConnectionTime)
    bool operator==(const TFieldCasterServerDeviceConnectionInfo&) const = default;
};

class TFieldCasterServerDeviceConnectionInfoList
    : public TSerializableSimpleDataList<TFieldCasterServerDeviceConnectionInfo> {
public:
    // The sum of the items' Traffic.
    int32_t TotalTraffic() const;
};

// One line of the daily log.
struct TFieldCasterServerListLogData {
    String LogData;
    FC_RECORD(TFieldCasterServerListLogData, LogData)
    bool operator==(const TFieldCasterServerListLogData&) const = default;
};

class TFieldCasterServerLogList : public TSerializableSimpleDataList<TFieldCasterServerListLogData> {};

// ---- Media frame of TCommCommandFCSVideoFrame ------------------------------------------------------------

struct TStreamMediaFrame {
    TBytes Data;
    int32_t Len = 0;
    TDateTime Timestamp = 0;
    int32_t MediaKind = 0;
    int32_t FrameType = 0;
    FC_RECORD(TStreamMediaFrame, Data, Len, Timestamp, MediaKind, FrameType)
    bool operator==(const TStreamMediaFrame&) const = default;
};

struct TFieldCasterMediaFrame {
    String DeviceName;
    TStreamMediaFrame DeviceFrame;
    FC_RECORD(TFieldCasterMediaFrame, DeviceName, DeviceFrame)
    bool operator==(const TFieldCasterMediaFrame&) const = default;
};

// ---- Commands --------------------------------------------------------------------------------------------

// Login and keep-alive.
class TCommCommandFCSLoginRequired : public TCommCommand {
    FC_CLASS(TCommCommandFCSLoginRequired, TCommCommand, NOnce, Version)
public:
    String NOnce;
    String Version;
    TCommCommandFCSLoginRequired() = default;
    TCommCommandFCSLoginRequired(const String& aNOnce, const String& aVersion) : NOnce(aNOnce), Version(aVersion) {}
};

class TCommCommandFCSLogin : public TCommCommand {
    FC_CLASS(TCommCommandFCSLogin, TCommCommand, Username, CNOnce, Auth, Version)
public:
    String Username;
    String CNOnce;
    String Auth;
    String Version;
};

class TCommCommandFCSLoginResponse : public TCommCommandOK {
    FC_CLASS(TCommCommandFCSLoginResponse, TCommCommandOK)
public:
    using TCommCommandOK::TCommCommandOK;
};

class TCommCommandFCSPing : public TCommCommand {
    FC_CLASS(TCommCommandFCSPing, TCommCommand)
};

class TCommCommandFCSPong : public TCommCommand {
    FC_CLASS(TCommCommandFCSPong, TCommCommand)
};

// Devices and media (registered only, except the disconnect).
class TCommCommandFCSGetMobileDeviceList : public TCommCommand {
    FC_CLASS(TCommCommandFCSGetMobileDeviceList, TCommCommand)
};

class TCommCommandFCSMobileDeviceList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandFCSMobileDeviceList, TCommCommandObjectDescriptionList)
};

// An empty Device closes every device connection.
class TCommCommandFCSMobileDisconnect : public TCommCommand {
    FC_CLASS(TCommCommandFCSMobileDisconnect, TCommCommand, Device)
public:
    String Device;
};

class TCommCommandFCSVideoFrame : public TCommCommand {
    FC_CLASS(TCommCommandFCSVideoFrame, TCommCommand, MediaFrame)
public:
    TFieldCasterMediaFrame MediaFrame;
};

// Status: "Status" (field-table Bytes) and "DeviceConnections" (the list's container, zlib-compressed).
class TCommCommandFCSGetStatus : public TCommCommand {
    FC_CLASS(TCommCommandFCSGetStatus, TCommCommand)
};

class TCommCommandFCSStatus : public TCommCommand {
    FC_CLASS(TCommCommandFCSStatus, TCommCommand)
public:
    TFieldCasterServerStatus Status;
    TFieldCasterServerDeviceConnectionInfoList DeviceConnections;
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// Server configuration: "Config" holds TFieldCasterServerConfigData::Serialize.
class TCommCommandFCSGetConfig : public TCommCommand {
    FC_CLASS(TCommCommandFCSGetConfig, TCommCommand)
};

class TCommCommandFCSConfig : public TConfigCommand<TFieldCasterServerConfigData, ConfigParam> {
    FC_CLASS(TCommCommandFCSConfig, TConfigCommand)
public:
    using TConfigCommand::TConfigCommand;
};

// The handler refuses a change whose "Config" did not decode whole (ConfigLoaded).
class TCommCommandFCSSetConfig : public TConfigCommand<TFieldCasterServerConfigData, ConfigParam> {
    FC_CLASS(TCommCommandFCSSetConfig, TConfigCommand)
public:
    using TConfigCommand::TConfigCommand;
};

class TCommCommandFCSSetConfigResponse : public TCommCommandChangeReply {
    FC_CLASS(TCommCommandFCSSetConfigResponse, TCommCommandChangeReply)
public:
    using TCommCommandChangeReply::TCommCommandChangeReply;
};

class TCommCommandFCSResetAdminPassword : public TCommCommand {
    FC_CLASS(TCommCommandFCSResetAdminPassword, TCommCommand)
};

class TCommCommandFCSResetAdminPasswordResponse : public TCommCommandChangeReply {
    FC_CLASS(TCommCommandFCSResetAdminPasswordResponse, TCommCommandChangeReply)
public:
    using TCommCommandChangeReply::TCommCommandChangeReply;
};

// Log configuration: "ConfigLog" holds TFieldCasterServerLogConfigData::Serialize.
inline constexpr char LogConfigParam[] = "ConfigLog";

class TCommCommandFCSGetLogConfig : public TCommCommand {
    FC_CLASS(TCommCommandFCSGetLogConfig, TCommCommand)
};

class TCommCommandFCSLogConfig : public TConfigCommand<TFieldCasterServerLogConfigData, LogConfigParam> {
    FC_CLASS(TCommCommandFCSLogConfig, TConfigCommand)
public:
    using TConfigCommand::TConfigCommand;
};

// The handler refuses a change whose "ConfigLog" did not decode (ConfigLoaded).
class TCommCommandFCSSetLogConfig : public TConfigCommand<TFieldCasterServerLogConfigData, LogConfigParam> {
    FC_CLASS(TCommCommandFCSSetLogConfig, TConfigCommand)
public:
    using TConfigCommand::TConfigCommand;
};

class TCommCommandFCSLogResponse : public TCommCommandChangeReply {
    FC_CLASS(TCommCommandFCSLogResponse, TCommCommandChangeReply)
public:
    using TCommCommandChangeReply::TCommCommandChangeReply;
};

// Folder browsing (answered with raw frames by the administration connection).
class TCommCommandFCSGetDir : public TCommCommand {
    FC_CLASS(TCommCommandFCSGetDir, TCommCommand, Param)
public:
    String Param;
};

class TCommCommandFCSListDir : public TCommCommand {
    FC_CLASS(TCommCommandFCSListDir, TCommCommand, Param)
public:
    String Param;
};

class TCommCommandFCSCreateDir : public TCommCommand {
    FC_CLASS(TCommCommandFCSCreateDir, TCommCommand, Param)
public:
    String Param;
};

// Log lines of one day: "Date" is a Double; the answer's "ListLog" holds the plain (uncompressed) list.
class TCommCommandFCSGetLogData : public TCommCommand {
    FC_CLASS(TCommCommandFCSGetLogData, TCommCommand, Date)
public:
    TDateTime Date = 0;
    // False when the frame's "Date" was missing or not a Double; the handler ignores such a command.
    bool DateLoaded = true;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandFCSGetLogDataResponse : public TCommCommand {
    FC_CLASS(TCommCommandFCSGetLogDataResponse, TCommCommand)
public:
    TFieldCasterServerLogList EventList;
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// ---- Registration ----------------------------------------------------------------------------------------

// Registers the 26 command classes above.
void RegisterFCSCommands();
// Unit start-up: queues RegisterFCSCommands with the command registrations.
void InitUFieldCasterServerLibrary();

} // namespace fc
