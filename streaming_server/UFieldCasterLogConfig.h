// The streaming server's log settings: loaded from and saved to the registry, changed by the administration
// client, announced to the owner through OnChange; also answers the client's request for a day's log lines.
#pragma once

#include "UFieldCasterLogSystemServer.h"
#include "UFieldCasterServerConfig.h"
#include "UServiceConfig.h"

#include <functional>

namespace fc {

// Load, Save, SetConfig and GetData come from the store (see TServiceConfigStore): the settings hold no
// password and every value is valid, so a change is refused only when the registry cannot be read or refuses
// it ("Error reading configuration data", "Error saving configuration data"; nothing changed).
class TFieldCasterLogConfig : public TServiceConfigStore<TFieldCasterServerLogConfigData> {
public:
    using TChangeEvent = std::function<void()>;

    // The log whose lines TCommCommandFCSGetLogData reads; it outlives this object. Starts from the defaults;
    // Load reads the registry ("...\Log", section "General").
    explicit TFieldCasterLogConfig(TFieldCasterLogSystemServer& log);

    // Handles TCommCommandFCSGetLogConfig (read again from the registry), TCommCommandFCSSetLogConfig and
    // TCommCommandFCSGetLogData, sending the answer through reply; false for any other command. A day whose file
    // cannot be read raises and is not answered.
    bool ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply);

    // Raised outside the lock after every Load and change.
    TChangeEvent OnChange;

protected:
    void Changed(const TFieldCasterServerLogConfigData& previous,
                 const TFieldCasterServerLogConfigData& current) override;

private:
    TFieldCasterLogSystemServer& FLog;
};

// The registry form: the read gives the defaults under the stored values it takes and says what it did not take,
// or that the store failed; the write stores all of it or none.
TStoreReading ReadFieldCasterLogConfig(TFieldCasterServerLogConfigData& config);
TRegistryForm FieldCasterLogConfigForm(const TFieldCasterServerLogConfigData& config);
bool WriteFieldCasterLogConfig(const TFieldCasterServerLogConfigData& config);

} // namespace fc
