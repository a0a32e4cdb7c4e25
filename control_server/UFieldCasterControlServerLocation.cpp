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

std::optional<double> DoubleOf(const TRegValue& v)
{
    auto data = BinaryOf(v);
    if (!data || data->size() != sizeof(double)) return std::nullopt;
    double r;
    std::memcpy(&r, data->data(), sizeof r);
    return r;
}

// A sub-key's values, taken field by field; a value missing or of another type leaves its field as it was and
// the record not whole.
class TStoredValues {
public:
    explicit TStoredValues(std::vector<TRegValue> values) : Values(std::move(values)) {}
    bool Whole() const { return FWhole; }

    template <class Decode, class Assign>
    void Take(const char* name, Decode decode, Assign assign)
    {
        for (const TRegValue& v : Values) {
            if (!SameTextAZ(v.Name, name)) continue;
            if (auto decoded = decode(v)) {
                assign(*decoded);
                return;
            }
            break;
        }
        FWhole = false;
    }

private:
    std::vector<TRegValue> Values;
    bool FWhole = true;
};

} // namespace

TStoredLocation ReadLocationConfig(const TKEVA& keva, TFieldCasterControlLocationData& data)
{
    std::vector<TRegValue> values;
    if (!TRegistryStore::Default().ReadValues(THive::LocalMachine, LocationKey(keva), values))
        return TStoredLocation::Missing;
    TStoredValues stored(std::move(values));
    const auto integer = [](int32_t& field) { return [&field](uint32_t v) { field = static_cast<int32_t>(v); }; };
    const auto text = [](String& field) { return [&field](const String& v) { field = v; }; };
    stored.Take("Name", StringOf, text(data.Name));
    stored.Take("Description", StringOf, text(data.Description));
    stored.Take("Started", DWordOf, [&](uint32_t v) { data.Active = v != 0; });
    stored.Take("Resolution", StringOf, text(data.Device.Resolution));
    stored.Take("Quality", DWordOf, integer(data.Device.Quality));
    stored.Take("Latitude", DoubleOf, [&](double v) { data.Geofence.Latitude = static_cast<float>(v); });
    stored.Take("Longitude", DoubleOf, [&](double v) { data.Geofence.Longitude = static_cast<float>(v); });
    stored.Take("Radius", DWordOf, integer(data.Geofence.Radius));
    stored.Take("ServerAddress", StringOf, text(data.StreamServer.Address));
    stored.Take("ServerTCPPort", DWordOf, integer(data.StreamServer.TCPPort));
    stored.Take("ServerHTTPPort", DWordOf, integer(data.StreamServer.HTTPPort));
    stored.Take("Schedule", BinaryOf, [&](const TBytes& v) { data.OperationSchedule = v; });
    return stored.Whole() ? TStoredLocation::Whole : TStoredLocation::Partial;
}

bool WriteLocationConfig(const TFieldCasterControlLocationData& data)
{
    TConfig config;
    config.BeginBatch();
    return config.Open(LocationsRegistryKey, true) && config.OpenSection(data.KEVA.ToString(), true) &&
           config.WriteString("Name", data.Name) && config.WriteString("Description", data.Description) &&
           config.WriteBoolean("Started", data.Active) && config.WriteString("Resolution", data.Device.Resolution) &&
           config.WriteInteger("Quality", data.Device.Quality) &&
           config.WriteFloat("Latitude", data.Geofence.Latitude.Value) &&
           config.WriteFloat("Longitude", data.Geofence.Longitude.Value) &&
           config.WriteInteger("Radius", data.Geofence.Radius) &&
           config.WriteString("ServerAddress", data.StreamServer.Address) &&
           config.WriteInteger("ServerTCPPort", data.StreamServer.TCPPort) &&
           config.WriteInteger("ServerHTTPPort", data.StreamServer.HTTPPort) &&
           config.WriteBytes("Schedule", data.OperationSchedule) && config.Commit();
}

bool DeleteLocationConfig(const TKEVA& keva)
{
    TConfig config;
    config.BeginBatch();
    return config.Open(LocationsRegistryKey, true) && config.DeleteSection(keva.ToString()) && config.Commit();
}

bool LocationConfigExists(const TKEVA& keva)
{
    return TRegistryStore::Default().KeyExists(THive::LocalMachine, LocationKey(keva));
}

// ---- TLocationState -----------------------------------------------------------------------------------

TLocationState::TLocationState(const TFieldCasterControlLocationData& data) : Data(data)
{
    Schedule.Load(Data.OperationSchedule, LocationOperatingValue);
}

bool TLocationState::OperatesAt(TDateTime time) const
{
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
    return !KEVA().IsEmpty() && data.Validate();
}

bool TFieldCasterControlServerLocation::Update(const TFieldCasterControlLocationData& data)
{
    if (!ValidateData(data) || !WriteLocationConfig(data)) return false;
    TLocationState state(data);
    SwapState(state);
    return true;
}

void TFieldCasterControlServerLocation::LoadConfig()
{
    TFieldCasterControlLocationData stored = FState.Data;
    stored.SetDefaults();
    stored.KEVA = KEVA();
    const TStoredLocation found = ReadLocationConfig(stored.KEVA, stored);
    if (found == TStoredLocation::Whole && ValidateData(stored)) {
        TLocationState state(stored);
        SwapState(state);
        return;
    }
    // A sub-key cut short or without a name gives way to a valid record set for it; the start-up's record,
    // which holds only the identifier, leaves it in the store for the operator to mend or delete.
    if (!FState.Data.Validate()) {
        if (found == TStoredLocation::Missing)
            throw ELocationConfigError("Invalid location configurations", "the location is not valid");
        throw ELocationConfigError("Error loading location configurations",
                                   found == TStoredLocation::Partial ? "some of its stored values are missing"
                                                                     : "its stored name is blank");
    }
    if (!SaveConfig()) throw ELocationConfigError("Error saving location configurations", "the store refused it");
}

} // namespace fc
