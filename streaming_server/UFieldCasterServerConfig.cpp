#include "UFieldCasterServerConfig.h"

#include "UTConfig.h"

namespace fc {
namespace {

// An ordinal stored outside the enumeration reads as unreadable: the default stays.
TSSLVersionMethod ReadVersion(TConfig& reg, const char* ident, TSSLVersionMethod defaultValue)
{
    const int32_t v = reg.ReadInteger(ident, defaultValue);
    return FcEnumInfo(defaultValue).NameOf(v).empty() ? defaultValue : static_cast<TSSLVersionMethod>(v);
}

} // namespace

bool ReadFieldCasterServerConfig(TFieldCasterServerConfigData& c)
{
    c.SetDefaults();
    TConfig reg(ctRegistry);
    if (!reg.Open(FieldCasterServerConfigKey, true)) return false;
    // A section that cannot be opened keeps its defaults (reading on would read the parent key).
    if (reg.OpenSection("General", true)) c.General.AdminPassword = reg.ReadString("AdminPassword", c.General.AdminPassword);
    if (reg.OpenSection("Network", true)) {
        auto& n = c.Network;
        n.AdminPort = reg.ReadInteger("AdminPort", n.AdminPort);
        n.HTTPPort = reg.ReadInteger("HTTPPort", n.HTTPPort);
        n.StreamPort = reg.ReadInteger("StreamPort", n.StreamPort);
        n.SSL.UseSSL = reg.ReadBoolean("SSL_UseSSL", n.SSL.UseSSL);
        n.SSL.AdminPort = reg.ReadInteger("SSL_AdminPort", n.SSL.AdminPort);
        n.SSL.HTTPPort = reg.ReadInteger("SSL_HTTPPort", n.SSL.HTTPPort);
        n.SSL.StreamPort = reg.ReadInteger("SSL_StreamPort", n.SSL.StreamPort);
        n.SSL.CipherList = reg.ReadString("SSL_CipherList", n.SSL.CipherList);
        n.SSL.CryptoGroups = reg.ReadString("SSL_CryptoGroups", n.SSL.CryptoGroups);
        n.SSL.MinVersion = ReadVersion(reg, "SSL_MinVersion", n.SSL.MinVersion);
        n.SSL.MaxVersion = ReadVersion(reg, "SSL_MaxVersion", n.SSL.MaxVersion);
        c.Streaming.WaitingInputMessage = reg.ReadBoolean("Streaming_WaitingInputMessage", c.Streaming.WaitingInputMessage);
    }
    if (reg.OpenSection("Stream", true)) {
        c.Stream.ApplicationKey = reg.ReadString("ApplicationKey", c.Stream.ApplicationKey);
        const int32_t slots = reg.ReadInteger("DeviceSlots", c.Stream.DeviceSlots);
        if (slots >= MinDeviceSlots && slots <= MaxDeviceSlots) c.Stream.DeviceSlots = slots;
    }
    return true;
}

// The Stream settings are the administrator's (set in the registry directly); a save leaves them alone.
bool WriteFieldCasterServerConfig(const TFieldCasterServerConfigData& c)
{
    TConfig reg(ctRegistry);
    if (!reg.Open(FieldCasterServerConfigKey, true)) return false;
    if (!reg.OpenSection("General", true) || !reg.WriteString("AdminPassword", c.General.AdminPassword)) return false;
    const auto& n = c.Network;
    return reg.OpenSection("Network", true) && reg.WriteInteger("AdminPort", n.AdminPort) &&
           reg.WriteInteger("HTTPPort", n.HTTPPort) && reg.WriteInteger("StreamPort", n.StreamPort) &&
           reg.WriteBoolean("SSL_UseSSL", n.SSL.UseSSL) && reg.WriteInteger("SSL_AdminPort", n.SSL.AdminPort) &&
           reg.WriteInteger("SSL_HTTPPort", n.SSL.HTTPPort) && reg.WriteInteger("SSL_StreamPort", n.SSL.StreamPort) &&
           reg.WriteString("SSL_CipherList", n.SSL.CipherList) &&
           reg.WriteString("SSL_CryptoGroups", n.SSL.CryptoGroups) &&
           reg.WriteInteger("SSL_MinVersion", n.SSL.MinVersion) && reg.WriteInteger("SSL_MaxVersion", n.SSL.MaxVersion) &&
           reg.WriteBoolean("Streaming_WaitingInputMessage", c.Streaming.WaitingInputMessage);
}

// ---- TFieldCasterServerConfig ----------------------------------------------------------------------------

void TFieldCasterServerConfig::Load()
{
    const TFieldCasterServerConfigData previous = GetData();
    TFieldCasterServerConfigData loaded;
    if (ReadFieldCasterServerConfig(loaded)) {
        if (!loaded.Validate()) {
            // A bad port must not also clear the password: an empty one lets anyone administer the server.
            TFieldCasterServerConfigData defaults;
            defaults.General.AdminPassword = loaded.General.AdminPassword;
            defaults.Stream = loaded.Stream;
            loaded = defaults;
        }
        std::lock_guard lock(FLock);
        FData = loaded;
    }
    RaiseChange(previous, GetData());
}

bool TFieldCasterServerConfig::Save()
{
    return WriteFieldCasterServerConfig(GetData());
}

void TFieldCasterServerConfig::SetConfig(const TFieldCasterServerConfigData& config)
{
    if (!config.Validate()) throw EFieldCasterConfigError("Invalid configuration data");
    const TFieldCasterServerConfigData previous = GetData();
    TFieldCasterServerConfigData next = config;
    if (!config.General.SaveAdminPassword) next.General.AdminPassword = previous.General.AdminPassword;
    next.Stream = previous.Stream;
    Change(next);
}

void TFieldCasterServerConfig::Change(const TFieldCasterServerConfigData& next)
{
    const TFieldCasterServerConfigData previous = GetData();
    if (!WriteFieldCasterServerConfig(next)) {
        // Values written before the failure are put back, as far as the registry lets us.
        WriteFieldCasterServerConfig(previous);
        throw EFieldCasterConfigError("Error saving configuration data");
    }
    {
        std::lock_guard lock(FLock);
        FData = next;
    }
    RaiseChange(previous, next);
}

void TFieldCasterServerConfig::RaiseChange(const TFieldCasterServerConfigData& previous,
                                           const TFieldCasterServerConfigData& current)
{
    FListenerSettingsChanged = !FLoaded || !SameListenerSettings(previous, current);
    FLoaded = true;
    if (OnChange) OnChange();
}

bool SameListenerSettings(const TFieldCasterServerConfigData& a, const TFieldCasterServerConfigData& b)
{
    const auto& x = a.Network;
    const auto& y = b.Network;
    return x.AdminPort == y.AdminPort && x.HTTPPort == y.HTTPPort && x.StreamPort == y.StreamPort &&
           x.SSL.GetAdminPort() == y.SSL.GetAdminPort() && x.SSL.GetHTTPPort() == y.SSL.GetHTTPPort() &&
           x.SSL.GetStreamPort() == y.SSL.GetStreamPort();
}

bool TFieldCasterServerConfig::ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply)
{
    if (dynamic_cast<TCommCommandFCSGetConfig*>(&command)) {
        // The reload re-applies the configuration (listeners restart) before the answer goes out.
        Load();
        TCommCommandFCSConfig answer(GetData());
        reply(answer);
        return true;
    }
    if (auto* set = dynamic_cast<TCommCommandFCSSetConfig*>(&command)) {
        bool ok = false;
        try {
            // A frame whose configuration did not decode whole would apply defaults in the sections not read.
            if (set->ConfigLoaded) {
                SetConfig(set->Config);
                ok = true;
            }
        } catch (...) {
            ok = false;
        }
        TCommCommandFCSSetConfigResponse answer(ok);
        reply(answer);
        return true;
    }
    if (dynamic_cast<TCommCommandFCSResetAdminPassword*>(&command)) {
        bool ok = false;
        try {
            TFieldCasterServerConfigData config = GetData();
            config.General.AdminPassword.clear();
            config.General.SaveAdminPassword = true;
            SetConfig(config);
            ok = true;
        } catch (...) {
            ok = false;
        }
        TCommCommandFCSResetAdminPasswordResponse answer(ok);
        reply(answer);
        return true;
    }
    return false;
}

TFieldCasterServerConfigData TFieldCasterServerConfig::GetData() const
{
    std::lock_guard lock(FLock);
    return FData;
}

bool TFieldCasterServerConfig::WaitingInputMessage() const
{
    std::lock_guard lock(FLock);
    return FData.Streaming.WaitingInputMessage;
}

} // namespace fc
