/*
 * Registers the four server health monitor command classes; the register function is only queued
 * through AddCommandRegistration when the unit initialises, not run then.
 */
#include "UServerHealthMonitorLibrary.h"

namespace fc {

void RegisterServerHealthMonitorCommands()
{
    RegisterCommCommand<TCommCommandGetServerHealthMonitor>();
    RegisterCommCommand<TCommCommandGetServerHealthMonitorResponse>();
    RegisterCommCommand<TCommCommandSetServerHealthMonitor>();
    RegisterCommCommand<TCommCommandSetServerHealthMonitorResponse>();
}

void InitServerHealthMonitorLibraryUnit() { AddCommandRegistration(RegisterServerHealthMonitorCommands); }

} // namespace fc
