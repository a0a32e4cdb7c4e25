#include "UFieldCasterControlServerConfig.h"

namespace fc {

bool ReadFieldCasterControlServerConfig(TFieldCasterControlServerConfigData& c)
{
    c.SetDefaults();
    TConfig reg(ctRegistry);
    if (!reg.Open(FieldCasterControlServerConfigKey, true)) return false;
    ReadServiceGeneral(reg, c.General);
    ReadServiceNetwork(reg, c.Network);
    return true;
}

bool WriteFieldCasterControlServerConfig(const TFieldCasterControlServerConfigData& c)
{
    TConfig reg(ctRegistry);
    return reg.Open(FieldCasterControlServerConfigKey, true) && WriteServiceGeneral(reg, c.General) &&
           WriteServiceNetwork(reg, c.Network);
}

// ---- TFieldCasterControlServerConfig ---------------------------------------------------------------------

TFieldCasterControlServerConfig::TFieldCasterControlServerConfig()
    : TServiceConfigStore(ReadFieldCasterControlServerConfig, WriteFieldCasterControlServerConfig)
{
}

void TFieldCasterControlServerConfig::Changed(const TFieldCasterControlServerConfigData&,
                                              const TFieldCasterControlServerConfigData&)
{
    if (OnChange) OnChange();
}

bool TFieldCasterControlServerConfig::ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply)
{
    if (dynamic_cast<TCommCommandFCCSGetServerConfig*>(&command)) {
        TCommCommandFCCSServerConfig answer(GetData());
        reply(answer);
        return true;
    }
    if (auto* set = dynamic_cast<TCommCommandFCCSSetServerConfig*>(&command)) {
        // A frame whose configuration did not decode whole would apply defaults in the sections not read.
        TCommCommandFCCSSetServerConfigResponse answer(set->ConfigLoaded && TrySetConfig(set->Config));
        reply(answer);
        return true;
    }
    if (dynamic_cast<TCommCommandFCCSResetAdminPassword*>(&command)) {
        TCommCommandFCCSResetAdminPasswordResponse answer(ResetAdminPassword());
        reply(answer);
        return true;
    }
    return false;
}

String TFieldCasterControlServerConfig::AdminPassword() const
{
    return Read([](const TFieldCasterControlServerConfigData& c) { return c.General.AdminPassword; });
}

} // namespace fc
