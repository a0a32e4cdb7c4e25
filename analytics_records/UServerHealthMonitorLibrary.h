// Server health monitor: a server's CPU and memory alarms with their actions, and the four commands both
// services register. Nothing here measures a server.
#pragma once

#include "UCommCommandLibrary.h"
#include "UEventsLibrary.h"

#include <cstdint>

namespace fc {

// Travels by its field table; the actions by theirs too ("Actions" and a "Receivers" blob).
struct TServerConfigHealthEvents {
    bool CPUEventEnabled = false;
    bool CPURestoredEventEnabled = false;
    int32_t CPUUsageLimit = 0;
    int32_t CPUMinimumDuration = 0;
    int32_t CPURetriggerInterval = 0;
    TEventActions CPUEventActions;
    TEventActions CPURestoredEventActions;
    bool RAMEventEnabled = false;
    bool RAMRestoredEventEnabled = false;
    int32_t RAMUsageLimit = 0;
    TEventActions RAMEventActions;
    TEventActions RAMRestoredEventActions;
    FC_RECORD(TServerConfigHealthEvents, CPUEventEnabled, CPURestoredEventEnabled, CPUUsageLimit,
              CPUMinimumDuration, CPURetriggerInterval, CPUEventActions, CPURestoredEventActions, RAMEventEnabled,
              RAMRestoredEventEnabled, RAMUsageLimit, RAMEventActions, RAMRestoredEventActions)
};

// ---- Commands

class TCommCommandGetServerHealthMonitor : public TCommCommand {
    FC_CLASS(TCommCommandGetServerHealthMonitor, TCommCommand)
};

class TCommCommandGetServerHealthMonitorResponse : public TCommCommand {
public:
    TServerConfigHealthEvents Data;
    FC_CLASS(TCommCommandGetServerHealthMonitorResponse, TCommCommand, Data)
};

class TCommCommandSetServerHealthMonitor : public TCommCommand {
public:
    TServerConfigHealthEvents Data;
    FC_CLASS(TCommCommandSetServerHealthMonitor, TCommCommand, Data)
};

class TCommCommandSetServerHealthMonitorResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandSetServerHealthMonitorResponse, TCommCommandOK)
};

// ---- Unit lifecycle

// Registers the four command classes above, in order.
void RegisterServerHealthMonitorCommands();
// Queues the command registration.
void InitServerHealthMonitorLibraryUnit();

} // namespace fc
