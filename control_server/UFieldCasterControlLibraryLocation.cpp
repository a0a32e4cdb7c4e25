/*
 * Implements the location record's wire codecs, the geofence distance and the location commands'
 * load and save. A record's blob is a TCommParams container whose "Device", "Geofence" and
 * "StreamServer" values are themselves the nested records' own blobs, so decoding unpacks each
 * level and reports failure as false rather than by exception. The location commands carry that
 * whole blob under "Data" beside their registration result. IsCoordinateInArea tests a phone's
 * position against the fence through DistanceTo. LocationFault gathers the per-field checks into
 * the first reason a record cannot serve phones.
 */
#include "UFieldCasterControlLibraryLocation.h"

#include "USchedulingLibrary.h"
#include "UTraducao.h"

#include <cmath>

namespace fc {
namespace {

// Pi over 180, held in long double so the conversions below lose nothing before the trigonometry.
constexpr long double DegToRad = 0.017453292519943295769L;
// Twice the radius in kilometres (12745.6): asin(chord / 2) times this is the arc length,
// 2R·asin(c/2).
constexpr long double EarthDiameterKm = 2 * static_cast<long double>(EarthRadiusM) / 1000;

// Every byte at or below a space counts as blank, control characters included, and an empty text
// is blank. The unsigned cast keeps bytes above 0x7F, such as UTF-8 sequences, from reading as
// negative, so they count as content.
bool IsBlank(const String& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

// ---- Extended columns: string, integer and float values ---------------------------------------------------

void AddColumn(TRegistrationExtendedColumns& columns, TRegistrationExtendedColumnType type,
               const TRegistrationExtendedColumnValue& value, bool autoShow, bool canBeHidden, int32_t width)
{
    // Every column helper ends here, so the flags and width are set the same way for string,
    // integer and float values.
    TRegistrationExtendedColumn column;
    column.ColumnType = type;
    column.Value = value;
    column.AutoShow = autoShow;
    column.CanBeHidden = canBeHidden;
    column.Width = width;
    columns.Add(column);
}

void Add(TRegistrationExtendedColumns& columns, TRegistrationExtendedColumnType type, const String& text,
         bool autoShow, bool canBeHidden, int32_t width)
{
    TRegistrationExtendedColumnValue value;
    value.ValueType = evString;
    value.Str = text;
    AddColumn(columns, type, value, autoShow, canBeHidden, width);
}

// The display text travels beside the number, so the caller picks the formatting while the list
// still has the numeric value.
void AddInteger(TRegistrationExtendedColumns& columns, TRegistrationExtendedColumnType type, const String& text,
                int64_t numeric, bool autoShow, bool canBeHidden, int32_t width)
{
    TRegistrationExtendedColumnValue value;
    value.ValueType = evInteger;
    value.Str = text;
    value.Int64 = numeric;
    AddColumn(columns, type, value, autoShow, canBeHidden, width);
}

void AddFloat(TRegistrationExtendedColumns& columns, TRegistrationExtendedColumnType type, const String& text,
              double numeric, bool autoShow, bool canBeHidden, int32_t width)
{
    TRegistrationExtendedColumnValue value;
    value.ValueType = evFloat;
    value.Str = text;
    value.Float = numeric;
    AddColumn(columns, type, value, autoShow, canBeHidden, width);
}

} // namespace

// ---- Geofence distance --------------------------------------------------------------------------------

double HaversineDist(const TLatLngValues& from, const TLatLngValues& to)
{
    // The coordinates are 32-bit floats; they are widened before scaling so the radian values
    // carry no float rounding.
    const double phiFrom = static_cast<double>(static_cast<long double>(from.Lat.Value) * DegToRad);
    const double phiTo = static_cast<double>(static_cast<long double>(to.Lat.Value) * DegToRad);
    // Only cos and the square of sin enter the result, so the order of subtraction does not change
    // the distance.
    const double deltaLambda = static_cast<double>(
        (static_cast<long double>(from.Lng.Value) - static_cast<long double>(to.Lng.Value)) * DegToRad);
    // The chord between the two points on the unit sphere; sin and cos of the longitude difference make it
    // indifferent to which side of the antimeridian either point lies.
    const double dx = static_cast<double>(std::cos(static_cast<long double>(deltaLambda)) *
                                              std::cos(static_cast<long double>(phiFrom)) -
                                          std::cos(static_cast<long double>(phiTo)));
    const double dy = static_cast<double>(std::sin(static_cast<long double>(deltaLambda)) *
                                          std::cos(static_cast<long double>(phiFrom)));
    const double dz = static_cast<double>(std::sin(static_cast<long double>(phiFrom)) -
                                          std::sin(static_cast<long double>(phiTo)));
    // Example: (0,0) to (90,0) gives dx = -1, dy = 0, dz = -1, a chord of √2; asin(0.7071) is π/4,
    // and times 12745.6 that is about 10010.5 km, a quarter of the circle.
    const long double chord = std::sqrt(static_cast<long double>(dx) * dx + static_cast<long double>(dy) * dy +
                                        static_cast<long double>(dz) * dz);
    // Rounding can leave the chord a hair above 2 for antipodal points.
    const long double half = std::fmin(chord / 2, 1.0L);
    // Kilometres; DistanceTo turns them into the metres that Radius uses.
    return static_cast<double>(std::asin(half) * EarthDiameterKm);
}

double DistanceTo(const TLatLngValues& from, const TLatLngValues& to)
{
    return HaversineDist(from, to) * 1000;
}

// ---- TDeviceConfiguration -----------------------------------------------------------------------------

TBytes TDeviceConfiguration::Serialize() const
{
    TCommParams params;
    params.CreateStringParam("Resolution", Resolution);
    params.CreateIntegerParam("Quality", Quality);
    return params.Serialize();
}

bool TDeviceConfiguration::Deserialize(const TBytes& data)
{
    // Any exception from the container, from bytes that do not parse or a missing "Quality",
    // becomes false. A field assigned before the throw keeps its new value.
    try {
        TCommParams params;
        params.Deserialize(data);
        Resolution = params.ReadStringParam("Resolution", true);
        Quality = params.ReadIntegerParam("Quality");
        return true;
    } catch (...) {
        return false;
    }
}

// ---- TGeofenceLocalization ----------------------------------------------------------------------------

TBytes TGeofenceLocalization::Serialize() const
{
    TCommParams params;
    params.CreateSingleParam("Latitude", Latitude.Value);
    params.CreateSingleParam("Longitude", Longitude.Value);
    params.CreateIntegerParam("Radius", Radius);
    return params.Serialize();
}

// The defaults of 0 mean a block with no values still decodes, as a zero-radius fence at 0,0.
bool TGeofenceLocalization::Deserialize(const TBytes& data)
{
    try {
        TCommParams params;
        params.Deserialize(data);
        Latitude = params.ReadSingleParam("Latitude", true, 0);
        Longitude = params.ReadSingleParam("Longitude", true, 0);
        Radius = params.ReadIntegerParam("Radius", true, 0);
        return true;
    } catch (...) {
        // A container that names a value twice cannot be read.
        return false;
    }
}

// ---- TFieldCasterControlLocalizationServerStreamData --------------------------------------------------

TBytes TFieldCasterControlLocalizationServerStreamData::Serialize() const
{
    // The field table lists Address, TCPPort and HTTPPort, so adding a member means adding it to
    // FC_RECORD too.
    return TRecordSerialization<TFieldCasterControlLocalizationServerStreamData>::Serialize(*this);
}

bool TFieldCasterControlLocalizationServerStreamData::Deserialize(const TBytes& data)
{
    return TRecordSerialization<TFieldCasterControlLocalizationServerStreamData>::Deserialize(*this, data);
}

// ---- TFieldCasterControlLocationData ------------------------------------------------------------------

void TFieldCasterControlLocationData::SetDefaults()
{
    KEVA.Clear();
    Name.clear();
    Description.clear();
    Active = false;
    Device.SetDefaults();
    Geofence.SetDefaults();
    StreamServer.SetDefaults();
}

bool TFieldCasterControlLocationData::Validate() const
{
    // Only the name is checked here; LocationFault is the stricter test of whether phones can be
    // sent to the record.
    return !IsBlank(Name);
}

// ---- What phones may be sent by

String LocationPortFault(int32_t port)
{
    // Example: 0 and 65536 give the fault text, 8655 gives an empty text.
    return port >= 1 && port <= 65535 ? String() : "not a port from 1 to 65535";
}

String ServerAddressFault(const String& address)
{
    return IsBlank(address) ? "a blank address" : String();
}

String LocationIdentifierFault(const TKEVA& keva)
{
    return keva.IsEmpty() ? "the all-zero identifier, which the administration client cannot name" : String();
}

String LocationFault(const TFieldCasterControlLocationData& d)
{
    // An empty fault stays empty; otherwise the value is named. Example: a blank address gives
    // 'its ServerAddress "" is a blank address'.
    const auto named = [](const char* name, const String& value, const String& fault) {
        return fault.empty() ? fault : String("its ") + name + " " + value + " is " + fault;
    };
    // All four texts are built before the loop, and the first non-empty one wins in the order
    // identifier, name, address, port.
    for (const String& fault :
         {named("identifier", d.KEVA.ToString(), LocationIdentifierFault(d.KEVA)),
          IsBlank(d.Name) ? String("its name is blank") : String(),
          named("ServerAddress", "\"" + d.StreamServer.Address + "\"", ServerAddressFault(d.StreamServer.Address)),
          named("ServerTCPPort", std::to_string(d.StreamServer.TCPPort), LocationPortFault(d.StreamServer.TCPPort))})
        if (!fault.empty()) return fault;
    return {};
}

TBytes TFieldCasterControlLocationData::Serialize() const
{
    TCommParams params;
    params.CreateStringParam("KEVA", KEVA.ToString());
    params.CreateStringParam("Name", Name);
    params.CreateStringParam("Description", Description);
    params.CreateBooleanParam("Active", Active);
    params.CreateBytesParam("Device", Device.Serialize());
    params.CreateBytesParam("Geofence", Geofence.Serialize());
    params.CreateBytesParam("StreamServer", StreamServer.Serialize());
    params.CreateBytesParam("OperationSchedule", OperationSchedule);
    return params.Serialize();
}

bool TFieldCasterControlLocationData::Deserialize(const TBytes& data)
{
    try {
        TCommParams params;
        params.Deserialize(data);
        // The identifier is checked first; a bad one returns before any other field is touched, so
        // the record keeps its earlier values.
        if (!KEVA.FromString(params.ReadStringParam("KEVA", true))) return false;
        Name = params.ReadStringParam("Name", true);
        Description = params.ReadStringParam("Description", true);
        Active = params.ReadBooleanParam("Active", true);
        OperationSchedule = params.ReadBytesParam("OperationSchedule", true);
        // The three nested decodes all run even when one fails, so each block takes what it can,
        // and the result is their conjunction.
        const bool device = Device.Deserialize(params.ReadBytesParam("Device", true));
        const bool geofence = Geofence.Deserialize(params.ReadBytesParam("Geofence", true));
        const bool streamServer = StreamServer.Deserialize(params.ReadBytesParam("StreamServer", true));
        return device && geofence && streamServer;
    } catch (...) {
        return false;
    }
}

TBytes TFieldCasterControlLocationData::ExtendedColumns() const
{
    TRegistrationExtendedColumns columns;
    // Only name and description are shown at first and cannot be hidden; the other columns start
    // hidden and may be hidden again.
    Add(columns, rcName, Name, true, false, 150);
    Add(columns, rcDescription, Description, true, false, 300);
    Add(columns, rcKEVA, KEVA.ToString(), false, true, 200);
    // The state is shown as translated text, so the column follows the client's language, not the
    // boolean.
    Add(columns, rcActivated, GetTranslatedText(Active ? "IDS_11002" : "IDS_11003"), false, true, 150);
    AddFloat(columns, rcLatitude, Geofence.Latitude.ToString(), Geofence.Latitude.Value, false, true, 150);
    AddFloat(columns, rcLongitude, Geofence.Longitude.ToString(), Geofence.Longitude.Value, false, true, 150);
    AddInteger(columns, rcRadius, std::to_string(Geofence.Radius), Geofence.Radius, false, true, 150);
    Add(columns, rcAddress, StreamServer.Address, false, true, 150);
    AddInteger(columns, rcPort, std::to_string(StreamServer.TCPPort), StreamServer.TCPPort, false, true, 150);
    AddInteger(columns, rcHTTPPort, std::to_string(StreamServer.HTTPPort), StreamServer.HTTPPort, false, true, 150);
    return columns.Serialize();
}

TSerializableObjectDescriptionListRecord TFieldCasterControlLocationData::DescriptionRecord() const
{
    TSerializableObjectDescriptionListRecord record;
    record.KEVA = KEVA;
    record.Name = Name;
    record.Description = Description;
    record.ExtendedColumns = ExtendedColumns();
    return record;
}

bool TFieldCasterControlLocationData::IsCoordinateInArea(const TLatLngValues& position) const
{
    // The arc is never shorter than the latitude difference alone: a position clearly outside on that
    // account alone skips the trigonometry (the metre of slack covers rounding, so no answer changes).
    const double latitudeArc = std::fabs(static_cast<double>(position.Lat.Value) - Geofence.Latitude.Value) *
                               static_cast<double>(DegToRad) * EarthRadiusM;
    // Example: radius 500 and a latitude 0.01° away give 0.01 × 0.0174533 × 6372800 ≈ 1112 m,
    // above 501, so the test ends before the trigonometry.
    if (latitudeArc > static_cast<double>(Geofence.Radius) + 1) return false;
    const TLatLngValues centre{Geofence.Latitude, Geofence.Longitude};
    // A position exactly Radius metres away counts as inside.
    return DistanceTo(position, centre) <= Geofence.Radius;
}

bool TFieldCasterControlLocationData::CheckLocationScheduleActivation() const
{
    TSchedule schedule;
    // Loaded fresh each call with the operating value as the default slot, then tested at the
    // current moment.
    schedule.Load(OperationSchedule, LocationOperatingValue);
    return schedule.CheckCurrentValue(LocationOperatingValue);
}

// ---- Commands with their own codecs -------------------------------------------------------------------

bool TCommCommandFCCSLocation::SaveParams(TCommParams& params)
{
    // The result is the registration result's save alone; the blob and the reason are written
    // whatever it returns.
    params.CreateBytesParam("Data", Data.Serialize());
    const bool saved = SaveRegistrationResult(params);
    SaveRefusalReason(params, Reason);
    return saved;
}

bool TCommCommandFCCSLocation::LoadParams(TCommParams& params)
{
    // The registration result must load before anything else. An exception while reading "Data"
    // becomes false, just as a blob that does not decode does.
    if (!LoadRegistrationResult(params)) return false;
    Reason = LoadRefusalReason(params);
    try {
        return Data.Deserialize(params.ReadBytesParam("Data", true));
    } catch (...) {
        return false;
    }
}

bool TCommCommandFCCSLocationResponse::SaveParams(TCommParams& params)
{
    // Reason follows the inherited values and does not affect the returned result.
    const bool saved = TCommCommandRegistrationResult::SaveParams(params);
    SaveRefusalReason(params, Reason);
    return saved;
}

bool TCommCommandFCCSLocationResponse::LoadParams(TCommParams& params)
{
    // Reason is read before the inherited load, so it is set even when that load fails.
    Reason = LoadRefusalReason(params);
    return TCommCommandRegistrationResult::LoadParams(params);
}

bool TCommCommandFCCSSetLocation::SaveParams(TCommParams& params)
{
    params.CreateBytesParam("Data", Config.Serialize());
    return true;
}

bool TCommCommandFCCSSetLocation::LoadParams(TCommParams& params)
{
    // Reset first, so a true left from an earlier load cannot outlive a failed one.
    ConfigLoaded = false;
    try {
        ConfigLoaded = Config.Deserialize(params.ReadBytesParam("Data", true));
    } catch (...) {
        ConfigLoaded = false;
    }
    return ConfigLoaded;
}

// ---- Registration -------------------------------------------------------------------------------------

void RegisterLocationCommands()
{
    // One registration per command class; a class left out here cannot be built from a received
    // frame.
    RegisterCommCommand<TCommCommandFCCSGetLocationList>();
    RegisterCommCommand<TCommCommandFCCSLocationList>();
    RegisterCommCommand<TCommCommandFCCSGetLocation>();
    RegisterCommCommand<TCommCommandFCCSLocation>();
    RegisterCommCommand<TCommCommandFCCSSetLocation>();
    RegisterCommCommand<TCommCommandFCCSDelLocation>();
    RegisterCommCommand<TCommCommandFCCSLocationResponse>();
    RegisterCommCommand<TCommCommandFCCSSetLocationActive>();
}

void InitUFieldCasterControlLibraryLocation()
{
    AddCommandRegistration(&RegisterLocationCommands);
}

} // namespace fc
