/*
 * Stores a driver's latitude and longitude and calls the change listener only when either value
 * actually differs.
 */
#include "UDeviceDriver.h"

namespace fc {

void TDeviceDriver::SetCoordinates(TLatLngValue Latitude, TLatLngValue Longitude)
{
    const bool changed = Latitude.Value != FLatitude.Value || Longitude.Value != FLongitude.Value;
    FLatitude = Latitude;
    FLongitude = Longitude;
    if (changed && FOnCoordinatesChange) FOnCoordinatesChange(*this);
}

} // namespace fc
