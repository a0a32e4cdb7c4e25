// The mobile camera server ("MCS" commands): its configuration (administration, HTTP and stream ports, each
// with a TLS variant), the registered mobile devices, and its status with the list of device connections.
#pragma once

#include "UCommCommandLibrary.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"
#include "USockets.h"

#include <cstdint>

namespace fc {

// ---- Configuration: four parts, each its field-table form; the member initialisers are the defaults

struct TMobileCameraServerConfigDataGeneral : TRecordForm<TMobileCameraServerConfigDataGeneral> {
    String AdminPassword;
    bool SaveAdminPassword = false;
    FC_RECORD(TMobileCameraServerConfigDataGeneral, AdminPassword, SaveAdminPassword)
    void SetDefaults() { *this = {}; }
};

// Travels nested in the network part, as the Bytes "SSL".
struct TMobileCameraServerConfigDataNetworkSsl {
    bool UseSSL = false;
    int32_t AdminPort = 8450;
    int32_t HTTPPort = 8451;
    int32_t StreamPort = 8452;
    String CipherList;
    String CryptoGroups;
    TSSLVersionMethod MinVersion = sslVerSSL3;
    TSSLVersionMethod MaxVersion = sslVerMax;
    FC_RECORD(TMobileCameraServerConfigDataNetworkSsl, UseSSL, AdminPort, HTTPPort, StreamPort, CipherList,
              CryptoGroups, MinVersion, MaxVersion)
    void SetDefaults() { *this = {}; }
};

// The Integer ports are required: a part without them does not read.
struct TMobileCameraServerConfigDataNetwork : TRecordForm<TMobileCameraServerConfigDataNetwork> {
    int32_t AdminPort = 8650;
    int32_t HTTPPort = 8651;
    int32_t StreamPort = 8652;
    TMobileCameraServerConfigDataNetworkSsl SSL;
    FC_RECORD(TMobileCameraServerConfigDataNetwork, AdminPort, HTTPPort, StreamPort, SSL)
    void SetDefaults() { *this = {}; }
};

struct TMobileCameraServerConfigDataStreaming : TRecordForm<TMobileCameraServerConfigDataStreaming> {
    bool WaitingInputMessage = true;
    FC_RECORD(TMobileCameraServerConfigDataStreaming, WaitingInputMessage)
    void SetDefaults() { *this = {}; }
};

struct TMobileCameraServerConfigDataAdvanced : TRecordForm<TMobileCameraServerConfigDataAdvanced> {
    bool DoNotShowCameraList = false;
    FC_RECORD(TMobileCameraServerConfigDataAdvanced, DoNotShowCameraList)
    void SetDefaults() { *this = {}; }
};

// "General", "Network", "Streaming", "Advanced", each Bytes.
struct TMobileCameraServerConfigData {
    TMobileCameraServerConfigDataGeneral General;
    TMobileCameraServerConfigDataNetwork Network;
    TMobileCameraServerConfigDataStreaming Streaming;
    TMobileCameraServerConfigDataAdvanced Advanced;

    void SetDefaults() { *this = {}; }
    // Empty when the writing fails.
    TBytes Serialize() const;
    // Defaults first, then the parts in order up to the first that does not read; the later parts keep their
    // defaults. Non-empty bytes that are not a container answer false.
    bool Deserialize(const TBytes& Data);
};

// ---- Mobile devices

struct TMobileDeviceDataGeneral : TRecordForm<TMobileDeviceDataGeneral> {
    String Name;
    String Description;
    String Password;
    bool Active = true;
    FC_RECORD(TMobileDeviceDataGeneral, Name, Description, Password, Active)
    void SetDefaults() { *this = {}; }
};

// "General", Bytes.
struct TMobileDeviceData {
    TMobileDeviceDataGeneral General;

    void SetDefaults() { *this = {}; }
    TBytes Serialize() const;
    // Defaults first, then "General".
    bool Deserialize(const TBytes& Data);
};

// ---- Status

struct TMobileCameraServerStatus : TRecordForm<TMobileCameraServerStatus> {
    int32_t DeviceConnections = 0;
    int32_t DeviceTraffic = 0;
    FC_RECORD(TMobileCameraServerStatus, DeviceConnections, DeviceTraffic)
};

struct TMobileCameraServerDeviceConnectionInfo {
    int32_t ID = 0;
    String Device;
    String Address;
    int32_t Traffic = 0;
    uint32_t ConnectionTime = 0;
    FC_RECORD(TMobileCameraServerDeviceConnectionInfo, ID, Device, Address, Traffic, ConnectionTime)
};

using TMobileCameraServerDeviceConnectionInfoList = TSerializableSimpleDataList<TMobileCameraServerDeviceConnectionInfo>;

// ---- Commands

class TCommCommandMCSLoginRequired : public TCommCommand {
public:
    String NOnce;
    String Version;
    FC_CLASS(TCommCommandMCSLoginRequired, TCommCommand, NOnce, Version)
};

class TCommCommandMCSLogin : public TCommCommand {
public:
    String Username;
    String CNOnce;
    String Auth;
    String Version;
    FC_CLASS(TCommCommandMCSLogin, TCommCommand, Username, CNOnce, Auth, Version)
};

class TCommCommandMCSLoginResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandMCSLoginResponse, TCommCommandOK)
};

class TCommCommandMCSPing : public TCommCommand {
    FC_CLASS(TCommCommandMCSPing, TCommCommand)
};

class TCommCommandMCSPong : public TCommCommand {
    FC_CLASS(TCommCommandMCSPong, TCommCommand)
};

class TCommCommandMCSGetMobileDeviceList : public TCommCommand {
    FC_CLASS(TCommCommandMCSGetMobileDeviceList, TCommCommand)
};

class TCommCommandMCSMobileDeviceList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandMCSMobileDeviceList, TCommCommandObjectDescriptionList)
};

class TCommCommandMCSGetMobileDevice : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandMCSGetMobileDevice, TCommCommand, Name)
};

// "Data", then "RegistrationError" as an Integer; the load reads the result first.
class TCommCommandMCSMobileDevice : public TCommCommandRegistrationResult {
public:
    TMobileDeviceData Data;
    FC_CLASS(TCommCommandMCSMobileDevice, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandMCSSetMobileDevice : public TCommCommand {
public:
    TMobileDeviceData Data;
    FC_CLASS(TCommCommandMCSSetMobileDevice, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandMCSDelMobileDevice : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandMCSDelMobileDevice, TCommCommand, Name)
};

// "RegistrationError" by name ("reNone"), unlike TCommCommandMCSMobileDevice.
class TCommCommandMCSMobileDeviceResponse : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandMCSMobileDeviceResponse, TCommCommandRegistrationResult)
};

class TCommCommandMCSSetMobileDeviceActive : public TCommCommand {
public:
    bool Active = false;
    String Devices; // as the installation's clients write it
    FC_CLASS(TCommCommandMCSSetMobileDeviceActive, TCommCommand, Active, Devices)
};

class TCommCommandMCSGetConfig : public TCommCommand {
    FC_CLASS(TCommCommandMCSGetConfig, TCommCommand)
};

class TCommCommandMCSConfig : public TCommCommand {
public:
    TMobileCameraServerConfigData Config;
    FC_CLASS(TCommCommandMCSConfig, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandMCSSetConfig : public TCommCommand {
public:
    TMobileCameraServerConfigData Config;
    FC_CLASS(TCommCommandMCSSetConfig, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandMCSSetConfigResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandMCSSetConfigResponse, TCommCommandOK)
};

class TCommCommandMCSResetAdminPassword : public TCommCommand {
    FC_CLASS(TCommCommandMCSResetAdminPassword, TCommCommand)
};

class TCommCommandMCSResetAdminPasswordResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandMCSResetAdminPasswordResponse, TCommCommandOK)
};

class TCommCommandMCSGetStatus : public TCommCommand {
    FC_CLASS(TCommCommandMCSGetStatus, TCommCommand)
};

// "Status" (its field-table form), then "DeviceConnections" (the list's form, zlib-compressed); the list is
// left alone when "Status" does not read.
class TCommCommandMCSStatus : public TCommCommand {
public:
    TMobileCameraServerStatus Status;
    TMobileCameraServerDeviceConnectionInfoList DeviceConnections;
    FC_CLASS(TCommCommandMCSStatus, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterMobileCameraServerCommands();
// Queues the command registration.
void InitMobileCameraServerLibraryUnit();

} // namespace fc
