/*
 * Gives the control server's configuration record its validation and wire codec, keeps the login
 * command's load outcome, and registers the eleven administration command classes. Serialize and
 * Deserialize carry each section under its own name in one TCommParams container.
 * InitUFieldCasterControlLibraryServer hands the registration function to AddCommandRegistration
 * instead of registering directly.
 */
#include "UFieldCasterControlLibraryServer.h"

#include "UServiceConfig.h"

namespace fc {

// ---- Configuration records ------------------------------------------------------------------------------

bool TFieldCasterControlServerConfigDataNetwork::Validate() const
{
    return ValidPort(AdminPort) && ValidPort(HTTPPort);
}

TBytes TFieldCasterControlServerConfigData::Serialize() const
{
    TCommParams params;
    SaveRecordParam(params, "General", General);
    SaveRecordParam(params, "Network", Network);
    return params.Serialize();
}

bool TFieldCasterControlServerConfigData::Deserialize(const TBytes& data)
{
    // Resetting first means a section that is not decoded, such as Network after General fails,
    // holds its defaults rather than values from an earlier use of this object.
    SetDefaults();
    // A malformed container that throws while decoding returns false like any other failed load.
    try {
        TCommParams params;
        params.Deserialize(data);
        return LoadRecordParam(params, "General", General) && LoadRecordParam(params, "Network", Network);
    } catch (...) {
        return false;
    }
}

// ---- Commands with their own codecs ---------------------------------------------------------------------

bool TCommCommandFCCSLogin::LoadParams(TCommParams& params)
{
    // Loaded keeps the base load's result so the login can be judged on it instead of on blank
    // fields.
    Loaded = TCommCommand::LoadParams(params);
    return Loaded;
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
