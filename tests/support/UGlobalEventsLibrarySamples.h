// The global event commands as table rows (wire name, a command with values other than its defaults, the
// layout its save writes), and the event record they carry.
#pragma once

#include "RecordFamilySamples.h"
#include "UGlobalEventsLibrary.h"
#include "UIODevicesLibrarySamples.h"

namespace fc::test {

// Builds the event record shared by the get reply and the set command.
inline TGlobalEventData SampleGlobalEvent()
{
    // The action set comes from SampleMessageActions in the IO device samples header. Its
    // receivers include "Operators", the same text that the rights command below uses as Selected.
    return {true, "Panic", "panic button", -22.9f, -43.2f, SampleMessageActions("ana"), "ana,bia", "Operators"};
}

// Rows for every global event command, each with a wire name, a filler that moves fields off their
// defaults, and the layout its save writes.
inline TWireSamples GlobalEventsSamples()
{
    // Layouts list Name:Type pairs in write order. Bool and enum fields appear as String, records
    // as Bytes.
    return {
        Sample<TCommCommandGetGlobalEventList>("TCommCommandGetGlobalEventList",
                                               [](auto& c) { c.AllRecords = true; }, "AllRecords:String"),
        Sample<TCommCommandGlobalEventList>("TCommCommandGlobalEventList", [](auto& c) {
            // The key is made from fixed text, so the entry does not change between runs. The
            // trailing member stays empty.
            c.List.Add({TKEVA::CreateNew("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3"), "Panic", "panic button", {}});
        }, "List:Bytes"),
        Sample<TCommCommandGetGlobalEvent>("TCommCommandGetGlobalEvent", [](auto& c) {
            c.Name = "Panic";
            // Admin follows Name in the layout and, like the other bools, is written as String.
            c.Admin = true;
        }, "Name:String Admin:String"),
        Sample<TCommCommandGlobalEvent>("TCommCommandGlobalEvent", [](auto& c) {
            // The same record is used again by the set command below.
            c.Data = SampleGlobalEvent();
            // In this reply the error is written as Integer after Data. The OK reply further down
            // writes RegistrationError as String.
            c.RegistrationError = reNoRights;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetGlobalEvent>("TCommCommandSetGlobalEvent", [](auto& c) { c.Data = SampleGlobalEvent(); },
                                           "Data:Bytes"),
        Sample<TCommCommandDelGlobalEvents>("TCommCommandDelGlobalEvents", [](auto& c) { c.GlobalEvents = "Panic"; },
                                            "GlobalEvents:String"),
        Sample<TCommCommandGlobalEventOK>("TCommCommandGlobalEventOK",
                                          [](auto& c) { c.RegistrationError = reErrorDeletingObject; },
                                          "RegistrationError:String"),
        Sample<TCommCommandSetGlobalEventActive>("TCommCommandSetGlobalEventActive", [](auto& c) {
            // Active comes before Events in this command's layout. The IO device version of this
            // command writes its list first.
            c.Active = true;
            c.Events = "Panic";
        }, "Active:String Events:String"),
        Sample<TCommCommandSetGlobalEventObjectsRights>("TCommCommandSetGlobalEventObjectsRights", [](auto& c) {
            c.GlobalEvents = "Panic";
            // Both enums, tdNegar and soUserGroup, are written as String, as the layout shows.
            c.RegistrationAction = tdNegar;
            c.ObjectType = soUserGroup;
            // Selected reuses the group text that appears in the event record's receivers.
            c.Selected = "Operators";
        }, "GlobalEvents:String RegistrationAction:String ObjectType:String Selected:String"),
        Sample<TCommCommandTriggerGlobalEvent>("TCommCommandTriggerGlobalEvent", [](auto& c) { c.Event = "Panic"; },
                                               "Event:String"),
    };
}

} // namespace fc::test
