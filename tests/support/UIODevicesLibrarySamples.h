// The IO device commands as table rows (wire name, a command with values other than its defaults, the layout
// its save writes), and the records they carry.
#pragma once

#include "RecordFamilySamples.h"
#include "UIODevicesLibrary.h"

namespace fc::test {

// Actions with one message action and both receivers.
inline TEventActions SampleMessageActions(const String& users)
{
    // Builds an action set from one send-message action plus two receivers. Different users give
    // different sets, which lets other samples tell their action blocks apart.
    TEventActions a;
    TEventActionSendMessageData message;
    // The users text is put into the message, so SampleMessageActions("ana") and
    // SampleMessageActions("bia") serialize differently.
    message.MessageText = "check " + users;
    // The message is serialized before SetActions receives it, so its text travels inside the
    // action entry. The third member of the entry is left empty.
    a.SetActions({{eaSendMessage, message.Serialize(), {}}});
    // The fixed group comes first and the caller's users text second.
    a.Receivers = {"Operators", users};
    return a;
}

inline TIODeviceData SampleIODevice()
{
    // Fills every block of the device record: general data, IO, communication events and
    // schedulings.
    TIODeviceData d;
    auto& g = d.General;
    // Positional aggregate fill. The values must follow the order of General's members, or they
    // land in the wrong fields.
    g = {"Relay 1", "north door", "Maker", "IO-8", "2.1", 8, 4, "10.0.0.7", 8080, "admin", "stored", true,
         -23.5f, -46.25f, true};
    // The last member is a two-value group holding 2 and 0, so a zero is written as well as a
    // non-zero value.
    d.IO = {"IN1=door", 500, 3000, "OUT1=siren", {2, 0}};
    auto& f = d.Events.Communication.Failure;
    // Failure carries the "ana" actions and Restored carries the "bia" ones, so a swap of the two
    // blocks would change the record.
    f = {true, 30, true, SampleMessageActions("ana")};
    auto& r = d.Events.Communication.Restored;
    // Restored has one fewer leading member than Failure: two bools before the actions, where
    // Failure has a bool, 30 and a bool.
    r = {true, true, SampleMessageActions("bia")};
    d.Schedulings.InputEvents = {1, 2, 3};
    return d;
}

// Builds one status entry. Only the name varies, so several entries can be told apart.
inline TIODeviceStatusData SampleIODeviceStatus(const String& name)
{
    // 1LL << 33 is 8589934592, which does not fit in 32 bits. The field holding it has to keep 64
    // bits to store it unchanged.
    return {name, "north door", "IO-8", true, "10.0.0.7", 1LL << 33, 42, {"on", "off", "n/a"}, 2};
}

// Rows for every IO device command, each with a wire name, a filler with non-default values and
// the layout its save writes.
inline TWireSamples IODevicesSamples()
{
    // In each layout, Name:Type pairs are listed in write order, and an empty string means the
    // command writes nothing.
    return {
        Sample<TCommCommandGetIODevicesList>("TCommCommandGetIODevicesList", [](auto&) {}, ""),
        Sample<TCommCommandIODevicesList>("TCommCommandIODevicesList", [](auto& c) {
            // The key comes from fixed text, so the list bytes are the same on each run.
            c.List.Add({TKEVA::CreateNew("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3"), "Relay 1", "north door", {}});
        }, "List:Bytes"),
        Sample<TCommCommandGetIODeviceData>("TCommCommandGetIODeviceData", [](auto& c) { c.Device = "Relay 1"; },
                                            "Device:String"),
        Sample<TCommCommandIODeviceData>("TCommCommandIODeviceData", [](auto& c) { c.Data = SampleIODevice(); },
                                         "Data:Bytes"),
        Sample<TCommCommandSetIODeviceData>("TCommCommandSetIODeviceData",
                                            [](auto& c) { c.Data = SampleIODevice(); }, "Data:Bytes"),
        Sample<TCommCommandDelIODevices>("TCommCommandDelIODevices", [](auto& c) { c.Devices = "Relay 1,Relay 2"; },
                                         "Devices:String"),
        Sample<TCommCommandIODeviceOK>("TCommCommandIODeviceOK",
                                       [](auto& c) { c.RegistrationError = reObjectAlreadyExists; },
                                       "RegistrationError:String"),
        Sample<TCommCommandSetIODevicesActive>("TCommCommandSetIODevicesActive", [](auto& c) {
            // This command writes Devices before Active, unlike the failover and global event
            // active commands.
            c.Devices = "Relay 1";
            c.Active = true;
        }, "Devices:String Active:String"),
        Sample<TCommCommandSetIODevicesEventScheduling>("TCommCommandSetIODevicesEventScheduling", [](auto& c) {
            c.Devices = "Relay 1";
            // The values 9, 8, 7 differ from the device sample's own 1, 2, 3, so the two
            // scheduling sources cannot be confused.
            c.Scheduling = {9, 8, 7};
        }, "Devices:String Scheduling:Bytes"),
        Sample<TCommCommandSetIODevicesCommunicationEvent>("TCommCommandSetIODevicesCommunicationEvent",
                                                           [](auto& c) {
            c.Devices = "Relay 1";
            // Takes the device sample's whole communication block, with both its Failure and
            // Restored parts.
            c.EventData = SampleIODevice().Events.Communication;
        }, "Devices:String EventData:Bytes"),
        Sample<TCommCommandGetIODevicesStatus>("TCommCommandGetIODevicesStatus", [](auto&) {}, ""),
        Sample<TCommCommandIODevicesStatus>("TCommCommandIODevicesStatus", [](auto& c) {
            // Two entries with different names, so both the count and the order are part of the
            // written Status.
            c.Status.Add(SampleIODeviceStatus("Relay 1"));
            c.Status.Add(SampleIODeviceStatus("Relay 2"));
        }, "Status:Bytes"),
    };
}

} // namespace fc::test
