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
    TStringArray names;
    {
        TConfig config;
        if (config.Open(LocationsRegistryKey, true)) config.ReadSectionNames(names);
    }
    for (const String& name : names) {
        TFieldCasterControlLocationData data;
        if (!data.KEVA.FromString(name)) continue;
        try {
            AddOrUpdateLocked(data);
        } catch (const ELocationConfigError& e) {
            if (OnLog)
                OnLog("Location " + name + " not loaded: " + e.Reason +
                      "; it stays in the store, to be set again or deleted");
        }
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
    if (data.KEVA.IsEmpty()) return false;
    if (TFieldCasterControlServerLocation* existing = Find(data.KEVA)) {
        if (!existing->ValidateData(data)) return false;
        TLocationState state(data);
        const TGeofenceCover cover = TGeofenceCover::Of(data.Geofence);
        if (!WriteLocationConfig(data)) return false;
        std::lock_guard lock(FCriticalSection);
        existing->SwapState(state);
        FIndex->Insert(existing, cover);
        return true;
    }
    auto location = std::make_unique<TFieldCasterControlServerLocation>(data);
    // The object may hold stored values in place of the record's.
    const TGeofenceCover cover = TGeofenceCover::Of(location->Data().Geofence);
    std::lock_guard lock(FCriticalSection);
    FLocations->Add(data.KEVA, location.get());
    FIndex->Insert(location.get(), cover);
    location.release();
    return true;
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
    TFieldCasterControlLocationData data;
    {
        std::lock_guard lock(FCriticalSection);
        data = location->Data();
    }
    data.Active = active;
    return AddOrUpdateLocked(data);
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
    if (GetLocation(command.KEVA, answer.Data)) {
        answer.RegistrationError = reNone;
    } else {
        answer.Data.SetDefaults();
        answer.Data.KEVA = command.KEVA;
        answer.RegistrationError = reObjectNotFound;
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
