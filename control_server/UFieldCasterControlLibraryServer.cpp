#include "UFieldCasterControlLibraryServer.h"

namespace fc {
namespace {

bool ValidPort(int32_t port)
{
    return port >= 1 && port <= 65535;
}

// A section missing from the container reads as empty bytes and decodes by the field-table rules.
template <class T>
bool ReadSection(TCommParams& params, const char* name, T& section)
{
    return TRecordSerialization<T>::Deserialize(section, params.ReadBytesParam(name, true));
}

} // namespace

// ---- Configuration records ------------------------------------------------------------------------------

bool TFieldCasterControlServerConfigDataNetwork::Validate() const
{
    return ValidPort(AdminPort) && ValidPort(HTTPPort);
}

TBytes TFieldCasterControlServerConfigData::Serialize() const
{
    TCommParams params;
    params.CreateBytesParam("General",
                            TRecordSerialization<TFieldCasterControlServerConfigDataGeneral>::Serialize(General));
    params.CreateBytesParam("Network",
                            TRecordSerialization<TFieldCasterControlServerConfigDataNetwork>::Serialize(Network));
    return params.Serialize();
}

bool TFieldCasterControlServerConfigData::Deserialize(const TBytes& data)
{
    SetDefaults();
    try {
        TCommParams params;
        params.Deserialize(data);
        return ReadSection(params, "General", General) && ReadSection(params, "Network", Network);
    } catch (...) {
        return false;
    }
}

// ---- Commands with their own codecs ---------------------------------------------------------------------

bool TCommCommandFCCSLogin::LoadParams(TCommParams& params)
{
    Loaded = TCommCommand::LoadParams(params);
    return Loaded;
}

bool TCommCommandFCCSServerConfig::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Config", Config);
}

bool TCommCommandFCCSServerConfig::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Config", Config);
}

bool TCommCommandFCCSSetServerConfig::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Config", Config);
}

bool TCommCommandFCCSSetServerConfig::LoadParams(TCommParams& params)
{
    ConfigLoaded = LoadNestedRecord(params, "Config", Config);
    return ConfigLoaded;
}

// ---- Registration ---------------------------------------------------------------------------------------

void RegisterControlServerCommands()
{
    RegisterCommCommand<TCommCommandFCCSLogin>();
    RegisterCommCommand<TCommCommandFCCSLoginRequired>();
    RegisterCommCommand<TCommCommandFCCSLoginResponse>();
    RegisterCommCommand<TCommCommandFCCSPing>();
    RegisterCommCommand<TCommCommandFCCSPong>();
    RegisterCommCommand<TCommCommandFCCSServerConfig>();
    RegisterCommCommand<TCommCommandFCCSGetServerConfig>();
    RegisterCommCommand<TCommCommandFCCSSetServerConfig>();
    RegisterCommCommand<TCommCommandFCCSSetServerConfigResponse>();
    RegisterCommCommand<TCommCommandFCCSResetAdminPassword>();
    RegisterCommCommand<TCommCommandFCCSResetAdminPasswordResponse>();
}

void InitUFieldCasterControlLibraryServer()
{
    AddCommandRegistration(&RegisterControlServerCommands);
}

} // namespace fc
