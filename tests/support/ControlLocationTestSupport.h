// Location records for the control server's tests: the identifiers and the full sample record several files
// share, the square their phones stand in, and a record made from a few choices. Header-only.
#pragma once

#include "FileEnvironmentTestSupport.h"
#include "UFieldCasterControlLibraryLocation.h"
#include "URegistryStore.h"
#include "UTraducao.h"

#include <string>

namespace fc::test {

// The hive of the control server's settings and locations.
constexpr THive LM = THive::LocalMachine;

inline const String IdA = "0000000A-0000-0000-0000-000000000001";
inline const String IdB = "0000000B-0000-0000-0000-000000000002";

// The identifier of a test's n-th location: 00000000-0000-0000-0000-00000000000n.
inline String LocationId(int n)
{
    const std::string digits = std::to_string(n);
    return "00000000-0000-0000-0000-" + String(12 - digits.size(), '0') + digits;
}

// Where the tests' phones stand, and the request they send from there for a streaming session.
inline const TLatLngValues Square{-23.55f, -46.63f};
inline const String SquareSessionTarget = "/Interface/StartStreamingSession?Lat=-23.55&Lng=-46.63";

// A location called name around centre, served by the stream server "stream-NAME".
inline TFieldCasterControlLocationData Location(const String& id, const String& name, bool active = true,
                                                TLatLngValues centre = Square, int32_t radius = 5000)
{
    TFieldCasterControlLocationData d;
    d.KEVA = TKEVA::CreateNew(id);
    d.Name = name;
    d.Description = name + " for phones";
    d.Active = active;
    d.Geofence.Latitude = centre.Lat;
    d.Geofence.Longitude = centre.Lng;
    d.Geofence.Radius = radius;
    d.StreamServer.Address = "stream-" + name;
    return d;
}

// A record with every field away from its default, for the storage and the wire form.
inline const String SampleLocationId = "3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3";

inline TFieldCasterControlLocationData SampleLocation()
{
    TFieldCasterControlLocationData d;
    d.KEVA.FromString(SampleLocationId);
    d.Name = "Praça da Sé";
    d.Description = "Centro";
    d.Active = true;
    d.Device.Resolution = "1920x1080";
    d.Device.Quality = 7;
    d.Geofence.Latitude = -23.55f;
    d.Geofence.Longitude = -46.63f;
    d.Geofence.Radius = 5000;
    d.StreamServer.Address = "stream.example";
    d.StreamServer.TCPPort = 9655;
    d.StreamServer.HTTPPort = 9654;
    d.OperationSchedule = {1, 2, 3};
    return d;
}

// The translated texts are made on first use; frees them after the tests of the calling file
// (`FreeTranslationsAfter(__FILE__)`) as the library's stop procedure would, before the process's static
// objects go.
inline const ::testing::Environment* FreeTranslationsAfter(const char* file)
{
    return AddFileEnvironment(file, {}, [] { FreeD_Traducao(); });
}

} // namespace fc::test
