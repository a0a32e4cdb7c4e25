/*
 * Implements the wire forms of the analytics configuration commands and registers every command
 * class with the command registry. The three record lists share one case-insensitive linear
 * search, which picks its key field through a member pointer. Commands whose whole payload is one
 * list or one record get SaveParams and LoadParams from two local macros. The configuration reply
 * wraps its record with a registration result, and the real-time event command goes through the
 * shared event codec, which writes a type code first so the reader can build the right event
 * class. InitAnalyticsLibraryUnit does not register anything itself: it hands the registration
 * function to AddCommandRegistration.
 */
#include "UAnalyticsConfigurationCommands.h"

#include "UFuncoes.h"

namespace fc {

// ---- Lists -------------------------------------------------------------------------------------------------

namespace {

// Member selects which String field of each item is compared with Key through SameTextAZ, so one
// template serves lists keyed by Name and by Camera. Example: Locate("door") over items named
// "Hall", "DOOR", "door" answers 1, the first match regardless of case.
template <class L, class R>
int LocateByText(const L& List, const String& Key, String R::*Member)
{
    return List.LinearSearch(Key, [Member](const R& Item, const String& K) { return SameTextAZ(Item.*Member, K); });
}

} // namespace

int TAnalyticsConfigurationDataList::Locate(const String& Name) const
{
    return LocateByText(*this, Name, &TAnalyticsConfigurationData::Name);
}

int TAnalyticsConfigurationStatusList::Locate(const String& Name) const
{
    return LocateByText(*this, Name, &TAnalyticsConfigurationStatus::Name);
}

// Unlike the two lists above, this one is keyed by the camera field rather than by a name.
int TAnalyticsConfigurationCameraList::Locate(const String& Camera) const
{
    return LocateByText(*this, Camera, &TAnalyticsConfigurationCamera::Camera);
}

// ---- Shared event codec ------------------------------------------------------------------------------------

bool SaveAnalyticsEventParams(TCommParams& Params, const String& DataName, TAnalyticsEvent* Event)
{
    // Returns before any parameter is created, so a save without an event leaves Params unchanged,
    // EventType included.
    if (!Event) return false;
    return GuardedCodec([&] {
        // EventType is written before the bytes because the load must know the kind of event to
        // create before it can decode them.
        Params.CreateIntegerParam("EventType", Event->EventType());
        Params.CreateBytesParam(DataName, Event->Serialize());
        return true;
    });
}

bool LoadAnalyticsEventParams(TCommParams& Params, const String& DataName, std::unique_ptr<TAnalyticsEvent>& Event)
{
    return GuardedCodec([&] {
        const int32_t eventType = Params.ReadIntegerParam("EventType");
        // From here on the previous event is gone: an unknown type leaves Event null and the
        // answer false, and a known type keeps its new event even if the decoding below fails.
        Event = CreateAnalyticsEvent(eventType);
        if (!Event) return false;
        // The answer is the event's own decoding result, so a false here can still leave a partly
        // decoded event in Event.
        return Event->Deserialize(Params.ReadBytesParam(DataName, true));
    });
}

// ---- Commands ----------------------------------------------------------------------------------------------

// A command whose payload is one list parameter named after its member.
#define FC_LIST_PARAM_CODEC(Command, Member, Form)                                                                    \
    bool Command::SaveParams(TCommParams& Params) { return SaveListParam(Params, #Member, Member, Form); }            \
    bool Command::LoadParams(TCommParams& Params) { return LoadListParam(Params, #Member, Member, Form); }

// A command whose payload is one record in its own form, under "Data".
#define FC_DATA_PARAM_CODEC(Command)                                                                                  \
    bool Command::SaveParams(TCommParams& Params) { return SaveNestedRecord(Params, "Data", Data); }                  \
    bool Command::LoadParams(TCommParams& Params) { return LoadNestedRecord(Params, "Data", Data); }

// Each use defines both SaveParams and LoadParams. The member's name, stringized, becomes the
// parameter key, so renaming the member changes the key on the wire. Configuration, status and
// camera lists travel compressed; network names and the three real-time monitor lists travel
// plain.
FC_LIST_PARAM_CODEC(TCommCommandAnalyticsConfigurationDataList, List, TListForm::Compressed)
FC_LIST_PARAM_CODEC(TCommCommandAnalyticsConfigurationStatus, StatusList, TListForm::Compressed)
FC_LIST_PARAM_CODEC(TCommCommandAnalyticsConfigurationCameraList, Cameras, TListForm::Compressed)
FC_LIST_PARAM_CODEC(TCommCommandAnalyticsNetworkNames, Networks, TListForm::Plain)
FC_LIST_PARAM_CODEC(TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList, ObjectsList, TListForm::Plain)
FC_LIST_PARAM_CODEC(TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList, CounterList, TListForm::Plain)
FC_LIST_PARAM_CODEC(TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList, ZoneList, TListForm::Plain)
FC_DATA_PARAM_CODEC(TCommCommandSetAnalyticsConfiguration)
FC_DATA_PARAM_CODEC(TCommCommandAnalyticsConfigurationCameraConnectionData)

#undef FC_LIST_PARAM_CODEC
#undef FC_DATA_PARAM_CODEC

bool TCommCommandAnalyticsConfiguration::SaveParams(TCommParams& Params)
{
    // The record is written before the registration result, and because of && a failed record save
    // skips the result entirely.
    return SaveNestedRecord(Params, "Data", Data) && SaveRegistrationResult(Params);
}

bool TCommCommandAnalyticsConfiguration::LoadParams(TCommParams& Params)
{
    // The order is the reverse of the save: when LoadRegistrationResult answers false, && stops
    // before Data is decoded, and Data keeps whatever it held.
    return LoadRegistrationResult(Params) && LoadNestedRecord(Params, "Data", Data);
}

bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent::SaveParams(TCommParams& Params)
{
    // Event.get() is null while the command holds no event, which makes the save answer false.
    return SaveAnalyticsEventParams(Params, "Event", Event.get());
}

bool TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent::LoadParams(TCommParams& Params)
{
    // Event is passed by reference so the codec can replace it with a new event of the kind it
    // reads.
    return LoadAnalyticsEventParams(Params, "Event", Event);
}

// ---- Unit lifecycle ----------------------------------------------------------------------------------------

void RegisterAnalyticsConfigurationCommands()
{
    // Registers the 33 command classes the header declares, each once. A command class added to
    // the header needs its own line here as well.
    RegisterCommCommand<TCommCommandGetAnalyticsConfigurationList>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationList>();
    RegisterCommCommand<TCommCommandGetAnalyticsConfigurationDataList>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationDataList>();
    RegisterCommCommand<TCommCommandGetAnalyticsConfiguration>();
    RegisterCommCommand<TCommCommandAnalyticsConfiguration>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfiguration>();
    RegisterCommCommand<TCommCommandDelAnalyticsConfigurations>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationOK>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationActive>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationOperationScheduling>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationsOptions>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationsEvents>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationObjectsRights>();
    RegisterCommCommand<TCommCommandGetAnalyticsConfigurationStatus>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationStatus>();
    RegisterCommCommand<TCommCommandGetAnalyticsConfigurationCameraList>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationCameraList>();
    RegisterCommCommand<TCommCommandGetAnalyticsConfigurationCameraConnectionData>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationCameraConnectionData>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationRealTimeMonitor>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationSetCounter>();
    RegisterCommCommand<TCommCommandGetAnalyticsNetworkNames>();
    RegisterCommCommand<TCommCommandAnalyticsNetworkNames>();
    RegisterCommCommand<TCommCommandGetAnalyticsConfigurationOptions>();
    RegisterCommCommand<TCommCommandSetAnalyticsConfigurationOptions>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationOptions>();
    RegisterCommCommand<TCommCommandAnalyticsConfigurationOptionsOK>();
}

void InitAnalyticsLibraryUnit()
{
    // Passes the function itself rather than calling it, so the commands are registered when the
    // queued registrations run, not during unit initialisation.
    AddCommandRegistration(RegisterAnalyticsConfigurationCommands);
}

} // namespace fc
