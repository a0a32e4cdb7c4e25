// IO devices: the configuration of a network input/output device (short keys, with the failure and restore
// actions also read from their older text forms), its running status and status list, and the twelve commands
// both services register. Nothing here talks to a device. The model catalogue is UIODevicesData.
#pragma once

#include "UCommCommandLibrary.h"
#include "UCoordinatesLibrary.h"
#include "UEventsLibrary.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"

#include <array>
#include <cstdint>

namespace fc {

// ---- Configuration of one device: four nested records, one short key per field ("GNO", "IOE", "EFV", ...)

struct TIODeviceDataGeneral {
    String Name;
    String Description;
    String Manufacturer;
    String Model;
    String Firmware;
    int32_t InputPorts = 0;
    int32_t OutputPorts = 0;
    String ConnectionAddress;
    int32_t ConnectionPort = 0;
    String ConnectionUser;
    String ConnectionPass; // a stored credential that peers read back: carried as entered, never logged
    bool ConnectionUseSSL = false;
    TLatLngValue Latitude;
    TLatLngValue Longitude;
    bool Activate = false;
};

struct TIODeviceDataIO {
    String InputEvents;
    int32_t InputPooling = 0;
    int32_t InputTimeout = 0;
    String OutputActions;
    TVirtualIOData VPorts;
};

struct TIODeviceDataEventsCommunicationFailure {
    bool Activate = false;
    int32_t FailureTime = 0;
    bool Retrigger = false;
    TEventActions EventActions;
    FC_RECORD(TIODeviceDataEventsCommunicationFailure, Activate, FailureTime, Retrigger, EventActions)
};

struct TIODeviceDataEventsCommunicationRestored {
    bool Activate = false;
    bool TriggerOnFailureOnly = false;
    TEventActions EventActions;
    FC_RECORD(TIODeviceDataEventsCommunicationRestored, Activate, TriggerOnFailureOnly, EventActions)
};

// Travels by its field table in TCommCommandSetIODevicesCommunicationEvent.
struct TIODeviceDataEventsCommunication {
    TIODeviceDataEventsCommunicationFailure Failure;
    TIODeviceDataEventsCommunicationRestored Restored;
    FC_RECORD(TIODeviceDataEventsCommunication, Failure, Restored)
};

struct TIODeviceDataEvents {
    TIODeviceDataEventsCommunication Communication;
};

struct TIODeviceDataSchedulings {
    TBytes InputEvents;
};

struct TIODeviceData {
    TIODeviceDataGeneral General;
    TIODeviceDataIO IO;
    TIODeviceDataEvents Events;
    TIODeviceDataSchedulings Schedulings;

    // Empty bytes when the save fails.
    TBytes Serialize() const;
    // Reads over the current values (no defaults first), key by key in the record's order. False at the first
    // required key that is missing or mistyped ("GNE", "GNS", "GPT", "GLA", "GLO", "IOP", "IOT", "EFFT"),
    // keeping what was read before it; false too when an action list does not decode or unpack, and for
    // non-empty bytes that are not a container.
    bool Deserialize(const TBytes& Data);
};

// ---- Running status of one device: full names, every one required

struct TIODeviceStatusData {
    String Name;
    String Description;
    String Model;
    bool Working = false;
    String IPAddress;
    int64_t ActiveTime = 0;
    int64_t InactivityTime = 0;
    std::array<String, 3> IOPortStates; // "IOPort0" to "IOPort2"
    int32_t SchedulingState = 0;

    TBytes Serialize() const;
    // False at the first key that is missing or mistyped.
    bool Deserialize(const TBytes& Data);
};

class TIODeviceStatusDataList : public TSerializableSimpleDataList<TIODeviceStatusData> {
public:
    TBytes SerializeItem(const TIODeviceStatusData& Item) override { return Item.Serialize(); }
    bool DeserializeItem(TIODeviceStatusData& Item, const TBytes& Data) override { return Item.Deserialize(Data); }
};

// ---- Commands

class TCommCommandGetIODevicesList : public TCommCommand {
    FC_CLASS(TCommCommandGetIODevicesList, TCommCommand)
};

class TCommCommandIODevicesList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandIODevicesList, TCommCommandObjectDescriptionList)
};

class TCommCommandGetIODeviceData : public TCommCommand {
public:
    String Device;
    FC_CLASS(TCommCommandGetIODeviceData, TCommCommand, Device)
};

// Carries only "Data" (the record, plain): the registration result is neither written nor read.
class TCommCommandIODeviceData : public TCommCommandRegistrationResult {
public:
    TIODeviceData Data;
    FC_CLASS(TCommCommandIODeviceData, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandSetIODeviceData : public TCommCommandIODeviceData {
    FC_CLASS(TCommCommandSetIODeviceData, TCommCommandIODeviceData)
};

class TCommCommandDelIODevices : public TCommCommand {
public:
    String Devices; // as the installation's clients write it
    FC_CLASS(TCommCommandDelIODevices, TCommCommand, Devices)
};

class TCommCommandIODeviceOK : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandIODeviceOK, TCommCommandRegistrationResult)
};

class TCommCommandSetIODevicesActive : public TCommCommand {
public:
    String Devices;
    bool Active = false;
    FC_CLASS(TCommCommandSetIODevicesActive, TCommCommand, Devices, Active)
};

class TCommCommandSetIODevicesEventScheduling : public TCommCommand {
public:
    String Devices;
    TBytes Scheduling;
    FC_CLASS(TCommCommandSetIODevicesEventScheduling, TCommCommand, Devices, Scheduling)
};

class TCommCommandSetIODevicesCommunicationEvent : public TCommCommand {
public:
    String Devices;
    TIODeviceDataEventsCommunication EventData;
    FC_CLASS(TCommCommandSetIODevicesCommunicationEvent, TCommCommand, Devices, EventData)
};

class TCommCommandGetIODevicesStatus : public TCommCommand {
    FC_CLASS(TCommCommandGetIODevicesStatus, TCommCommand)
};

// "Status": the list's form, plain.
class TCommCommandIODevicesStatus : public TCommCommand {
public:
    TIODeviceStatusDataList Status;
    FC_CLASS(TCommCommandIODevicesStatus, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// ---- Unit lifecycle

// Registers the twelve command classes above, in order.
void RegisterIODevicesCommands();
// Queues the command registration.
void InitIODevicesLibraryUnit();

} // namespace fc
