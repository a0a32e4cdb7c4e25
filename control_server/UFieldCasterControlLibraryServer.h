// The control server's own settings (administration password, listener ports and their TLS variants) with
// their wire form, and the control server's administration command family (TCommCommandFCCS...): login,
// keep-alive, configuration and password reset.
#pragma once

#include "UCommCommandLibrary.h"
#include "USockets.h"

namespace fc {

// ---- Configuration records: each section travels by its field table --------------------------------------

struct TFieldCasterControlServerConfigDataGeneral {
    String AdminPassword;
    // Set by a client that means to change the password; never stored.
    bool SaveAdminPassword = false;
    FC_RECORD(TFieldCasterControlServerConfigDataGeneral, AdminPassword, SaveAdminPassword)

    void SetDefaults() { *this = TFieldCasterControlServerConfigDataGeneral{}; }
    bool Validate() const { return true; }
    bool operator==(const TFieldCasterControlServerConfigDataGeneral&) const = default;
};

// The TLS listeners. CipherList, CryptoGroups and the version bounds are only stored and exchanged with
// administration clients; no listener reads them.
struct TFieldCasterControlConfigDataNetworkSsl {
    bool UseSSL = false;
    int32_t AdminPort = 8456;
    int32_t HTTPPort = 8457;
    String CipherList;
    String CryptoGroups;
    TSSLVersionMethod MinVersion = sslVerSSL3;
    TSSLVersionMethod MaxVersion = sslVerMax;
    FC_RECORD(TFieldCasterControlConfigDataNetworkSsl, UseSSL, AdminPort, HTTPPort, CipherList, CryptoGroups,
              MinVersion, MaxVersion)

    void SetDefaults() { *this = TFieldCasterControlConfigDataNetworkSsl{}; }
    // The TLS port to listen on, 0 while TLS is off.
    int32_t GetAdminPort() const { return UseSSL ? AdminPort : 0; }
    int32_t GetHTTPPort() const { return UseSSL ? HTTPPort : 0; }
    bool operator==(const TFieldCasterControlConfigDataNetworkSsl&) const = default;
};

struct TFieldCasterControlServerConfigDataNetwork {
    int32_t AdminPort = 8656;
    int32_t HTTPPort = 8657;
    TFieldCasterControlConfigDataNetworkSsl SSL;
    FC_RECORD(TFieldCasterControlServerConfigDataNetwork, AdminPort, HTTPPort, SSL)

    void SetDefaults() { *this = TFieldCasterControlServerConfigDataNetwork{}; }
    // Both plain ports lie in 1 to 65535; the TLS ports are not examined.
    bool Validate() const;
    bool operator==(const TFieldCasterControlServerConfigDataNetwork&) const = default;
};

struct TFieldCasterControlServerConfigData {
    TFieldCasterControlServerConfigDataGeneral General;
    TFieldCasterControlServerConfigDataNetwork Network;

    void SetDefaults() { *this = TFieldCasterControlServerConfigData{}; }
    bool Validate() const { return General.Validate() && Network.Validate(); }
    // A container with the Bytes "General" and "Network", each that section's field-table form.
    TBytes Serialize() const;
    // Defaults first, then "General", and "Network" only when "General" decoded; true only when both
    // decoded. Never raises.
    bool Deserialize(const TBytes& data);
    bool operator==(const TFieldCasterControlServerConfigData&) const = default;
};

// ---- Commands -------------------------------------------------------------------------------------------

// Login and keep-alive.
class TCommCommandFCCSLogin : public TCommCommand {
    FC_CLASS(TCommCommandFCCSLogin, TCommCommand, Username, CNOnce, Auth, Version)
public:
    String Username;
    String CNOnce;
    String Auth;
    String Version;
    // False when the frame's parameters did not load; such a login is refused.
    bool Loaded = true;
    TCommCommandFCCSLogin() = default;
    TCommCommandFCCSLogin(const String& aUsername, const String& aCNOnce, const String& aAuth, const String& aVersion)
        : Username(aUsername), CNOnce(aCNOnce), Auth(aAuth), Version(aVersion)
    {
    }
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandFCCSLoginRequired : public TCommCommand {
    FC_CLASS(TCommCommandFCCSLoginRequired, TCommCommand, NOnce, Version)
public:
    String NOnce;
    String Version;
    TCommCommandFCCSLoginRequired() = default;
    TCommCommandFCCSLoginRequired(const String& aNOnce, const String& aVersion) : NOnce(aNOnce), Version(aVersion) {}
};

class TCommCommandFCCSLoginResponse : public TCommCommandOK {
    FC_CLASS(TCommCommandFCCSLoginResponse, TCommCommandOK)
public:
    using TCommCommandOK::TCommCommandOK;
};

class TCommCommandFCCSPing : public TCommCommand {
    FC_CLASS(TCommCommandFCCSPing, TCommCommand)
};

class TCommCommandFCCSPong : public TCommCommand {
    FC_CLASS(TCommCommandFCCSPong, TCommCommand)
};

// Configuration: "Config" holds TFieldCasterControlServerConfigData::Serialize.
class TCommCommandFCCSServerConfig : public TConfigCommand<TFieldCasterControlServerConfigData, ConfigParam> {
    FC_CLASS(TCommCommandFCCSServerConfig, TConfigCommand)
public:
    using TConfigCommand::TConfigCommand;
};

class TCommCommandFCCSGetServerConfig : public TCommCommand {
    FC_CLASS(TCommCommandFCCSGetServerConfig, TCommCommand)
};

// A set whose "Config" did not decode whole is refused (ConfigLoaded).
class TCommCommandFCCSSetServerConfig : public TConfigCommand<TFieldCasterControlServerConfigData, ConfigParam> {
    FC_CLASS(TCommCommandFCCSSetServerConfig, TConfigCommand)
public:
    using TConfigCommand::TConfigCommand;
};

class TCommCommandFCCSSetServerConfigResponse : public TCommCommandChangeReply {
    FC_CLASS(TCommCommandFCCSSetServerConfigResponse, TCommCommandChangeReply)
public:
    using TCommCommandChangeReply::TCommCommandChangeReply;
};

class TCommCommandFCCSResetAdminPassword : public TCommCommand {
    FC_CLASS(TCommCommandFCCSResetAdminPassword, TCommCommand)
};

class TCommCommandFCCSResetAdminPasswordResponse : public TCommCommandChangeReply {
    FC_CLASS(TCommCommandFCCSResetAdminPasswordResponse, TCommCommandChangeReply)
public:
    using TCommCommandChangeReply::TCommCommandChangeReply;
};

// ---- Registration ---------------------------------------------------------------------------------------

// Registers the eleven command classes above.
void RegisterControlServerCommands();
// Unit start-up: queues RegisterControlServerCommands with the command registrations.
void InitUFieldCasterControlLibraryServer();

} // namespace fc
