/*
 * Stores one location per registry sub-key named by its KEVA and keeps the live record with its
 * parsed schedule. ReadLocationConfig sorts a sub-key into missing, failed, skipped with a reason,
 * or loadable. LocationForm and WriteLocationConfig write the same twelve values through the same
 * visitor. TFieldCasterControlServerLocation reads its sub-key at construction and takes a
 * loadable, valid record. Otherwise it keeps the record it was given, when that one is valid, and
 * has it saved. Update replaces the state through SwapState only after a successful write.
 */
#include "UFieldCasterControlServerLocation.h"

#include "UFuncoes.h"
#include "UTConfig.h"

#include <cstring>
#include <optional>

namespace fc {

// ---- Registry storage ---------------------------------------------------------------------------------

namespace {

String LocationKey(const TKEVA& keva)
{
    return String(LocationsRegistryKey) + "\\" + keva.ToString();
}

// A value phones need, as the read found it.
struct TNeeded {
    const char* Name;
    TValueFound Found;
};

// A stored streaming server is taken only where it could send phones somewhere: the administration client's own
// checks.
struct TPortFaultCheck {
    String operator()(int32_t v) const { return LocationPortFault(v); }
};
struct TAddressCheck {
    String operator()(const String& v) const { return ServerAddressFault(v); }
};

// The twelve values in write order; the values without which phones would be sent somewhere wrong are Needed.
template <class D, class V>
std::vector<TNeeded> VisitLocation(D& d, V& form)
{
    std::vector<TNeeded> needed;
    // Only the values passed through need have their found state reported; the other values are
    // read or written without a report.
    const auto need = [&](const char* name, TValueFound found) { needed.push_back({name, found}); };
    need("Name", form.Value("", "Name", d.Name));
    form.Value("", "Description", d.Description);
    form.Value("", "Started", d.Active);
    form.Value("", "Resolution", d.Device.Resolution);
    form.Value("", "Quality", d.Device.Quality);
    need("Latitude", form.Value("", "Latitude", d.Geofence.Latitude.Value));
    need("Longitude", form.Value("", "Longitude", d.Geofence.Longitude.Value));
    need("Radius", form.Value("", "Radius", d.Geofence.Radius));
    need("ServerAddress", form.Value("", "ServerAddress", d.StreamServer.Address, TAddressCheck{}));
    need("ServerTCPPort", form.Value("", "ServerTCPPort", d.StreamServer.TCPPort, TPortFaultCheck{}));
    form.Value("", "ServerHTTPPort", d.StreamServer.HTTPPort);
    form.Value("", "Schedule", d.OperationSchedule);
    return needed;
}

// "its Radius and ServerTCPPort values are missing", or empty.
String Missing(const std::vector<TNeeded>& needed)
{
    String names;
    // Example: with Radius and ServerTCPPort missing, count reaches 2 and names becomes "Radius,
    // ServerTCPPort", which gives "its Radius, ServerTCPPort values are missing".
    int count = 0;
    for (const TNeeded& n : needed) {
        if (n.Found != TValueFound::Missing) continue;
        names += (count ? ", " : "") + String(n.Name);
        ++count;
    }
    if (!count) return {};
    return "its " + names + (count == 1 ? " value is" : " values are") + " missing";
}

// "its ServerTCPPort value (dword 0) is not taken: not a port from 1 to 65535; ...", or empty.
String Unreadable(const std::vector<TNeeded>& needed, const std::vector<TUnreadValue>& unread)
{
    String why;
    for (const TNeeded& n : needed) {
        if (n.Found != TValueFound::Unread) continue;
        // A needed value marked Unread is explained by each unread entry of the same name, and the
        // entries are joined by "; ".
        for (const TUnreadValue& u : unread)
            if (SameTextAZ(u.Name, n.Name))
                why += (why.empty() ? "" : "; ") + ("its " + u.Name + " value (" + u.Shown + ") is not taken: " + u.Reason);
    }
    return why;
}

} // namespace

TLocationReading ReadLocationConfig(const TKEVA& id, TFieldCasterControlLocationData& data)
{
    // The copy is taken first because id may refer to data.KEVA, which SetDefaults would overwrite
    // before it is used.
    const TKEVA keva = id; // may be data's own
    data.SetDefaults();
    data.KEVA = keva;
    data.OperationSchedule.clear();
    TLocationReading result;
    TStoreReading reading;
    TRegistryFormReader form(TRegistryStore::Default(), THive::LocalMachine, LocationKey(keva), reading);
    // A missing sub-key and a store failure are told apart. Both return before any value is read,
    // with the store's failure text as Reason.
    if (const TStoreRead key = form.Key(""); key != TStoreRead::Found) {
        result.Found = key == TStoreRead::Missing ? TStoredLocation::Missing : TStoredLocation::Failed;
        result.Reason = reading.Failure;
        return result;
    }
    const std::vector<TNeeded> needed = VisitLocation(data, form);
    // Missing values and unread values may combine in the reason. A blank name and a key fault are
    // reported only when nothing was found before them, so at most one of those two appears.
    String why = Missing(needed);
    const String unread = Unreadable(needed, reading.Unread);
    if (!unread.empty()) why += (why.empty() ? "" : "; ") + unread;
    if (why.empty() && !data.Validate()) why = "its stored name is blank";
    if (why.empty()) why = LocationIdentifierFault(keva).empty() ? String() : "its key is " + LocationIdentifierFault(keva);
    if (!why.empty()) {
        result.Found = TStoredLocation::Skipped;
        result.Reason = why;
        return result;
    }
    result.Found = TStoredLocation::Loadable;
    // Unread values that did not block loading go back to the caller with the loadable result.
    result.Unread = std::move(reading.Unread);
    return result;
}

TRegistryForm LocationForm(const TFieldCasterControlLocationData& data)
{
    TRegistryFormWriter form(LocationKey(data.KEVA));
    VisitLocation(data, form);
    return std::move(form.Form);
}

bool WriteLocationConfig(const TFieldCasterControlLocationData& data)
{
    return WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, LocationForm(data));
}

bool DeleteLocationConfig(const TKEVA& keva)
{
    TConfig config;
    config.BeginBatch();
    // Commit runs only after Open and DeleteSection succeed, and the first step that fails makes
    // the result false.
    return config.Open(LocationsRegistryKey, true) && config.DeleteSection(keva.ToString()) && config.Commit();
}

bool LocationConfigExists(const TKEVA& keva)
{
    return TRegistryStore::Default().KeyExists(THive::LocalMachine, LocationKey(keva));
}

// ---- TLocationState -----------------------------------------------------------------------------------

TLocationState::TLocationState(const TFieldCasterControlLocationData& data) : Data(data)
{
    // The schedule is parsed once here, so each OperatesAt only evaluates it.
    Schedule.Load(Data.OperationSchedule, LocationOperatingValue);
}

bool TLocationState::OperatesAt(TDateTime time) const
{
    // An inactive location never operates, whatever its schedule holds.
    return Data.Active && Schedule.CheckValueAt(LocationOperatingValue, time);
}

// ---- TFieldCasterControlServerLocation ----------------------------------------------------------------

TFieldCasterControlServerLocation::TFieldCasterControlServerLocation(const TFieldCasterControlLocationData& data)
    : FState(data)
{
    LoadConfig();
}

bool TFieldCasterControlServerLocation::ValidateData(const TFieldCasterControlLocationData& data) const
{
    // A location whose KEVA is empty accepts no data, whatever the record holds.
    return !KEVA().IsEmpty() && data.Validate();
}

bool TFieldCasterControlServerLocation::Update(const TFieldCasterControlLocationData& data)
{
    // Validation and the write both come before the swap, so a refused or failed update leaves the
    // running state unchanged.
    if (!ValidateData(data) || !WriteLocationConfig(data)) return false;
    // The new state, including its parsed schedule, is fully built before SwapState takes it.
    TLocationState state(data);
    SwapState(state);
    return true;
}

void TFieldCasterControlServerLocation::LoadConfig()
{
    TFieldCasterControlLocationData stored;
    const TLocationReading found = ReadLocationConfig(KEVA(), stored);
    // A store failure ends construction. A missing or skipped sub-key falls through to the checks
    // below.
    if (found.Found == TStoredLocation::Failed)
        throw ELocationConfigError("Error loading location configurations", found.Reason, true);
    // A loadable sub-key must still pass ValidateData, and one that passes replaces the state
    // built from the constructor's record.
    if (found.Found == TStoredLocation::Loadable && ValidateData(stored)) {
        TLocationState state(stored);
        SwapState(state);
        return;
    }
    // A sub-key phones cannot be served from gives way to a valid record set for it; the start-up's record,
    // which holds only the identifier, leaves it in the store for the operator to mend or delete.
    if (!FState.Data.Validate()) {
        // Example: no sub-key and an invalid given record throws "Invalid location
        // configurations". A skipped sub-key with an invalid given record throws with the skip
        // reason instead.
        if (found.Found == TStoredLocation::Missing)
            throw ELocationConfigError("Invalid location configurations", "the location is not valid");
        throw ELocationConfigError("Error loading location configurations", found.Reason);
    }
    // This is reached with a valid given record when the stored one was missing, skipped or
    // invalid. That record stays as the state, and a refused SaveConfig ends construction.
    if (!SaveConfig()) throw ELocationConfigError("Error saving location configurations", "the store refused it");
}

} // namespace fc
