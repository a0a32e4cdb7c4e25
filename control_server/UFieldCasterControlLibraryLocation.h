// The control server's location record (a named circle on the map, its video settings, its streaming server
// and its weekly operation schedule) with its wire form, the geofence distance, and the location command
// family of the administration protocol (TCommCommandFCCS...Location...).
#pragma once

#include "UCommCommandLibrary.h"
#include "UCoordinatesLibrary.h"
#include "UKEVALibrary.h"
#include "URegistrationLibrary.h"

#include <array>

namespace fc {

// ---- Geofence distance --------------------------------------------------------------------------------

// The earth's radius of the distance test; the geofence index sizes its cells by the same one.
constexpr double EarthRadiusM = 6372800.0;

// Great-circle distance by the chord between the two points, worked in extended precision from the points'
// 32-bit values: kilometres and metres.
double HaversineDist(const TLatLngValues& from, const TLatLngValues& to);
double DistanceTo(const TLatLngValues& from, const TLatLngValues& to);

// ---- Nested records -----------------------------------------------------------------------------------

// The resolution texts that the defaults pick from; a stored or received resolution is any text.
constexpr std::array<const char*, 11> ResolutionText = {"320x240",  "352x280", "640x480",  "720x480",
                                                        "720x720",  "880x720", "960x720",  "1056x704",
                                                        "1280x720", "1280x960", "1920x1080"};

struct TDeviceConfiguration {
    String Resolution = ResolutionText[8];
    int32_t Quality = 4; // the phone is told ten times this

    void SetDefaults() { *this = TDeviceConfiguration{}; }
    // String "Resolution", Integer "Quality".
    TBytes Serialize() const;
    // "Resolution" leniently, "Quality" required: false without it (Resolution already taken).
    bool Deserialize(const TBytes& data);
    bool operator==(const TDeviceConfiguration&) const = default;
};

struct TGeofenceLocalization {
    TLatLngValue Latitude;
    TLatLngValue Longitude;
    int32_t Radius = 0; // metres

    void SetDefaults() { *this = TGeofenceLocalization{}; }
    // Single "Latitude", Single "Longitude", Integer "Radius".
    TBytes Serialize() const;
    // All three leniently with 0 as default.
    bool Deserialize(const TBytes& data);
    bool operator==(const TGeofenceLocalization& o) const
    {
        return Latitude.Value == o.Latitude.Value && Longitude.Value == o.Longitude.Value && Radius == o.Radius;
    }
};

// The streaming server that serves a location; travels by its field table.
struct TFieldCasterControlLocalizationServerStreamData {
    String Address = "127.0.0.1";
    int32_t TCPPort = 8655;  // device stream port
    int32_t HTTPPort = 8654;
    FC_RECORD(TFieldCasterControlLocalizationServerStreamData, Address, TCPPort, HTTPPort)

    void SetDefaults() { *this = TFieldCasterControlLocalizationServerStreamData{}; }
    TBytes Serialize() const;
    // Both ports required.
    bool Deserialize(const TBytes& data);
    bool operator==(const TFieldCasterControlLocalizationServerStreamData&) const = default;
};

// ---- The location record ------------------------------------------------------------------------------

struct TFieldCasterControlLocationData {
    TKEVA KEVA;
    String Name;        // must not be blank
    String Description; // the name phones are given
    bool Active = false;
    TDeviceConfiguration Device;
    TGeofenceLocalization Geofence;
    TFieldCasterControlLocalizationServerStreamData StreamServer;
    TBytes OperationSchedule; // the schedule blob, stored as received

    // Defaults of every field but OperationSchedule, which stays as it is.
    void SetDefaults();
    // Name not blank after trimming.
    bool Validate() const;

    // String "KEVA", String "Name", String "Description", Boolean "Active", Bytes "Device", "Geofence",
    // "StreamServer" and "OperationSchedule".
    TBytes Serialize() const;
    // Lenient (a missing value reads empty, False or no bytes); false, with nothing else read, when "KEVA" is
    // not an identifier text; true only when the identifier and all three nested blocks decoded. Never raises.
    bool Deserialize(const TBytes& data);

    // The extra columns of the administration client's object list (serialized extended-column list).
    TBytes ExtendedColumns() const;
    TSerializableObjectDescriptionListRecord DescriptionRecord() const;

    // The position's distance from the centre is not above Radius metres.
    bool IsCoordinateInArea(const TLatLngValues& position) const;
    // Decodes the schedule on every call: the directory keeps a decoded copy instead.
    bool CheckLocationScheduleActivation() const;

    bool operator==(const TFieldCasterControlLocationData&) const = default;
};

// ---- What phones may be sent by: the checks the administration client makes of what it sends and the directory
// of what it loads and takes. Each answers why a value is not one, or empty. The geofence and the HTTP port are
// taken as given: a fence that holds no position (a negative radius, a centre off the globe) sends no phone
// anywhere, and phones are never given the HTTP port.
String LocationPortFault(int32_t port);   // "not a port from 1 to 65535"
String ServerAddressFault(const String& address); // "a blank address"
// An identifier the administration client can name: not the all-zero one.
String LocationIdentifierFault(const TKEVA& keva);
// The first fault of a record's identifier, name and streaming server, naming the value ("its ServerTCPPort 0 is
// not a port from 1 to 65535"); empty when phones can be sent by it.
String LocationFault(const TFieldCasterControlLocationData& data);

// The value of a schedule slot in which a location operates, and the default of every slot.
constexpr const char* LocationOperatingValue = "ATV";

// ---- Commands -----------------------------------------------------------------------------------------

class TCommCommandFCCSGetLocationList : public TCommCommand {
    FC_CLASS(TCommCommandFCCSGetLocationList, TCommCommand)
};

// Bytes "List": the object description list, not compressed.
class TCommCommandFCCSLocationList : public TCommCommandObjectDescriptionList {
    FC_CLASS(TCommCommandFCCSLocationList, TCommCommandObjectDescriptionList)
};

class TCommCommandFCCSGetLocation : public TCommCommand {
    FC_CLASS(TCommCommandFCCSGetLocation, TCommCommand, KEVA)
public:
    TKEVA KEVA;
    TCommCommandFCCSGetLocation() = default;
    explicit TCommCommandFCCSGetLocation(const TKEVA& aKEVA) : KEVA(aKEVA) {}
};

// Bytes "Data" (the location blob), then Integer "RegistrationError"; the load needs the latter. Reason, when not
// empty, follows as the String "Reason": why the record is not served as it stands, or why it cannot be read.
class TCommCommandFCCSLocation : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandFCCSLocation, TCommCommandRegistrationResult)
public:
    TFieldCasterControlLocationData Data;
    String Reason;
    TCommCommandFCCSLocation() = default;
    explicit TCommCommandFCCSLocation(const TFieldCasterControlLocationData& aData) : Data(aData) {}
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// Bytes "Data" (the location blob).
class TCommCommandFCCSSetLocation : public TCommCommand {
    FC_CLASS(TCommCommandFCCSSetLocation, TCommCommand)
public:
    TFieldCasterControlLocationData Config;
    // False when the frame's "Data" did not decode whole; such a set is refused.
    bool ConfigLoaded = true;
    TCommCommandFCCSSetLocation() = default;
    explicit TCommCommandFCCSSetLocation(const TFieldCasterControlLocationData& aConfig) : Config(aConfig) {}
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// String "KEVAs": identifier texts separated by ",".
class TCommCommandFCCSDelLocation : public TCommCommand {
    FC_CLASS(TCommCommandFCCSDelLocation, TCommCommand, KEVAs)
public:
    String KEVAs;
    TCommCommandFCCSDelLocation() = default;
    explicit TCommCommandFCCSDelLocation(const String& aLocationKEVAs) : KEVAs(aLocationKEVAs) {}
};

// "RegistrationError" as the enumerator's name; a refusal's Reason, when there is one, follows as "Reason".
class TCommCommandFCCSLocationResponse : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandFCCSLocationResponse, TCommCommandRegistrationResult)
public:
    String Reason;
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// String "Active" ("True" or "False"), then String "KEVAs".
class TCommCommandFCCSSetLocationActive : public TCommCommand {
    FC_CLASS(TCommCommandFCCSSetLocationActive, TCommCommand, Active, KEVAs)
public:
    bool Active = false;
    String KEVAs;
    TCommCommandFCCSSetLocationActive() = default;
    TCommCommandFCCSSetLocationActive(bool aActive, const String& aKEVAs) : Active(aActive), KEVAs(aKEVAs) {}
};

// ---- Registration -------------------------------------------------------------------------------------

// Registers the eight location command classes.
void RegisterLocationCommands();
// Unit start-up: queues RegisterLocationCommands with the command registrations.
void InitUFieldCasterControlLibraryLocation();

} // namespace fc
