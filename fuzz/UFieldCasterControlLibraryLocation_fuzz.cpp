// Feeds arbitrary bytes to the control server's location record reader, as SetLocation carries them: whatever
// loads must save to bytes that load again to the same record, and what the directory does with a record
// (its list columns, its geofence, its schedule) must take any loaded values.
#include "UFieldCasterControlLibraryLocation.h"

#include "FuzzChecks.h"

#include <cmath>
#include <cstring>

namespace {

// The geofence's floats compared by their bits, so a NaN read from the wire still equals itself.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameLocation(const fc::TFieldCasterControlLocationData& a, const fc::TFieldCasterControlLocationData& b)
{
    fc::TFieldCasterControlLocationData x = a;
    fc::TFieldCasterControlLocationData y = b;
    if (!SameBits(x.Geofence.Latitude.Value, y.Geofence.Latitude.Value) ||
        !SameBits(x.Geofence.Longitude.Value, y.Geofence.Longitude.Value))
        return false;
    x.Geofence.Latitude = y.Geofence.Latitude = 0.0f;
    x.Geofence.Longitude = y.Geofence.Longitude = 0.0f;
    return x == y;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fc::TBytes input(data, data + size);
    if (!fc::fuzz::CheckRoundTrip<fc::TFieldCasterControlLocationData>(input, SameLocation)) return 0;

    fc::TFieldCasterControlLocationData location;
    location.Deserialize(input);
    (void)location.Validate();
    (void)location.DescriptionRecord();
    (void)location.CheckLocationScheduleActivation();
    const fc::TGeofenceLocalization& fence = location.Geofence;
    const fc::TLatLngValues centre{fence.Latitude, fence.Longitude};
    // The centre lies in any circle that has a place on the globe.
    if (fence.Radius >= 0 && std::isfinite(fence.Latitude.Value) && std::isfinite(fence.Longitude.Value))
        fc::fuzz::Check(location.IsCoordinateInArea(centre));
    (void)location.IsCoordinateInArea(fc::TLatLngValues{90.0f, 180.0f});
    return 0;
}
