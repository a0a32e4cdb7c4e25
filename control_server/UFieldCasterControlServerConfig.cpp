#include "UFieldCasterControlServerConfig.h"

#include "UTConfig.h"

namespace fc {
namespace {

// An ordinal stored outside the enumeration reads as unreadable: the default stays.
TSSLVersionMethod ReadVersion(TConfig& reg, const char* ident, TSSLVersionMethod defaultValue)
{
    const int32_t v = reg.ReadInteger(ident, defaultValue);
    return FcEnumInfo(defaultValue).NameOf(v).empty() ? defaultValue : static_cast<TSSLVersionMethod>(v);
}

// Runs a handler that may refuse by raising; the answer is whether it went through.
template <class Proc>
bool Succeeds(Proc proc)
{
    try {
        proc();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool ReadFieldCasterControlServerConfig(TFieldCasterControlServerConfigData& c)
{
    c.SetDefaults();
    TConfig reg(ctRegistry);
    if (!reg.Open(FieldCasterControlServerConfigKey, true)) return false;
    // A section that cannot be opened keeps its defaults (reading on would read the parent key).
    if (reg.OpenSection("General", true))
        c.General.AdminPassword = reg.ReadString("AdminPassword", c.General.AdminPassword);
    if (reg.OpenSection("Network", true)) {
        auto& n = c.Network;
        n.AdminPort = reg.ReadInteger("AdminPort", n.AdminPort);
        n.HTTPPort = reg.ReadInteger("HTTPPort", n.HTTPPort);
        n.SSL.UseSSL = reg.ReadBoolean("SSL_UseSSL", n.SSL.UseSSL);
        n.SSL.AdminPort = reg.ReadInteger("SSL_AdminPort", n.SSL.AdminPort);
        n.SSL.HTTPPort = reg.ReadInteger("SSL_HTTPPort", n.SSL.HTTPPort);
        n.SSL.CipherList = reg.ReadString("SSL_CipherList", n.SSL.CipherList);
        n.SSL.CryptoGroups = reg.ReadString("SSL_CryptoGroups", n.SSL.CryptoGroups);
        n.SSL.MinVersion = ReadVersion(reg, "SSL_MinVersion", n.SSL.MinVersion);
        n.SSL.MaxVersion = ReadVersion(reg, "SSL_MaxVersion", n.SSL.MaxVersion);
    }
    return true;
}

bool WriteFieldCasterControlServerConfig(const TFieldCasterControlServerConfigData& c)
{
    TConfig reg(ctRegistry);
    if (!reg.Open(FieldCasterControlServerConfigKey, true)) return false;
    if (!reg.OpenSection("General", true) || !reg.WriteString("AdminPassword", c.General.AdminPassword)) return false;
    const auto& n = c.Network;
    return reg.OpenSection("Network", true) && reg.WriteInteger("AdminPort", n.AdminPort) &&
           reg.WriteInteger("HTTPPort", n.HTTPPort) && reg.WriteBoolean("SSL_UseSSL", n.SSL.UseSSL) &&
           reg.WriteInteger("SSL_AdminPort", n.SSL.AdminPort) && reg.WriteInteger("SSL_HTTPPort", n.SSL.HTTPPort) &&
           reg.WriteString("SSL_CipherList", n.SSL.CipherList) &&
           reg.WriteString("SSL_CryptoGroups", n.SSL.CryptoGroups) &&
           reg.WriteInteger("SSL_MinVersion", n.SSL.MinVersion) && reg.WriteInteger("SSL_MaxVersion", n.SSL.MaxVersion);
}

// ---- TFieldCasterControlServerConfig ---------------------------------------------------------------------

void TFieldCasterControlServerConfig::Load()
{
    TFieldCasterControlServerConfigData loaded;
    if (ReadFieldCasterControlServerConfig(loaded)) {
        if (!loaded.Validate()) {
            // A bad port must not also clear the password: an empty one lets anyone administer the server.
            TFieldCasterControlServerConfigData defaults;
            defaults.General.AdminPassword = loaded.General.AdminPassword;
            loaded = defaults;
        }
        std::lock_guard lock(FLock);
        FData = loaded;
    }
    DoChange();
}

bool TFieldCasterControlServerConfig::Save()
{
    return WriteFieldCasterControlServerConfig(GetData());
}

void TFieldCasterControlServerConfig::SetConfig(const TFieldCasterControlServerConfigData& config)
{
    if (!config.Validate()) throw EFieldCasterControlConfigError("Invalid configuration data");
    const TFieldCasterControlServerConfigData previous = GetData();
    TFieldCasterControlServerConfigData next = config;
    if (!config.General.SaveAdminPassword) next.General.AdminPassword = previous.General.AdminPassword;
    if (!WriteFieldCasterControlServerConfig(next)) {
        // Values written before the failure are put back, as far as the registry lets us.
        WriteFieldCasterControlServerConfig(previous);
        throw EFieldCasterControlConfigError("Error saving configuration data");
    }
    {
        std::lock_guard lock(FLock);
        FData = next;
    }
    DoChange();
}

void TFieldCasterControlServerConfig::DoChange()
{
    if (OnChange) OnChange();
}

bool TFieldCasterControlServerConfig::ProcessCommCommand(TCommCommand& command, const TControlCommandReply& reply)
{
    if (dynamic_cast<TCommCommandFCCSGetServerConfig*>(&command)) {
        TCommCommandFCCSServerConfig answer(GetData());
        reply(answer);
        return true;
    }
    if (auto* set = dynamic_cast<TCommCommandFCCSSetServerConfig*>(&command)) {
        // A frame whose configuration did not decode whole would apply defaults in the sections not read.
        const bool ok = set->ConfigLoaded && Succeeds([&] { SetConfig(set->Config); });
        TCommCommandFCCSSetServerConfigResponse answer(ok);
        reply(answer);
        return true;
    }
    if (dynamic_cast<TCommCommandFCCSResetAdminPassword*>(&command)) {
        const bool ok = Succeeds([&] {
            TFieldCasterControlServerConfigData config = GetData();
            config.General.AdminPassword.clear();
            config.General.SaveAdminPassword = true;
            SetConfig(config);
        });
        TCommCommandFCCSResetAdminPasswordResponse answer(ok);
        reply(answer);
        return true;
    }
    return false;
}

TFieldCasterControlServerConfigData TFieldCasterControlServerConfig::GetData() const
{
    std::lock_guard lock(FLock);
    return FData;
}

String TFieldCasterControlServerConfig::AdminPassword() const
{
    std::lock_guard lock(FLock);
    return FData.General.AdminPassword;
}

} // namespace fc
