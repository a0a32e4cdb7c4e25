// The streaming server's log settings: loaded from and saved to the registry, changed by the administration
// client, announced to the owner through OnChange; also answers the client's request for a day's log lines.
#pragma once

#include "UFieldCasterLogSystemServer.h"
#include "UFieldCasterServerConfig.h"

#include <functional>
#include <mutex>

namespace fc {

class TFieldCasterLogConfig {
public:
    using TChangeEvent = std::function<void()>;

    // The log whose lines TCommCommandFCSGetLogData reads; it outlives this object.
    explicit TFieldCasterLogConfig(TFieldCasterLogSystemServer& log) : FLog(log) {}

    // Registry ("...\Log", section "General"). Load reads the four values over the defaults and raises
    // OnChange; Save answers whether every value was written.
    void Load();
    bool Save();
    // Takes the configuration, saves it and raises OnChange; "Error saving configuration data" (and nothing
    // changed) when the registry refuses it.
    void SetConfig(const TFieldCasterServerLogConfigData& config);

    // Handles TCommCommandFCSGetLogConfig, TCommCommandFCSSetLogConfig and TCommCommandFCSGetLogData, sending the
    // answer through reply; false for any other command. A day whose file cannot be read raises and is not
    // answered.
    bool ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply);

    TFieldCasterServerLogConfigData GetData() const;

    // Raised outside the lock after every Load and change.
    TChangeEvent OnChange;

private:
    void RaiseChange();

    TFieldCasterLogSystemServer& FLog;
    mutable std::mutex FLock;
    TFieldCasterServerLogConfigData FData;
};

// The registry form: false when the key cannot be opened (read) or a value was refused (write).
bool ReadFieldCasterLogConfig(TFieldCasterServerLogConfigData& config);
bool WriteFieldCasterLogConfig(const TFieldCasterServerLogConfigData& config);

} // namespace fc
