// The streaming server's log settings: loaded from and saved to the registry, changed by the administration
// client, announced to the owner through OnChange; also answers the client's request for a day's log lines.
#pragma once

#include "UFieldCasterLogSystemServer.h"
#include "UFieldCasterServerConfig.h"
#include "UServiceConfig.h"

#include <functional>

namespace fc {

// A day's log is answered whole when its answer fits the largest frame the administration protocol carries; a
// longer day is answered with its latest lines that fit, after a line that tells how many earlier ones were left
// out. What a line costs in the answer beside its text (its item's name, form and container), to pick the lines:
constexpr size_t LogDataLineCost = 48;

// The line that tells how many earlier lines of the day were left out of an answer holding Kept lines.
String LogLinesLeftOutLine(size_t LeftOut, size_t Kept);

// Load, Save, SetConfig and GetData come from the store (see TServiceConfigStore): the settings hold no
// password and every value is valid, so a change is refused only when the log folder cannot be written while the
// log is on ("the log folder /x/ is a file", "... cannot be written: Permission denied"), or when the registry
// cannot be read or refuses it ("Error reading configuration data: ...", "Error saving configuration data");
// nothing changed.
class TFieldCasterLogConfig : public TServiceConfigStore<TFieldCasterServerLogConfigData> {
public:
    using TChangeEvent = std::function<void()>;

    // The log whose lines TCommCommandFCSGetLogData reads; it outlives this object. Starts from the defaults;
    // Load reads the registry ("...\Log", section "General").
    explicit TFieldCasterLogConfig(TFieldCasterLogSystemServer& log);

    // Handles TCommCommandFCSGetLogConfig (read again from the registry), TCommCommandFCSSetLogConfig and
    // TCommCommandFCSGetLogData, sending the answer through reply; false for any other command. A day whose file
    // cannot be read raises and is not answered; one too large for an answer is answered with its latest lines.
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
