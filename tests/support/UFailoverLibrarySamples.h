// The failover commands as table rows (wire name, a command with values other than its defaults, the layout
// its save writes), and the monitor record they carry.
#pragma once

#include "RecordFamilySamples.h"
#include "UFailoverLibrary.h"
#include "UIODevicesLibrarySamples.h"

namespace fc::test {

// Builds the monitor record used by both the get reply and the set command, so the two rows carry
// identical data.
inline TFailoverServerMonitorData SampleFailoverMonitor()
{
    // The braces fill the record's members in declaration order. The two action sets come from
    // SampleMessageActions, declared in the IO device samples header included above. They use
    // different users, so swapping the two blocks would produce a different record.
    return {true, "Main", "first floor", "10.0.0.2", 8601, "stored", SampleMessageActions("ana"),
            SampleMessageActions("bia"), -22.9f, -43.2f};
}

// Rows for every failover command, each built through Sample with its wire name, a filler and the
// layout its save writes.
inline TWireSamples FailoverSamples()
{
    // Each filler gives the command values other than its defaults. That way a field that is never
    // written cannot match a freshly built command by chance. The layout lists Name:Type pairs
    // separated by spaces, in write order. An empty layout means the command writes no fields.
    return {
        Sample<TCommCommandGetFailoverServerMonitorList>("TCommCommandGetFailoverServerMonitorList", [](auto&) {}, ""),
        Sample<TCommCommandFailoverServerMonitorList>("TCommCommandFailoverServerMonitorList", [](auto& c) {
            // The key is made from fixed text, so this list entry is the same on every run. The
            // last member is left empty.
            c.List.Add({TKEVA::CreateNew("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3"), "Main", "first floor", {}});
        }, "List:Bytes"),
        Sample<TCommCommandGetFailoverServerMonitor>("TCommCommandGetFailoverServerMonitor",
                                                     [](auto& c) { c.Name = "Main"; }, "Name:String"),
        Sample<TCommCommandFailoverServerMonitor>("TCommCommandFailoverServerMonitor", [](auto& c) {
            // The same record is used again in the set command below, whose layout has only Data.
            c.Data = SampleFailoverMonitor();
            // This reply writes RegistrationError as Integer after Data. The result command below
            // writes the same field as String.
            c.RegistrationError = reObjectNotFound;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetFailoverServerMonitor>("TCommCommandSetFailoverServerMonitor",
                                                     [](auto& c) { c.Data = SampleFailoverMonitor(); }, "Data:Bytes"),
        Sample<TCommCommandDelFailoverServerMonitors>("TCommCommandDelFailoverServerMonitors",
                                                      [](auto& c) { c.Monitors = "Main,Backup"; }, "Monitors:String"),
        Sample<TCommCommandSetFailoverServerMonitorsActive>("TCommCommandSetFailoverServerMonitorsActive",
                                                            [](auto& c) {
            // A bool, but the layout writes it as String, ahead of Monitors.
            c.Active = true;
            // A single name. The delete command above shows the comma-separated form with two
            // names.
            c.Monitors = "Main";
        }, "Active:String Monitors:String"),
        Sample<TCommCommandFailoverServerMonitorResult>("TCommCommandFailoverServerMonitorResult",
                                                        [](auto& c) { c.RegistrationError = reErrorSavingObject; },
                                                        "RegistrationError:String"),
        Sample<TCommCommandGetFailoverServerMonitorsStatus>("TCommCommandGetFailoverServerMonitorsStatus",
                                                            [](auto&) {}, ""),
        Sample<TCommCommandFailoverServerMonitorsStatus>("TCommCommandFailoverServerMonitorsStatus", [](auto& c) {
            // One status entry, with its members filled in declaration order.
            c.List.Add({"Main", "first floor", "10.0.0.2", "online"});
        }, "List:Bytes"),
    };
}

} // namespace fc::test
