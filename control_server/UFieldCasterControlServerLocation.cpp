#include "UFieldCasterControlServerLocation.h"

#include "UTConfig.h"

namespace fc {

// ---- Registry storage ---------------------------------------------------------------------------------

bool ReadLocationConfig(const TKEVA& keva, TFieldCasterControlLocationData& data)
{
    TConfig config;
    if (!config.Open(LocationsRegistryKey, true)) return false;
    const String section = keva.ToString();
    if (!config.SectionExists(section) || !config.OpenSection(section, false)) return false;
    data.Name = config.ReadString("Name", data.Name);
    data.Description = config.ReadString("Description", data.Description);
    data.Active = config.ReadBoolean("Started", data.Active);
    data.Device.Resolution = config.ReadString("Resolution", data.Device.Resolution);
    data.Device.Quality = config.ReadInteger("Quality", data.Device.Quality);
    data.Geofence.Latitude = static_cast<float>(config.ReadFloat("Latitude", data.Geofence.Latitude));
    data.Geofence.Longitude = static_cast<float>(config.ReadFloat("Longitude", data.Geofence.Longitude));
    data.Geofence.Radius = config.ReadInteger("Radius", data.Geofence.Radius);
    data.StreamServer.Address = config.ReadString("ServerAddress", data.StreamServer.Address);
    data.StreamServer.TCPPort = config.ReadInteger("ServerTCPPort", data.StreamServer.TCPPort);
    data.StreamServer.HTTPPort = config.ReadInteger("ServerHTTPPort", data.StreamServer.HTTPPort);
    data.OperationSchedule = config.ReadBytes("Schedule", data.OperationSchedule);
    return true;
}

void WriteLocationConfig(const TFieldCasterControlLocationData& data)
{
    TConfig config;
    if (!config.Open(LocationsRegistryKey, true) || !config.OpenSection(data.KEVA.ToString(), true)) return;
    config.WriteString("Name", data.Name);
    config.WriteString("Description", data.Description);
    config.WriteBoolean("Started", data.Active);
    config.WriteString("Resolution", data.Device.Resolution);
    config.WriteInteger("Quality", data.Device.Quality);
    config.WriteFloat("Latitude", data.Geofence.Latitude.Value);
    config.WriteFloat("Longitude", data.Geofence.Longitude.Value);
    config.WriteInteger("Radius", data.Geofence.Radius);
    config.WriteString("ServerAddress", data.StreamServer.Address);
    config.WriteInteger("ServerTCPPort", data.StreamServer.TCPPort);
    config.WriteInteger("ServerHTTPPort", data.StreamServer.HTTPPort);
    config.WriteBytes("Schedule", data.OperationSchedule);
}

void DeleteLocationConfig(const TKEVA& keva)
{
    TConfig config;
    if (config.Open(LocationsRegistryKey, true)) config.DeleteSection(keva.ToString());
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
    if (!ValidateData(data)) return false;
    TLocationState state(data);
    SwapState(state);
    SaveConfig();
    return true;
}

void TFieldCasterControlServerLocation::LoadConfig()
{
    TFieldCasterControlLocationData stored = FState.Data;
    stored.SetDefaults();
    stored.KEVA = KEVA();
    if (ReadLocationConfig(stored.KEVA, stored)) {
        if (!ValidateData(stored)) throw ELocationConfigError("Error loading location configurations");
        TLocationState state(stored);
        SwapState(state);
        return;
    }
    if (!FState.Data.Validate()) throw ELocationConfigError("Invalid location configurations");
    SaveConfig();
}

} // namespace fc
