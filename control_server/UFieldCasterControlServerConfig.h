// The control server's configuration object: loaded from and saved to the registry, changed by the
// administration client (validated first), and announced to its owner through OnChange after the load and
// after every accepted change; it answers the administration commands that read and change it.
#pragma once

#include "UFieldCasterControlLibraryServer.h"
#include "UServiceConfig.h"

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

    // ---- Administration commands: get, set, reset password, each answered once through reply; false for
    // any other command.
    bool ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply);

    String AdminPassword() const;

    // Raised outside the lock after the load and after every accepted change, on the thread that made it.
    TChangeEvent OnChange;

protected:
    void Changed(const TFieldCasterControlServerConfigData& previous,
                 const TFieldCasterControlServerConfigData& current) override;
};

// The registry form of a configuration, apart from its owner: false when the key cannot be opened (read) or
// the write was refused, which then stores none of its values. The read starts from the defaults; a stored TLS version outside the
// enumeration keeps its default.
bool ReadFieldCasterControlServerConfig(TFieldCasterControlServerConfigData& config);
bool WriteFieldCasterControlServerConfig(const TFieldCasterControlServerConfigData& config);

} // namespace fc
