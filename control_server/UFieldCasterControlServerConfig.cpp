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
    reg.BeginBatch();
    return reg.Open(FieldCasterControlServerConfigKey, true) && WriteServiceGeneral(reg, c.General) &&
           WriteServiceNetwork(reg, c.Network) && reg.Commit();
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
    return ProcessConfigCommand<TCommCommandFCCSGetServerConfig, TCommCommandFCCSServerConfig,
                                TCommCommandFCCSSetServerConfig, TCommCommandFCCSSetServerConfigResponse>(command,
                                                                                                          reply) ||
           ProcessResetPasswordCommand<TCommCommandFCCSResetAdminPassword, TCommCommandFCCSResetAdminPasswordResponse>(
               command, reply);
}

String TFieldCasterControlServerConfig::AdminPassword() const
{
    return Read([](const TFieldCasterControlServerConfigData& c) { return c.General.AdminPassword; });
}

} // namespace fc
