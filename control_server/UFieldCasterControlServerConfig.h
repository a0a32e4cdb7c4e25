// The control server's configuration object: loaded from and saved to the registry, changed by the
// administration client (validated first), and announced to its owner through OnChange after the load and
// after every accepted change; it answers the administration commands that read and change it.
#pragma once

#include "UFieldCasterControlLibraryServer.h"

#include <functional>
#include <mutex>
#include <stdexcept>

namespace fc {

// Registry key (HKEY_LOCAL_MACHINE); the values live in its sub-keys "General" and "Network".
constexpr const char* FieldCasterControlServerConfigKey = "Software\\Tervalon Field Caster Control Server\\Config";

// A configuration change refused: "Invalid configuration data", "Error saving configuration data".
class EFieldCasterControlConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends a reply to the administration connection that asked.
using TControlCommandReply = std::function<void(TCommCommand& reply)>;

class TFieldCasterControlServerConfig {
public:
    using TChangeEvent = std::function<void()>;

    // Starts from the defaults; Load reads the registry.
    TFieldCasterControlServerConfig() = default;

    // ---- Registry. Load reads every value over the defaults; a result that fails Validate becomes the
    // defaults with the stored administration password kept (nothing is written back), and a key that cannot
    // be opened keeps the current configuration. Raises OnChange in every case. Save answers whether every
    // value was written.
    void Load();
    bool Save();

    // ---- A client's change: "Invalid configuration data" when it fails Validate; the stored password stays
    // unless SaveAdminPassword is set; "Error saving configuration data" (and nothing changed) when the
    // registry refuses it. Saves, then raises OnChange.
    void SetConfig(const TFieldCasterControlServerConfigData& config);

    // ---- Administration commands: get, set, reset password, each answered once through reply; false for
    // any other command.
    bool ProcessCommCommand(TCommCommand& command, const TControlCommandReply& reply);

    // ---- The current configuration, a copy taken under the lock.
    TFieldCasterControlServerConfigData GetData() const;
    String AdminPassword() const;

    // Raised outside the lock after the load and after every accepted change, on the thread that made it.
    TChangeEvent OnChange;

private:
    void DoChange();

    mutable std::mutex FLock;
    TFieldCasterControlServerConfigData FData;
};

// The registry form of a configuration, apart from its owner: false when the key cannot be opened (read) or
// a value was refused (write). The read starts from the defaults; a stored TLS version outside the
// enumeration keeps its default.
bool ReadFieldCasterControlServerConfig(TFieldCasterControlServerConfigData& config);
bool WriteFieldCasterControlServerConfig(const TFieldCasterControlServerConfigData& config);

} // namespace fc
