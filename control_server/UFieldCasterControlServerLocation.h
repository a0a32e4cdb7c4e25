// One location of the control server's directory: its record, the record's schedule decoded once, and its
// registry storage (one sub-key per location under the locations key, named by the identifier text).
#pragma once

#include "UFieldCasterControlLibraryLocation.h"
#include "USchedulingLibrary.h"
#include "UTLinkedObject.h"

#include <stdexcept>

namespace fc {

constexpr const char* LocationsRegistryKey = "Software\\Tervalon Field Caster Control Server\\Config\\Locations";

// "Error loading location configurations" (a stored location without a name) and "Invalid location
// configurations" (a new location that cannot be stored).
class ELocationConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Registry storage of one record, apart from any object, so it can run outside the directory's lock ----

// False when the location has no sub-key; otherwise the stored values over the record's current ones.
bool ReadLocationConfig(const TKEVA& keva, TFieldCasterControlLocationData& data);
// Creates the key and sub-key as needed and writes all twelve values; failures are silent.
void WriteLocationConfig(const TFieldCasterControlLocationData& data);
void DeleteLocationConfig(const TKEVA& keva);

// ---- A record with its schedule decoded ---------------------------------------------------------------

struct TLocationState {
    TFieldCasterControlLocationData Data;
    TSchedule Schedule; // Data.OperationSchedule with "ATV" as default

    TLocationState() = default;
    explicit TLocationState(const TFieldCasterControlLocationData& data);
    // Switched on and its schedule gives "ATV" at the time.
    bool OperatesAt(TDateTime time) const;
};

// ---- The location object ------------------------------------------------------------------------------

// Its state is guarded by the lock of the directory that holds it.
class TFieldCasterControlServerLocation : public TLinkedObject {
public:
    // Copies the record, then LoadConfig; its exceptions leave the constructor.
    explicit TFieldCasterControlServerLocation(const TFieldCasterControlLocationData& data);

    const TFieldCasterControlLocationData& Data() const { return FState.Data; }
    const TLocationState& State() const { return FState; }
    const TKEVA& KEVA() const { return FState.Data.KEVA; }

    // This object's identifier is not empty and the record's name is not blank.
    bool ValidateData(const TFieldCasterControlLocationData& data) const;
    // When ValidateData: takes the record and stores it; otherwise nothing changes.
    bool Update(const TFieldCasterControlLocationData& data);
    // Exchanges the object's state with one prepared elsewhere (no registry access).
    void SwapState(TLocationState& state) { std::swap(FState, state); }

    // With a sub-key: the stored record (defaults under the stored values), which must pass ValidateData, else
    // "Error loading location configurations". Without one: stores a valid record, else "Invalid location
    // configurations".
    void LoadConfig();
    void SaveConfig() const { WriteLocationConfig(FState.Data); }
    void DeleteConfig() const { DeleteLocationConfig(KEVA()); }
    void DeleteObject() const { DeleteConfig(); }

private:
    TLocationState FState;
};

} // namespace fc
