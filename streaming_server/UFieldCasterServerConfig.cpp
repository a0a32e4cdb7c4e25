#include "UFieldCasterServerConfig.h"

namespace fc {
namespace {

void KeepStream(const TFieldCasterServerConfigData& from, TFieldCasterServerConfigData& to)
{
    to.Stream = from.Stream;
}

} // namespace

bool ReadFieldCasterServerConfig(TFieldCasterServerConfigData& c)
{
    c.SetDefaults();
    TConfig reg(ctRegistry);
    if (!reg.Open(FieldCasterServerConfigKey, true)) return false;
    ReadServiceGeneral(reg, c.General);
    auto& streaming = c.Streaming;
    if (ReadServiceNetwork(reg, c.Network))
        streaming.WaitingInputMessage = reg.ReadBoolean("Streaming_WaitingInputMessage", streaming.WaitingInputMessage);
    if (reg.OpenSection("Stream", true)) {
        c.Stream.ApplicationKey = reg.ReadString("ApplicationKey", c.Stream.ApplicationKey);
        const int32_t slots = reg.ReadInteger("DeviceSlots", c.Stream.DeviceSlots);
        if (slots >= MinDeviceSlots && slots <= MaxDeviceSlots) c.Stream.DeviceSlots = slots;
        const int32_t threads = reg.ReadInteger("ReceiveThreads", c.Stream.ReceiveThreads);
        if (threads >= 0 && threads <= MaxReceiveThreads) c.Stream.ReceiveThreads = threads;
    }
    return true;
}

// The Stream settings are the administrator's (set in the registry directly); a save leaves them alone.
bool WriteFieldCasterServerConfig(const TFieldCasterServerConfigData& c)
{
    TConfig reg(ctRegistry);
    reg.BeginBatch();
    return reg.Open(FieldCasterServerConfigKey, true) && WriteServiceGeneral(reg, c.General) &&
           WriteServiceNetwork(reg, c.Network) &&
           reg.WriteBoolean("Streaming_WaitingInputMessage", c.Streaming.WaitingInputMessage) && reg.Commit();
}

// ---- TFieldCasterServerConfig ----------------------------------------------------------------------------

TFieldCasterServerConfig::TFieldCasterServerConfig()
    : TServiceConfigStore(ReadFieldCasterServerConfig, WriteFieldCasterServerConfig, KeepStream)
{
}

void TFieldCasterServerConfig::Changed(const TFieldCasterServerConfigData& previous,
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
    // The get reloads, which re-applies the configuration (listeners restart) before the answer goes out.
    return ProcessConfigCommand<TCommCommandFCSGetConfig, TCommCommandFCSConfig, TCommCommandFCSSetConfig,
                                TCommCommandFCSSetConfigResponse>(command, reply, true) ||
           ProcessResetPasswordCommand<TCommCommandFCSResetAdminPassword, TCommCommandFCSResetAdminPasswordResponse>(
               command, reply);
}

bool TFieldCasterServerConfig::WaitingInputMessage() const
{
    return Read([](const TFieldCasterServerConfigData& c) { return c.Streaming.WaitingInputMessage; });
}

} // namespace fc
