// Global events: named events that are not bound to a camera, with their actions and the rights of users and
// user groups over them, and the ten commands both services register. Nothing here triggers an event.
#pragma once

#include "UCommCommandLibrary.h"
#include "UCoordinatesLibrary.h"
#include "UEventsLibrary.h"
#include "URegistrationLibrary.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

namespace fc {

// Short keys "GAC", "GNA", "GDE", "GLA", "GLO", "GEA" (the actions' bytes form), "GUR", "GUG".
struct TGlobalEventData {
    bool Active = false;
    String Name;
    String Description;
    TLatLngValue Latitude;
    TLatLngValue Longitude;
    TEventActions EventActions;
    String UserRights; // opaque texts, as the installation's clients write them
    String UserGroupRights;

    // Empty bytes when the save fails.
    TBytes Serialize() const;
    // Reads over the current values (no defaults first). False at "GLA" or "GLO" missing or mistyped, keeping
    // what was read before; false too when the actions do not decode, and for non-empty bytes that are not a
    // container.
    bool Deserialize(const TBytes& Data);
};

// ---- Commands

class TCommCommandGetGlobalEventList : public TCommCommand {
public:
    bool AllRecords = false;
    FC_CLASS(TCommCommandGetGlobalEventList, TCommCommand, AllRecords)
};

class TCommCommandGlobalEventList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandGlobalEventList, TCommCommandObjectDescriptionList)
};

class TCommCommandGetGlobalEvent : public TCommCommand {
public:
    String Name;
    bool Admin = false;
    FC_CLASS(TCommCommandGetGlobalEvent, TCommCommand, Name, Admin)
};

// "Data" (plain), then "RegistrationError" as an Integer; the load reads the result first and leaves Data
// alone without it.
class TCommCommandGlobalEvent : public TCommCommandRegistrationResult {
public:
    TGlobalEventData Data;
    FC_CLASS(TCommCommandGlobalEvent, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandSetGlobalEvent : public TCommCommand {
public:
    TGlobalEventData Data;
    FC_CLASS(TCommCommandSetGlobalEvent, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandDelGlobalEvents : public TCommCommand {
public:
    String GlobalEvents; // as the installation's clients write it
    FC_CLASS(TCommCommandDelGlobalEvents, TCommCommand, GlobalEvents)
};

class TCommCommandGlobalEventOK : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandGlobalEventOK, TCommCommandRegistrationResult)
};

class TCommCommandSetGlobalEventActive : public TCommCommand {
public:
    bool Active = false;
    String Events;
    FC_CLASS(TCommCommandSetGlobalEventActive, TCommCommand, Active, Events)
};

class TCommCommandSetGlobalEventObjectsRights : public TCommCommand {
public:
    String GlobalEvents;
    TTipoAcaoUsers RegistrationAction = tdConceder;
    TSystemObjectType ObjectType = soUnknown;
    String Selected;
    FC_CLASS(TCommCommandSetGlobalEventObjectsRights, TCommCommand, GlobalEvents, RegistrationAction, ObjectType,
             Selected)
};

class TCommCommandTriggerGlobalEvent : public TCommCommand {
public:
    String Event;
    FC_CLASS(TCommCommandTriggerGlobalEvent, TCommCommand, Event)
};

// ---- Unit lifecycle

// Registers the ten command classes above, in order.
void RegisterGlobalEventsCommands();
// Queues the command registration.
void InitGlobalEventsLibraryUnit();

} // namespace fc
