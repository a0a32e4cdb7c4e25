/*
 * Reads, forms and writes the server configuration in the registry, and reports each load or
 * change. One visitor lists the General, Network and Streaming values for both directions. The
 * read alone adds the Stream section, with range checks. The store is built with KeepStream so
 * that the Stream settings survive a client's change. Changed works out whether the listeners must
 * move before it raises OnChange.
 */
#include "UFieldCasterServerConfig.h"

namespace fc {
namespace {

// Only the Stream section is copied. Given to the store as its third argument, this carries the
// administrator's Stream settings from one configuration into the other.
void KeepStream(const TFieldCasterServerConfigData& from, TFieldCasterServerConfigData& to)
{
    to.Stream = from.Stream;
}

// D is const when building the form that a save writes and mutable for the read, so both
// directions walk exactly the same values.
template <class D, class V>
void VisitFieldCasterServerConfig(D& c, V& form)
{
    VisitServiceGeneral(c.General, form);
    VisitServiceNetwork(c.Network, form);
    form.Value("Network", "Streaming_WaitingInputMessage", c.Streaming.WaitingInputMessage);
}

// The range is inclusive. An empty string accepts the value; anything else is the reason it was
// refused. For example, with Low 1 and High 4, a value of 5 gives "not from 1 to 4".
struct TRangeCheck {
    int32_t Low, High;
    String operator()(int32_t v) const
    {
        return v >= Low && v <= High ? String() : "not from " + std::to_string(Low) + " to " + std::to_string(High);
    }
};

} // namespace

TStoreReading ReadFieldCasterServerConfig(TFieldCasterServerConfigData& c)
{
    // Defaults come first, so any value the read skips or refuses keeps its default.
    c.SetDefaults();
    return ReadServiceForm(FieldCasterServerConfigKey, c, [](TFieldCasterServerConfigData& d, auto& form) {
        VisitFieldCasterServerConfig(d, form);
        // The administrator's own settings: read, never written.
        form.Value("Stream", "ApplicationKey", d.Stream.ApplicationKey);
        form.Value("Stream", "DeviceSlots", d.Stream.DeviceSlots, TRangeCheck{MinDeviceSlots, MaxDeviceSlots});
        // ReceiveThreads accepts 0 as its low end, while DeviceSlots must reach MinDeviceSlots.
        form.Value("Stream", "ReceiveThreads", d.Stream.ReceiveThreads, TRangeCheck{0, MaxReceiveThreads});
    });
}

TRegistryForm FieldCasterServerConfigForm(const TFieldCasterServerConfigData& c)
{
    return ServiceForm(FieldCasterServerConfigKey, c, [](const auto& d, auto& form) { VisitFieldCasterServerConfig(d, form); });
}

bool WriteFieldCasterServerConfig(const TFieldCasterServerConfigData& c)
{
    return WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, FieldCasterServerConfigForm(c));
}

// ---- TFieldCasterServerConfig ----------------------------------------------------------------------------

TFieldCasterServerConfig::TFieldCasterServerConfig()
    : TServiceConfigStore(ReadFieldCasterServerConfig, FieldCasterServerConfigForm, KeepStream)
{
}

void TFieldCasterServerConfig::Changed(const TFieldCasterServerConfigData& previous,
                                       const TFieldCasterServerConfigData& current)
{
    // The first call always counts as a change because FLoaded is still false. The flag is stored
    // before OnChange runs, because the handler reads it.
    FListenerSettingsChanged = !FLoaded || !SameListenerSettings(previous, current);
    FLoaded = true;
    if (OnChange) OnChange();
}

bool SameListenerSettings(const TFieldCasterServerConfigData& a, const TFieldCasterServerConfigData& b)
{
    return SameServiceListeners(a.Network, b.Network);
}

bool TFieldCasterServerConfig::ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply)
{
    // The get reads the registry again, which re-applies the configuration before the answer goes out.
    return ProcessConfigCommand<TCommCommandFCSGetConfig, TCommCommandFCSConfig, TCommCommandFCSSetConfig,
                                TCommCommandFCSSetConfigResponse>(command, reply) ||
           ProcessResetPasswordCommand<TCommCommandFCSResetAdminPassword, TCommCommandFCSResetAdminPasswordResponse>(
               command, reply);
}

bool TFieldCasterServerConfig::WaitingInputMessage() const
{
    // Goes through the store's Read and hands back only this one flag.
    return Read([](const TFieldCasterServerConfigData& c) { return c.Streaming.WaitingInputMessage; });
}

} // namespace fc
