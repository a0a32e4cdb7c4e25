/*
 * Keeps the control server's directory of locations in memory, loads it from the registry at
 * start-up, applies the administration client's changes to the registry, and answers the location
 * route's position queries. A change first reads and writes the store under the change lock alone.
 * It then hands its result to Serve, which swaps it in under the directory lock together with the
 * geofence index. Reads copy records under the directory lock, so callers never keep pointers,
 * apart from Locate and GetLocations. The administration handlers turn commands into these changes
 * and send exactly one reply after both locks are released.
 */
#include "UFieldCasterControlServerLocationManager.h"

#include "UFuncoes.h"
#include "UFuncoesSubstrings.h"
#include "UTConfig.h"

namespace fc {

TFieldCasterControlServerLocationManager::TFieldCasterControlServerLocationManager()
    : FLocations(std::make_unique<TLocationDic>()),
      FIndex(std::make_unique<TGeofenceIndex<TFieldCasterControlServerLocation>>())
{
}

TFieldCasterControlServerLocationManager::~TFieldCasterControlServerLocationManager()
{
    ClearLocations();
}

// ---- Loading and clearing -----------------------------------------------------------------------------

void TFieldCasterControlServerLocationManager::LoadLocations()
{
    // The change lock is held for the whole load, so no add, delete or switch can interleave with
    // a half-built directory.
    std::lock_guard change(FChangeLock);
    // A reload starts from an empty directory; locations served before are dropped, not merged.
    ClearLocked();
    TRegistryStore& store = TRegistryStore::Default();
    std::vector<String> names;
    // A store that cannot be read holds locations nobody can tell; served as none, they would be lost to phones.
    const auto failed = [](const String& reason) {
        // StoreFailed is set so the caller can tell an unreadable store from a faulty location.
        return ELocationConfigError(reason + "; the service does not start without its locations", reason, true);
    };
    if (store.TrySubKeyNames(THive::LocalMachine, LocationsRegistryKey, names) == TStoreRead::Failed)
        throw failed(StoreReadFailure(store));
    for (const String& name : names) {
        TKEVA keva;
        // A sub-key name that does not parse as an identifier is skipped and never deleted here.
        if (!keva.FromString(name)) {
            Log("Location key " + name + " not loaded: its name is not a location identifier; it stays in the store");
            continue;
        }
        TFieldCasterControlLocationData data;
        const TLocationReading found = ReadLocationConfig(keva, data);
        // A failed read ends the load by throwing; locations already served by this loop stay in
        // the directory.
        if (found.Found == TStoredLocation::Failed) throw failed(found.Reason);
        if (found.Found == TStoredLocation::Missing) continue; // deleted meanwhile
        if (found.Found == TStoredLocation::Skipped) {
            Log("Location " + name + " not loaded: " + found.Reason + "; it stays in the store, to be set again or deleted");
            continue;
        }
        for (const TUnreadValue& value : found.Unread) Log("Location " + name + ": " + UnreadValueLine(value));
        // The directory was emptied above, so a new object is always built here.
        Serve(nullptr, TLocationState(data));
    }
}

void TFieldCasterControlServerLocationManager::ClearLocations()
{
    std::lock_guard change(FChangeLock);
    ClearLocked();
}

void TFieldCasterControlServerLocationManager::ClearLocked()
{
    // Both empty containers are allocated before the directory lock is taken, so the lock covers
    // only the two pointer swaps.
    auto emptied = std::make_unique<TLocationDic>();
    auto emptiedIndex = std::make_unique<TGeofenceIndex<TFieldCasterControlServerLocation>>();
    {
        std::lock_guard lock(FCriticalSection);
        FLocations.swap(emptied);
        FIndex.swap(emptiedIndex);
    }
    // The old objects are freed here, outside the directory lock.
}

// ---- The route's query --------------------------------------------------------------------------------

std::vector<TFieldCasterControlLocationData>
TFieldCasterControlServerLocationManager::GetOperatingLocations(const TLatLngValues& position, TDateTime time) const
{
    std::vector<TFieldCasterControlLocationData> result;
    std::lock_guard lock(FCriticalSection);
    // The index yields only candidates near the position; the exact geofence test and the schedule
    // check below decide, and copies are taken while the lock is still held.
    FIndex->ForEachCandidate(position, [&](const TFieldCasterControlServerLocation* location) {
        const TLocationState& state = location->State();
        if (state.Data.IsCoordinateInArea(position) && state.OperatesAt(time)) result.push_back(state.Data);
    });
    return result;
}

std::vector<TFieldCasterControlLocationData>
TFieldCasterControlServerLocationManager::GetOperatingLocations(const TLatLngValues& position) const
{
    // Uses the current time; the two-argument overload lets a caller choose the time.
    return GetOperatingLocations(position, Now());
}

// ---- Changes ------------------------------------------------------------------------------------------

bool TFieldCasterControlServerLocationManager::AddOrUpdateLocation(const TFieldCasterControlLocationData& data)
{
    std::lock_guard change(FChangeLock);
    // An empty reason means success; the reason itself is dropped here and only the bool is
    // returned.
    return AddOrUpdateLocked(data).empty();
}

bool TFieldCasterControlServerLocationManager::DeleteLocation(const TKEVA& keva)
{
    std::lock_guard change(FChangeLock);
    return DeleteLocked(keva).empty();
}

bool TFieldCasterControlServerLocationManager::SetLocationActive(const TKEVA& keva, bool active)
{
    std::lock_guard change(FChangeLock);
    return SetActiveLocked(keva, active).empty();
}

// Only holders of the change lock add, replace or free location objects, so a pointer found under it stays
// valid until it is released; the directory lock is taken only around the dictionary and the state swap.
String TFieldCasterControlServerLocationManager::AddOrUpdateLocked(const TFieldCasterControlLocationData& data)
{
    // What the next start would leave out is not acknowledged now; the client is told why.
    if (const String fault = LocationFault(data); !fault.empty()) return "not stored: " + fault;
    TRegistryStore& store = TRegistryStore::Default();
    String unreadable;
    // Written over whatever the store holds for it, in the transaction that found the store readable.
    const bool stored = store.Change([&] {
        TFieldCasterControlLocationData current;
        const TLocationReading found = ReadLocationConfig(data.KEVA, current);
        if (found.Found == TStoredLocation::Failed) {
            unreadable = found.Reason;
            return false;
        }
        return WriteRegistryForm(store, THive::LocalMachine, LocationForm(data));
    });
    // When unreadable is empty, the read succeeded and the store itself refused the write, so its
    // last error explains why.
    if (!stored) return Refused(data.KEVA, "not stored: " + (unreadable.empty() ? store.LastError() : unreadable));
    // Find gives the served object or null. For example, a new identifier yields null, so Serve
    // builds a new object, while a known one has its state swapped.
    Serve(Find(data.KEVA), TLocationState(data));
    return {};
}

String TFieldCasterControlServerLocationManager::Refused(const TKEVA& keva, const String& why) const
{
    Log("Location " + keva.ToString() + " " + why);
    return why;
}

void TFieldCasterControlServerLocationManager::Serve(TFieldCasterControlServerLocation* existing, TLocationState state)
{
    // The geofence cover is computed before the directory lock, keeping geometry work out of it.
    const TGeofenceCover cover = TGeofenceCover::Of(state.Data.Geofence);
    if (existing) {
        std::lock_guard lock(FCriticalSection);
        // The previous state ends up in the parameter and is destroyed after the lock is released.
        existing->SwapState(state);
        FIndex->Insert(existing, cover);
        return;
    }
    const TKEVA keva = state.Data.KEVA;
    // The object is built outside the lock, and the unique_ptr owns it until the dictionary has
    // taken it.
    auto location = std::make_unique<TFieldCasterControlServerLocation>(std::move(state));
    std::lock_guard lock(FCriticalSection);
    FLocations->Add(keva, location.get());
    FIndex->Insert(location.get(), cover);
    // Ownership passes to the dictionary only after it and the index both hold the pointer.
    location.release();
}

void TFieldCasterControlServerLocationManager::Log(const String& line) const
{
    // Without a handler nothing is logged. A throwing handler is silenced so that logging cannot
    // abort a load or a change halfway.
    if (!OnLog) return;
    try {
        OnLog(line);
    } catch (...) {
    }
}

String TFieldCasterControlServerLocationManager::DeleteLocked(const TKEVA& keva)
{
    TFieldCasterControlServerLocation* location = Find(keva);
    if (!location) {
        // A location that is not served may still be stored, for example one left out at start-up;
        // it is deleted from the store. Only when neither holds it is it unknown.
        if (!LocationConfigExists(keva)) return "no location " + keva.ToString();
        if (!DeleteLocationConfig(keva)) return Refused(keva, "not deleted: " + TRegistryStore::Default().LastError());
        return {};
    }
    // The store is deleted first; the object leaves the dictionary and index only once that
    // succeeded, so a refused delete keeps serving it.
    if (!location->DeleteObject()) return Refused(keva, "not deleted: " + TRegistryStore::Default().LastError());
    std::unique_ptr<TFieldCasterControlServerLocation> removed;
    {
        std::lock_guard lock(FCriticalSection);
        // The extracted object is freed when removed goes out of scope, which is after the
        // directory lock is released.
        removed.reset(FLocations->Extract(keva));
        FIndex->Remove(removed.get());
    }
    return {};
}

// Only a location the directory serves is switched. The switch alone is written, in the transaction that read the
// record, so every other stored value stays as the store holds it, hand edits included; a record whose key is gone
// is written back whole, as a set would. A stored record that can be served is then served as stored; one that
// cannot keeps what is served, switched.
String TFieldCasterControlServerLocationManager::SetActiveLocked(const TKEVA& keva, bool active)
{
    TFieldCasterControlLocationData served;
    // A copy of the served record, switched, is what a Missing key gets written back.
    if (!GetLocation(keva, served)) return "no location " + keva.ToString();
    served.Active = active;
    TRegistryStore& store = TRegistryStore::Default();
    TFieldCasterControlLocationData record;
    TLocationReading found;
    const bool stored = store.Change([&] {
        // The record holds the stored values over defaults for Loadable and Skipped alike. Both
        // cases reach the switch-only write below.
        found = ReadLocationConfig(keva, record);
        if (found.Found == TStoredLocation::Failed) return false;
        if (found.Found == TStoredLocation::Missing) return WriteRegistryForm(store, THive::LocalMachine, LocationForm(served));
        record.Active = active;
        // For example, if a stored description was edited by hand and the key is Loadable, only
        // "Started" is written, and the served record below becomes the edited one with the new
        // switch.
        return WriteRegistryForm(store, THive::LocalMachine, OnlyValues(LocationForm(record), {"Started"}));
    });
    const String onOff = active ? "on" : "off";
    // A failed read reports the read's reason; otherwise the store refused the write and its last
    // error is given.
    if (!stored)
        return Refused(keva, "not switched " + onOff + ": " +
                                 (found.Found == TStoredLocation::Failed ? found.Reason : store.LastError()));
    // A Loadable record is served exactly as read; Skipped and Missing keep the served record,
    // switched, and are logged.
    if (found.Found == TStoredLocation::Loadable) {
        Serve(Find(keva), TLocationState(record));
        return {};
    }
    Serve(Find(keva), TLocationState(served));
    if (found.Found == TStoredLocation::Missing)
        Log("Location " + keva.ToString() + " switched " + onOff + ": its key was gone, and the record served is stored again");
    else
        Log("Location " + keva.ToString() + " switched " + onOff + "; what is served was read before its stored record "
            "became one that is not served: " + found.Reason);
    return {};
}

// ---- Reads --------------------------------------------------------------------------------------------

TFieldCasterControlServerLocation* TFieldCasterControlServerLocationManager::Find(const TKEVA& keva) const
{
    std::lock_guard lock(FCriticalSection);
    return FLocations->GetValue(keva);
}

bool TFieldCasterControlServerLocationManager::GetLocation(const TKEVA& keva,
                                                           TFieldCasterControlLocationData& data) const
{
    std::lock_guard lock(FCriticalSection);
    const TFieldCasterControlServerLocation* location = FLocations->GetValue(keva);
    if (!location) return false;
    data = location->Data();
    return true;
}

std::vector<TFieldCasterControlLocationData> TFieldCasterControlServerLocationManager::GetAllLocations() const
{
    std::vector<TFieldCasterControlLocationData> result;
    std::lock_guard lock(FCriticalSection);
    // Count is only a size hint for reserve; the copies are made under the same lock, so it
    // matches.
    result.reserve(static_cast<size_t>(FLocations->Count()));
    for (const auto& [keva, location] : *FLocations) result.push_back(location->Data());
    return result;
}

int TFieldCasterControlServerLocationManager::Count() const
{
    std::lock_guard lock(FCriticalSection);
    return FLocations->Count();
}

TFieldCasterControlServerLocation* TFieldCasterControlServerLocationManager::Locate(const TKEVA& keva) const
{
    // Takes no lock: the caller must already hold the directory lock, and the pointer is valid
    // only while it does.
    return FLocations->GetValue(keva);
}

void TFieldCasterControlServerLocationManager::GetLocations(const TLatLngValues& position, TLocationList& list) const
{
    std::lock_guard lock(FCriticalSection);
    FIndex->ForEachCandidate(position, [&](TFieldCasterControlServerLocation* location) {
        // The list holds pointers, not copies; they are usable only while the caller keeps the
        // directory lock.
        if (location->Data().IsCoordinateInArea(position)) list.Add(location);
    });
}

// ---- Administration commands --------------------------------------------------------------------------

bool TFieldCasterControlServerLocationManager::ProcessCommCommand(const TLocationCommandReply& reply,
                                                                  TCommCommand& command)
{
    // Dispatch is by the command's dynamic type and the first match wins; an unmatched command
    // gets no reply and false.
    if (dynamic_cast<TCommCommandFCCSGetLocationList*>(&command)) {
        HandleGetLocationList(reply);
    } else if (auto* get = dynamic_cast<TCommCommandFCCSGetLocation*>(&command)) {
        HandleGetLocation(reply, *get);
    } else if (auto* set = dynamic_cast<TCommCommandFCCSSetLocation*>(&command)) {
        HandleSetLocation(reply, *set);
    } else if (auto* del = dynamic_cast<TCommCommandFCCSDelLocation*>(&command)) {
        HandleDelLocation(reply, *del);
    } else if (auto* active = dynamic_cast<TCommCommandFCCSSetLocationActive*>(&command)) {
        HandleSetLocationActive(reply, *active);
    } else {
        return false;
    }
    return true;
}

void TFieldCasterControlServerLocationManager::HandleGetLocationList(const TLocationCommandReply& reply)
{
    TCommCommandFCCSLocationList answer;
    // The columns are built from copies, after the directory lock is released.
    for (const auto& data : GetAllLocations()) answer.List.Add(data.DescriptionRecord());
    reply(answer);
}

void TFieldCasterControlServerLocationManager::HandleGetLocation(const TLocationCommandReply& reply,
                                                                 const TCommCommandFCCSGetLocation& command)
{
    TCommCommandFCCSLocation answer;
    TFieldCasterControlLocationData served;
    // The served copy is taken before the store is read, and neither lock is held during the read,
    // so a concurrent change may land between them.
    const bool isServed = GetLocation(command.KEVA, served);
    // What the store holds now, so that a change made from this answer keeps what was set there since it was
    // read (or set by another service on the same store).
    const TLocationReading found = ReadLocationConfig(command.KEVA, answer.Data);
    answer.RegistrationError = reNone;
    // Cases: served and Loadable returns the stored record; served and Skipped returns the stored
    // values with the reason; served and Failed or Missing returns the served copy, with a reason
    // only for Missing.
    if (isServed) {
        if (found.Found == TStoredLocation::Skipped)
            answer.Reason = "served as read before; its stored record is not served: " + found.Reason;
        else if (found.Found != TStoredLocation::Loadable)
            answer.Data = served;
        if (found.Found == TStoredLocation::Missing) answer.Reason = "served, but no longer in the store";
    } else if (found.Found == TStoredLocation::Failed) {
        // Not served and unreadable: defaults under the asked identifier, with the read error
        // code.
        answer.Data.SetDefaults();
        answer.Data.KEVA = command.KEVA;
        answer.RegistrationError = reErrorReadingObjectData;
        answer.Reason = found.Reason;
    } else {
        // Not found; a record the store holds comes along, with why it is not served, so that a set of a few
        // values keeps the others.
        answer.RegistrationError = reObjectNotFound;
        if (found.Found == TStoredLocation::Missing) {
            answer.Data.SetDefaults();
            answer.Data.KEVA = command.KEVA;
        } else {
            // A Loadable record that is not served must have been written after the load; a
            // Skipped one carries why it was left out.
            answer.Reason = "stored, but not served: " +
                            (found.Found == TStoredLocation::Skipped ? found.Reason : String("written since the start"));
        }
    }
    reply(answer);
}

void TFieldCasterControlServerLocationManager::HandleSetLocation(const TLocationCommandReply& reply,
                                                                 const TCommCommandFCCSSetLocation& command)
{
    TCommCommandFCCSLocationResponse answer;
    {
        // The change lock covers both the existence check and the change, so the add or modify
        // error code matches the state the change saw.
        std::lock_guard change(FChangeLock);
        const bool exists = Find(command.Config.KEVA) != nullptr;
        // A record that did not decode whole would overwrite stored values with whatever it lacked.
        String refusal = "the location did not decode whole";
        // When the configuration did not decode whole, the default refusal stands and nothing is
        // written.
        if (command.ConfigLoaded) {
            try {
                refusal = AddOrUpdateLocked(command.Config);
            } catch (const std::exception& e) {
                // An exception from the change becomes the refusal text, so a reply is still sent.
                refusal = e.what();
            }
        }
        if (!refusal.empty()) {
            // An identifier served before the change is reported as a failed modify, otherwise as
            // a failed add.
            answer.RegistrationError = exists ? reErrorModifyingObject : reErrorAddingObject;
            answer.Reason = refusal;
        }
    }
    reply(answer);
}

void TFieldCasterControlServerLocationManager::HandleDelLocation(const TLocationCommandReply& reply,
                                                                 const TCommCommandFCCSDelLocation& command)
{
    TCommCommandFCCSLocationResponse answer;
    TStringArray items;
    // The identifiers arrive as one comma-separated text.
    SplitSeparatedText(command.KEVAs, items, ',');
    {
        std::lock_guard change(FChangeLock);
        for (const String& item : items) {
            TKEVA keva;
            // An item that does not parse as an identifier is refused without touching the store.
            const String refusal = keva.FromString(item) ? DeleteLocked(keva) : "\"" + item + "\" is no identifier";
            if (refusal.empty()) continue;
            answer.RegistrationError = reErrorDeletingObject;
            // Deletion goes on past failures and the reasons are joined with "; ". For example,
            // "A,B" with B refused deletes A and answers B's reason.
            answer.Reason += (answer.Reason.empty() ? "" : "; ") + refusal;
        }
    }
    reply(answer);
}

void TFieldCasterControlServerLocationManager::HandleSetLocationActive(
    const TLocationCommandReply& reply, const TCommCommandFCCSSetLocationActive& command)
{
    TCommCommandFCCSLocationResponse answer;
    TStringArray items;
    SplitSeparatedText(command.KEVAs, items, ',');
    {
        std::lock_guard change(FChangeLock);
        for (const String& item : items) {
            TKEVA keva;
            const String refusal =
                keva.FromString(item) ? SetActiveLocked(keva, command.Active) : "\"" + item + "\" is no identifier";
            if (refusal.empty()) continue;
            // Switching stops at the first refusal, and only that reason is answered. For example,
            // in "A,B,C" with B refused, A stays switched and C is not tried.
            answer.RegistrationError = reErrorReadingObjectData;
            answer.Reason = refusal;
            break;
        }
    }
    reply(answer);
}

} // namespace fc
