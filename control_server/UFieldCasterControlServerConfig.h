// The control server's configuration object: loaded from and saved to the registry, changed by the
// administration client (validated first), and announced to its owner through OnChange after the load and
// after every accepted change; it answers the administration commands that read and change it.
#pragma once

#include "UFieldCasterControlLibraryServer.h"
#include "UServiceConfig.h"

#include <atomic>
#include <functional>

namespace fc {

// Registry key (HKEY_LOCAL_MACHINE); the values live in its sub-keys "General" and "Network".
constexpr const char* FieldCasterControlServerConfigKey = "Software\\Tervalon Field Caster Control Server\\Config";

// A configuration change refused: "Invalid configuration data", "Error saving configuration data".
using EFieldCasterControlConfigError = EServiceConfigError;

// Load, Save, SetConfig and GetData come from the store (see TServiceConfigStore).
class TFieldCasterControlServerConfig : public TServiceConfigStore<TFieldCasterControlServerConfigData> {
public:
    using TChangeEvent = std::function<void()>;

    // Starts from the defaults; Load reads the registry.
    TFieldCasterControlServerConfig();

    // ---- Administration commands: get (read again from the registry), set, reset password, each answered once
    // through reply; false for any other command.
    bool ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply);

    String AdminPassword() const;

    // Raised outside the lock after every load and accepted change, on the thread that made it.
    TChangeEvent OnChange;
    // Read inside OnChange: whether this load or change moved what the listeners open; true at the first load.
    // The owner reopens its listeners only then, so a get, which reads the registry again, drops no client.
    bool ListenerSettingsChanged() const { return FListenerSettingsChanged; }

protected:
    void Changed(const TFieldCasterControlServerConfigData& previous,
                 const TFieldCasterControlServerConfigData& current) override;

private:
    bool FLoaded = false;
    std::atomic<bool> FListenerSettingsChanged{false};
};

// The registry form of a configuration, apart from its owner: the read gives the defaults under the stored
// values it takes and says what it did not take (a port outside 1 to 65535, a TLS version outside the
// enumeration, a value of another type), or that the store failed; the form is what a save writes, and the
// write stores all of it or none.
TStoreReading ReadFieldCasterControlServerConfig(TFieldCasterControlServerConfigData& config);
TRegistryForm FieldCasterControlServerConfigForm(const TFieldCasterControlServerConfigData& config);
bool WriteFieldCasterControlServerConfig(const TFieldCasterControlServerConfigData& config);

} // namespace fc
