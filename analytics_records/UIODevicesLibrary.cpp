/*
 * Describes the IO device configuration and status records as composed key codecs and routes their
 * Serialize and Deserialize through them. The device codec nests general, IO, events and
 * schedulings codecs, each under the empty prefix. All keys of the record therefore share one flat
 * namespace and must stay distinct. The data command nests a whole device record under "Data", the
 * status command carries a plain list under "Status", and the unit init queues registration of the
 * twelve command classes.
 */
#include "UIODevicesLibrary.h"

namespace fc {

namespace {

// Shared by every required field in this file's codecs.
constexpr TKeyOptions kRequired{.Required = true};

// ---- Configuration record

// Written "GAT", "GLA", "GLO", but read in the record's order: the required position first, so a record
// without one keeps its previous Activate.
const TKeyCodec<TIODeviceDataGeneral>& GeneralCodec()
{
    using R = TIODeviceDataGeneral;
    static const auto codec = TKeyCodec<R>()
        .Field("GNO", &R::Name)
        .Field("GDE", &R::Description)
        .Field("GFB", &R::Manufacturer)
        .Field("GMD", &R::Model)
        .Field("GFM", &R::Firmware)
        .Field("GNE", &R::InputPorts, 0, kRequired)
        .Field("GNS", &R::OutputPorts, 0, kRequired)
        .Field("GIP", &R::ConnectionAddress)
        .Field("GPT", &R::ConnectionPort, 0, kRequired)
        .Field("GUS", &R::ConnectionUser)
        .Field("GSE", &R::ConnectionPass)
        .Field("GSL", &R::ConnectionUseSSL)
        .Custom("GAT",
            [](const R& r, TCommParams& p, const TKeyContext& c) {
                WriteKeyValue(p, c.Name("GAT"), r.Activate);
                WriteKeyValue(p, c.Name("GLA"), r.Latitude);
                WriteKeyValue(p, c.Name("GLO"), r.Longitude);
            },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                // Short-circuit: a missing GLA stops before GLO is read. A GLA that reads followed
                // by a bad GLO leaves Latitude already overwritten when false is returned.
                if (!ReadKeyValue(p, c.Name("GLA"), r.Latitude) || !ReadKeyValue(p, c.Name("GLO"), r.Longitude))
                    return false;
                // A missing or mistyped GAT is not an error; the device then loads as inactive
                // instead of keeping its earlier flag.
                if (!ReadKeyValue(p, c.Name("GAT"), r.Activate)) r.Activate = false;
                return true;
            },
            [](R& r) {
                r.Activate = false;
                r.Latitude = r.Longitude = 0.0f;
            });
    return codec;
}

const TKeyCodec<TIODeviceDataIO>& IOCodec()
{
    using R = TIODeviceDataIO;
    // InputPooling and InputTimeout are required with default 0. The virtual ports' keys go under
    // the "VPT" section name, unlike the sections that use the empty one.
    static const auto codec = TKeyCodec<R>()
        .Field("IOE", &R::InputEvents)
        .Field("IOP", &R::InputPooling, 0, kRequired)
        .Field("IOT", &R::InputTimeout, 0, kRequired)
        .Field("IOS", &R::OutputActions)
        .Section("VPT", &R::VPorts, VirtualIOCodec());
    return codec;
}

const TKeyCodec<TIODeviceDataEventsCommunicationFailure>& FailureCodec()
{
    using R = TIODeviceDataEventsCommunicationFailure;
    // Built in an immediately invoked lambda because LegacyEventActionsEntry is applied to the
    // codec object rather than chained onto it.
    static const auto codec = [] {
        TKeyCodec<R> c;
        // Only FailureTime is required; Activate and Retrigger may be absent.
        c.Field("EFV", &R::Activate).Field("EFFT", &R::FailureTime, 0, kRequired).Field("EFRT", &R::Retrigger);
        // Older records kept the packed text under "EFA".
        LegacyEventActionsEntry(c, &R::EventActions, "EFEA", "EFA");
        return c;
    }();
    return codec;
}

const TKeyCodec<TIODeviceDataEventsCommunicationRestored>& RestoredCodec()
{
    using R = TIODeviceDataEventsCommunicationRestored;
    static const auto codec = [] {
        TKeyCodec<R> c;
        c.Field("CRA", &R::Activate).Field("CRTF", &R::TriggerOnFailureOnly);
        // One key for both forms: Bytes now, the packed text in older records.
        LegacyEventActionsEntry(c, &R::EventActions, "CREV", "CREV");
        return c;
    }();
    return codec;
}

const TKeyCodec<TIODeviceDataEventsCommunication>& CommunicationCodec()
{
    using R = TIODeviceDataEventsCommunication;
    // Both sections share the empty prefix, so their keys stay apart only through the "EF" and
    // "CR" stems.
    static const auto codec = TKeyCodec<R>()
        .Section("", &R::Failure, FailureCodec())
        .Section("", &R::Restored, RestoredCodec());
    return codec;
}

const TKeyCodec<TIODeviceDataEvents>& EventsCodec()
{
    using R = TIODeviceDataEvents;
    static const auto codec = TKeyCodec<R>().Section("", &R::Communication, CommunicationCodec());
    return codec;
}

const TKeyCodec<TIODeviceDataSchedulings>& SchedulingsCodec()
{
    using R = TIODeviceDataSchedulings;
    // "SEV" keeps these scheduled input events apart from the IO section's "IOE", since both live
    // in the flat key space.
    static const auto codec = TKeyCodec<R>().Field("SEV", &R::InputEvents);
    return codec;
}

// The keys carry no section prefixes: every section sits under the empty one.
const TKeyCodec<TIODeviceData>& DeviceCodec()
{
    using R = TIODeviceData;
    static const auto codec = TKeyCodec<R>()
        .Section("", &R::General, GeneralCodec())
        .Section("", &R::IO, IOCodec())
        .Section("", &R::Events, EventsCodec())
        .Section("", &R::Schedulings, SchedulingsCodec());
    return codec;
}

// ---- Status record

const TKeyCodec<TIODeviceStatusData>& StatusCodec()
{
    using R = TIODeviceStatusData;
    // Every status key is required and uses a full name. The numeric defaults are 0, and Working
    // defaults to false.
    static const auto codec = TKeyCodec<R>()
        .Field("Name", &R::Name, {}, kRequired)
        .Field("Description", &R::Description, {}, kRequired)
        .Field("Model", &R::Model, {}, kRequired)
        .Field("Working", &R::Working, false, kRequired)
        .Field("IPAddress", &R::IPAddress, {}, kRequired)
        .Field("ActiveTime", &R::ActiveTime, int64_t{0}, kRequired)
        .Field("InactivityTime", &R::InactivityTime, int64_t{0}, kRequired)
        .FixedArray("IOPort", &R::IOPortStates, kRequired)
        .Field("SchedulingState", &R::SchedulingState, 0, kRequired);
    return codec;
}

} // namespace

// Each of these four methods is a one-line delegation to the file's static codecs.
TBytes TIODeviceData::Serialize() const { return DeviceCodec().Serialize(*this); }
bool TIODeviceData::Deserialize(const TBytes& Data) { return DeviceCodec().Deserialize(*this, Data); }

TBytes TIODeviceStatusData::Serialize() const { return StatusCodec().Serialize(*this); }
bool TIODeviceStatusData::Deserialize(const TBytes& Data) { return StatusCodec().Deserialize(*this, Data); }

// ---- Commands ------------------------------------------------------------------------------------------

bool TCommCommandIODeviceData::SaveParams(TCommParams& params) { return SaveNestedRecord(params, "Data", Data); }

bool TCommCommandIODeviceData::LoadParams(TCommParams& params) { return LoadNestedRecord(params, "Data", Data); }

bool TCommCommandIODevicesStatus::SaveParams(TCommParams& params)
{
    // The status list is written in the plain list form, and the load below reads it back with the
    // same form.
    return SaveListParam(params, "Status", Status, TListForm::Plain);
}

bool TCommCommandIODevicesStatus::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "Status", Status, TListForm::Plain);
}

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterIODevicesCommands()
{
    RegisterCommCommand<TCommCommandGetIODevicesList>();
    RegisterCommCommand<TCommCommandIODevicesList>();
    RegisterCommCommand<TCommCommandGetIODeviceData>();
    RegisterCommCommand<TCommCommandIODeviceData>();
    RegisterCommCommand<TCommCommandSetIODeviceData>();
    RegisterCommCommand<TCommCommandDelIODevices>();
    RegisterCommCommand<TCommCommandIODeviceOK>();
    RegisterCommCommand<TCommCommandSetIODevicesActive>();
    RegisterCommCommand<TCommCommandSetIODevicesEventScheduling>();
    RegisterCommCommand<TCommCommandSetIODevicesCommunicationEvent>();
    RegisterCommCommand<TCommCommandGetIODevicesStatus>();
    RegisterCommCommand<TCommCommandIODevicesStatus>();
}

// Queues the function rather than calling it, so the twelve classes are registered only when the
// queued registrations run.
void InitIODevicesLibraryUnit() { AddCommandRegistration(RegisterIODevicesCommands); }

} // namespace fc
