// The streaming server's configuration: loaded from and saved to the registry, changed by the administration
// client (validated first), and announced to the owner through OnChange after every load and change.
#pragma once

#include "UFieldCasterServerLibrary.h"
#include "UServiceConfig.h"

#include <atomic>
#include <functional>

namespace fc {

// Registry keys (HKEY_LOCAL_MACHINE) of both configurations; each has sub-keys per section.
constexpr const char* FieldCasterServerConfigKey = "Software\\Tervalon Field Caster Server\\Config";
constexpr const char* FieldCasterServerLogKey = "Software\\Tervalon Field Caster Server\\Log";

// A configuration change refused: "Invalid configuration data", "Error saving configuration data".
using EFieldCasterConfigError = EServiceConfigError;

// Load, Save, SetConfig and GetData come from the store (see TServiceConfigStore); the Stream settings are the
// administrator's (set in the registry directly): a client's change keeps what the registry holds.
class TFieldCasterServerConfig : public TServiceConfigStore<TFieldCasterServerConfigData> {
public:
    using TChangeEvent = std::function<void()>;

    // Starts from the defaults; Load reads the registry.
    TFieldCasterServerConfig();

    // Handles TCommCommandFCSGetConfig, TCommCommandFCSSetConfig and TCommCommandFCSResetAdminPassword, sending
    // the answer through reply; false for any other command.
    bool ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply);

    bool WaitingInputMessage() const;

    // Raised outside the lock after every Load and change, on the thread that made it.
    TChangeEvent OnChange;
    // Read inside OnChange: whether this load or change moved what the listeners open (see
    // SameListenerSettings); true at the first load, when nothing listens yet. The owner restarts its
    // listeners only then, so re-reading an unchanged configuration drops no device connection.
    bool ListenerSettingsChanged() const { return FListenerSettingsChanged; }

protected:
    void Changed(const TFieldCasterServerConfigData& previous, const TFieldCasterServerConfigData& current) override;

private:
    bool FLoaded = false;
    std::atomic<bool> FListenerSettingsChanged{false};
};

// Whether both configurations open the same listeners: the same plain ports and the same TLS ports in use
// (a TLS port counts only while TLS is on; the cipher and version settings reach no listener).
bool SameListenerSettings(const TFieldCasterServerConfigData& a, const TFieldCasterServerConfigData& b);

// The registry form of a configuration, apart from its owner. The read gives the defaults under the stored
// values it takes (the Stream section's too) and says what it did not take, or that the store failed; the form is
// what a save writes (never the Stream section); the write stores all of it or none.
TStoreReading ReadFieldCasterServerConfig(TFieldCasterServerConfigData& config);
TRegistryForm FieldCasterServerConfigForm(const TFieldCasterServerConfigData& config);
bool WriteFieldCasterServerConfig(const TFieldCasterServerConfigData& config);

} // namespace fc
