// The server health monitor commands as table rows (wire name, a command with values other than its
// defaults, the layout its save writes), and the alarm record they carry.
#pragma once

#include "RecordFamilySamples.h"
#include "UIODevicesLibrarySamples.h"
#include "UServerHealthMonitorLibrary.h"

namespace fc::test {

inline TServerConfigHealthEvents SampleHealthEvents()
{
    return {true, true, 90, 60, 300, SampleMessageActions("ana"), SampleMessageActions("bia"), true, false, 85,
            SampleMessageActions("caio"), {}};
}

inline TWireSamples ServerHealthMonitorSamples()
{
    return {
        Sample<TCommCommandGetServerHealthMonitor>("TCommCommandGetServerHealthMonitor", [](auto&) {}, ""),
        Sample<TCommCommandGetServerHealthMonitorResponse>("TCommCommandGetServerHealthMonitorResponse",
                                                           [](auto& c) { c.Data = SampleHealthEvents(); },
                                                           "Data:Bytes"),
        Sample<TCommCommandSetServerHealthMonitor>("TCommCommandSetServerHealthMonitor",
                                                   [](auto& c) { c.Data = SampleHealthEvents(); }, "Data:Bytes"),
        Sample<TCommCommandSetServerHealthMonitorResponse>("TCommCommandSetServerHealthMonitorResponse",
                                                           [](auto& c) { c.OK = true; }, "OK:String"),
    };
}

} // namespace fc::test
