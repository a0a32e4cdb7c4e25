// Failover: monitors that watch another server and set off actions when it fails and when it comes back, and
// the ten commands both services register. Nothing here watches a server.
#pragma once

#include "UCommCommandLibrary.h"
#include "UCoordinatesLibrary.h"
#include "UEventsLibrary.h"
#include "URegistrationLibrary.h"

#include <cstdint>

namespace fc {

// Full names as keys ("Active", "Name", ...), the actions as their bytes form.
struct TFailoverServerMonitorData {
    bool Active = false;
    String Name;
    String Description;
    String Address;
    int32_t Port = 0;
    String Password; // the watched server's password, which peers read back: carried as stored, never logged
    TEventActions FailoverActions;
    TEventActions FailbackActions;
    TLatLngValue Latitude;
    TLatLngValue Longitude;

    // Empty bytes when the save fails.
    TBytes Serialize() const;
    // Reads over the current values (no defaults first). False at "Port", "Latitude" or "Longitude" missing or
    // mistyped, keeping what was read before; false too when an action blob does not decode, and for non-empty
    // bytes that are not a container.
    bool Deserialize(const TBytes& Data);
};

// ---- Commands

class TCommCommandGetFailoverServerMonitorList : public TCommCommand {
    FC_CLASS(TCommCommandGetFailoverServerMonitorList, TCommCommand)
};

class TCommCommandFailoverServerMonitorList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandFailoverServerMonitorList, TCommCommandObjectDescriptionList)
};

class TCommCommandGetFailoverServerMonitor : public TCommCommand {
public:
    String Name;
    FC_CLASS(TCommCommandGetFailoverServerMonitor, TCommCommand, Name)
};

// "Data" (plain), then "RegistrationError" as an Integer; the load reads the result first and leaves Data
// alone without it.
class TCommCommandFailoverServerMonitor : public TCommCommandRegistrationResult {
public:
    TFailoverServerMonitorData Data;
    FC_CLASS(TCommCommandFailoverServerMonitor, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandSetFailoverServerMonitor : public TCommCommand {
public:
    TFailoverServerMonitorData Data;
    FC_CLASS(TCommCommandSetFailoverServerMonitor, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandDelFailoverServerMonitors : public TCommCommand {
public:
    String Monitors; // as the installation's clients write it
    FC_CLASS(TCommCommandDelFailoverServerMonitors, TCommCommand, Monitors)
};

class TCommCommandSetFailoverServerMonitorsActive : public TCommCommand {
public:
    bool Active = false;
    String Monitors;
    FC_CLASS(TCommCommandSetFailoverServerMonitorsActive, TCommCommand, Active, Monitors)
};

class TCommCommandFailoverServerMonitorResult : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandFailoverServerMonitorResult, TCommCommandRegistrationResult)
};

class TCommCommandGetFailoverServerMonitorsStatus : public TCommCommand {
    FC_CLASS(TCommCommandGetFailoverServerMonitorsStatus, TCommCommand)
};

class TCommCommandFailoverServerMonitorsStatus : public TCommCommandObjectStatusList {
    FC_CLASS(TCommCommandFailoverServerMonitorsStatus, TCommCommandObjectStatusList)
};

// ---- Unit lifecycle

// Registers the ten command classes above, in order.
void RegisterFailoverCommands();
// Queues the command registration.
void InitFailoverLibraryUnit();

} // namespace fc
