/*
 * Binds the control server's configuration to its registry key. One visitor walks the General and
 * Network sections, and it is used both for the read and for building the form a save writes, so
 * both directions cover the same values. The store object gives these two functions to its base,
 * records in Changed whether the listener settings moved, and routes configuration and
 * password-reset commands.
 */
#include "UFieldCasterControlServerConfig.h"

namespace fc {

namespace {

template <class D, class V>
void VisitControlServerConfig(D& c, V& form)
{
    VisitServiceGeneral(c.General, form);
    VisitServiceNetwork(c.Network, form);
}

} // namespace

TStoreReading ReadFieldCasterControlServerConfig(TFieldCasterControlServerConfigData& c)
{
    c.SetDefaults();
    return ReadServiceForm(FieldCasterControlServerConfigKey, c,
                           [](auto& d, auto& form) { VisitControlServerConfig(d, form); });
}

TRegistryForm FieldCasterControlServerConfigForm(const TFieldCasterControlServerConfigData& c)
{
    return ServiceForm(FieldCasterControlServerConfigKey, c,
                       [](const auto& d, auto& form) { VisitControlServerConfig(d, form); });
}

bool WriteFieldCasterControlServerConfig(const TFieldCasterControlServerConfigData& c)
{
    return WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, FieldCasterControlServerConfigForm(c));
}

// ---- TFieldCasterControlServerConfig ---------------------------------------------------------------------

TFieldCasterControlServerConfig::TFieldCasterControlServerConfig()
    : TServiceConfigStore(ReadFieldCasterControlServerConfig, FieldCasterControlServerConfigForm)
{
}

void TFieldCasterControlServerConfig::Changed(const TFieldCasterControlServerConfigData& previous,
                                              const TFieldCasterControlServerConfigData& current)
{
    // FLoaded starts false, so the first Changed always reports true and the first load opens the
    // listeners. Later changes compare only the listener settings of the two Network sections.
    FListenerSettingsChanged = !FLoaded || !SameServiceListeners(previous.Network, current.Network);
    FLoaded = true;
    // Both flags are set before OnChange, so ListenerSettingsChanged read inside the handler
    // answers for this change.
    if (OnChange) OnChange();
}

bool TFieldCasterControlServerConfig::ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply)
{
    // The configuration commands are tried first, and the reset-password handler sees a command
    // only when they return false.
    return ProcessConfigCommand<TCommCommandFCCSGetServerConfig, TCommCommandFCCSServerConfig,
                                TCommCommandFCCSSetServerConfig, TCommCommandFCCSSetServerConfigResponse>(command, reply) ||
           ProcessResetPasswordCommand<TCommCommandFCCSResetAdminPassword, TCommCommandFCCSResetAdminPasswordResponse>(
               command, reply);
}

String TFieldCasterControlServerConfig::AdminPassword() const
{
    return Read([](const TFieldCasterControlServerConfigData& c) { return c.General.AdminPassword; });
}

} // namespace fc
