// The base of the installation's device drivers: a device's last known position and the listener told when
// it changes. Drivers that follow a position themselves override the monitoring operations and answer true
// to SupportsCoordinates.
#pragma once

#include "UCoordinatesLibrary.h"

#include <functional>
#include <memory>

namespace fc {

class TDeviceDriver {
public:
    using TCoordinatesChange = std::function<void(TDeviceDriver& Driver)>;

    TDeviceDriver() = default;
    virtual ~TDeviceDriver() = default;
    TDeviceDriver(const TDeviceDriver&) = delete;
    TDeviceDriver& operator=(const TDeviceDriver&) = delete;

    // Stores both coordinates; the listener hears of it only when either differs from the one held.
    virtual void SetCoordinates(TLatLngValue Latitude, TLatLngValue Longitude);
    virtual void StartCoordinatesMonitoring() {}
    virtual void StopCoordinatesMonitoring() {}
    // Asked of a driver class, without an instance (see TDeviceDriverClass).
    static bool SupportsCoordinates() { return false; }

    TLatLngValue Latitude() const { return FLatitude; }
    TLatLngValue Longitude() const { return FLongitude; }
    void SetOnCoordinatesChange(TCoordinatesChange Handler) { FOnCoordinatesChange = std::move(Handler); }

private:
    TLatLngValue FLatitude;
    TLatLngValue FLongitude;
    TCoordinatesChange FOnCoordinatesChange;
};

// A driver class as a value: its class-level answers and how to make one.
struct TDeviceDriverClass {
    bool (*SupportsCoordinates)() = nullptr;
    std::unique_ptr<TDeviceDriver> (*Create)() = nullptr;
};

template <class T>
TDeviceDriverClass DeviceDriverClassOf()
{
    static_assert(std::is_base_of_v<TDeviceDriver, T>);
    return {&T::SupportsCoordinates, []() -> std::unique_ptr<TDeviceDriver> { return std::make_unique<T>(); }};
}

} // namespace fc
