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
    std::lock_guard change(FChangeLock);
    ClearLocked();
    TRegistryStore& store = TRegistryStore::Default();
    std::vector<String> names;
    // A store that cannot be read holds locations nobody can tell; served as none, they would be lost to phones.
    const auto failed = [](const String& reason) {
        return ELocationConfigError(reason + "; the service does not start without its locations", reason, true);
    };
    if (store.TrySubKeyNames(THive::LocalMachine, LocationsRegistryKey, names) == TStoreRead::Failed)
        throw failed(StoreReadFailure(store));
    for (const String& name : names) {
        TKEVA keva;
        if (!keva.FromString(name)) {
            Log("Location key " + name + " not loaded: its name is not a location identifier; it stays in the store");
            continue;
        }
        TFieldCasterControlLocationData data;
        const TLocationReading found = ReadLocationConfig(keva, data);
        if (found.Found == TStoredLocation::Failed) throw failed(found.Reason);
        if (found.Found == TStoredLocation::Missing) continue; // deleted meanwhile
        if (found.Found == TStoredLocation::Skipped) {
            Log("Location " + name + " not loaded: " + found.Reason + "; it stays in the store, to be set again or deleted");
            continue;
        }
        for (const TUnreadValue& value : found.Unread) Log("Location " + name + ": " + UnreadValueLine(value));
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
    FIndex->ForEachCandidate(position, [&](const TFieldCasterControlServerLocation* location) {
        const TLocationState& state = location->State();
        if (state.Data.IsCoordinateInArea(position) && state.OperatesAt(time)) result.push_back(state.Data);
    });
    return result;
}

std::vector<TFieldCasterControlLocationData>
TFieldCasterControlServerLocationManager::GetOperatingLocations(const TLatLngValues& position) const
{
    return GetOperatingLocations(position, Now());
}

// ---- Changes ------------------------------------------------------------------------------------------

bool TFieldCasterControlServerLocationManager::AddOrUpdateLocation(const TFieldCasterControlLocationData& data)
{
    std::lock_guard change(FChangeLock);
    return AddOrUpdateLocked(data);
}

bool TFieldCasterControlServerLocationManager::DeleteLocation(const TKEVA& keva)
{
    std::lock_guard change(FChangeLock);
    return DeleteLocked(keva);
}

bool TFieldCasterControlServerLocationManager::SetLocationActive(const TKEVA& keva, bool active)
{
    std::lock_guard change(FChangeLock);
    return SetActiveLocked(keva, active);
}

// Only holders of the change lock add, replace or free location objects, so a pointer found under it stays
// valid until it is released; the directory lock is taken only around the dictionary and the state swap.
bool TFieldCasterControlServerLocationManager::AddOrUpdateLocked(const TFieldCasterControlLocationData& data)
{
    if (data.KEVA.IsEmpty() || !data.Validate()) return false;
    TFieldCasterControlLocationData stored;
    const TLocationReading found = ReadLocationConfig(data.KEVA, stored);
    return StoreLocked(data, found, stored);
}

bool TFieldCasterControlServerLocationManager::StoreLocked(const TFieldCasterControlLocationData& data,
                                                           const TLocationReading& found,
                                                           const TFieldCasterControlLocationData& stored)
{
    if (found.Found == TStoredLocation::Failed) {
        Log("Location " + data.KEVA.ToString() + " not stored: " + found.Reason);
        return false;
    }
    // Values the service could not read stay as stored unless the record sets them.
    const TRegistryForm form = LocationForm(data);
    std::vector<TUnreadValue> kept;
    if (found.Found == TStoredLocation::Loadable) kept = UnreadKept(found.Unread, LocationForm(stored), form);
    if (!WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, form, kept)) return false;
    Serve(Find(data.KEVA), TLocationState(data));
    return true;
}

void TFieldCasterControlServerLocationManager::Serve(TFieldCasterControlServerLocation* existing, TLocationState state)
{
    const TGeofenceCover cover = TGeofenceCover::Of(state.Data.Geofence);
    if (existing) {
        std::lock_guard lock(FCriticalSection);
        existing->SwapState(state);
        FIndex->Insert(existing, cover);
        return;
    }
    const TKEVA keva = state.Data.KEVA;
    auto location = std::make_unique<TFieldCasterControlServerLocation>(std::move(state));
    std::lock_guard lock(FCriticalSection);
    FLocations->Add(keva, location.get());
    FIndex->Insert(location.get(), cover);
    location.release();
}

void TFieldCasterControlServerLocationManager::Log(const String& line) const
{
    if (!OnLog) return;
    try {
        OnLog(line);
    } catch (...) {
    }
}

bool TFieldCasterControlServerLocationManager::DeleteLocked(const TKEVA& keva)
{
    TFieldCasterControlServerLocation* location = Find(keva);
    if (!location) return LocationConfigExists(keva) && DeleteLocationConfig(keva);
    if (!location->DeleteObject()) return false;
    std::unique_ptr<TFieldCasterControlServerLocation> removed;
    {
        std::lock_guard lock(FCriticalSection);
        removed.reset(FLocations->Extract(keva));
        FIndex->Remove(removed.get());
    }
    return true;
}

bool TFieldCasterControlServerLocationManager::SetActiveLocked(const TKEVA& keva, bool active)
{
    TFieldCasterControlServerLocation* location = Find(keva);
    if (!location) return false;
    // From what the store holds now, so that a value set there since it was read is kept.
    TFieldCasterControlLocationData stored;
    const TLocationReading found = ReadLocationConfig(keva, stored);
    TFieldCasterControlLocationData data = stored;
    if (found.Found != TStoredLocation::Loadable) {
        std::lock_guard lock(FCriticalSection);
        data = location->Data();
    }
    data.Active = active;
    return StoreLocked(data, found, stored);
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
    return FLocations->GetValue(keva);
}

void TFieldCasterControlServerLocationManager::GetLocations(const TLatLngValues& position, TLocationList& list) const
{
    std::lock_guard lock(FCriticalSection);
    FIndex->ForEachCandidate(position, [&](TFieldCasterControlServerLocation* location) {
        if (location->Data().IsCoordinateInArea(position)) list.Add(location);
    });
}

// ---- Administration commands --------------------------------------------------------------------------

bool TFieldCasterControlServerLocationManager::ProcessCommCommand(const TLocationCommandReply& reply,
                                                                  TCommCommand& command)
{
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
    // What the store holds now, so that a change made from this answer keeps what was set there since it was
    // read (or set by another service on the same store); what is served when it holds nothing to serve.
    const TLocationReading found = ReadLocationConfig(command.KEVA, answer.Data);
    if (found.Found == TStoredLocation::Loadable || GetLocation(command.KEVA, answer.Data)) {
        answer.RegistrationError = reNone;
    } else {
        answer.Data.SetDefaults();
        answer.Data.KEVA = command.KEVA;
        answer.RegistrationError = found.Found == TStoredLocation::Failed ? reErrorReadingObjectData : reObjectNotFound;
    }
    reply(answer);
}

void TFieldCasterControlServerLocationManager::HandleSetLocation(const TLocationCommandReply& reply,
                                                                 const TCommCommandFCCSSetLocation& command)
{
    TCommCommandFCCSLocationResponse answer;
    {
        std::lock_guard change(FChangeLock);
        const bool exists = !command.Config.KEVA.IsEmpty() && Find(command.Config.KEVA) != nullptr;
        bool stored = false;
        // A record that did not decode whole would overwrite stored values with whatever it lacked.
        if (command.ConfigLoaded) {
            try {
                stored = AddOrUpdateLocked(command.Config);
            } catch (...) {
                stored = false;
            }
        }
        if (!stored) answer.RegistrationError = exists ? reErrorModifyingObject : reErrorAddingObject;
    }
    reply(answer);
}

void TFieldCasterControlServerLocationManager::HandleDelLocation(const TLocationCommandReply& reply,
                                                                 const TCommCommandFCCSDelLocation& command)
{
    TCommCommandFCCSLocationResponse answer;
    TStringArray items;
    SplitSeparatedText(command.KEVAs, items, ',');
    {
        std::lock_guard change(FChangeLock);
        for (const String& item : items) {
            TKEVA keva;
            if (!keva.FromString(item) || !DeleteLocked(keva)) answer.RegistrationError = reErrorDeletingObject;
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
            if (!keva.FromString(item) || !SetActiveLocked(keva, command.Active)) {
                answer.RegistrationError = reErrorReadingObjectData;
                break;
            }
        }
    }
    reply(answer);
}

} // namespace fc
