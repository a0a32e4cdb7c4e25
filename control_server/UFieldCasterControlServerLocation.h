// One location of the control server's directory: its record, the record's schedule decoded once, and its
// registry storage (one sub-key per location under the locations key, named by the identifier text).
#pragma once

#include "UFieldCasterControlLibraryLocation.h"
#include "USchedulingLibrary.h"
#include "UTLinkedObject.h"

#include <stdexcept>

namespace fc {

constexpr const char* LocationsRegistryKey = "Software\\Tervalon Field Caster Control Server\\Config\\Locations";

// "Error loading location configurations" (a stored location cut short or without a name), "Invalid location
// configurations" (a new location that cannot be stored) and "Error saving location configurations" (the
// store refused it). Reason says which fault, for the log.
class ELocationConfigError : public std::runtime_error {
public:
    ELocationConfigError(const String& what, String reason) : std::runtime_error(what), Reason(std::move(reason)) {}
    String Reason;
};

// ---- Registry storage of one record, apart from any object, so it can run outside the directory's lock ----

// What a location's sub-key holds: nothing, all twelve values, or fewer (a write cut short by an older
// build, or values written by hand), where a value of another type counts as missing.
enum class TStoredLocation { Missing, Whole, Partial };

// The stored values over the record's current ones, read in one transaction.
TStoredLocation ReadLocationConfig(const TKEVA& keva, TFieldCasterControlLocationData& data);
// The locations key, the sub-key and all twelve values in one transaction: false when the store refused it,
// and then none of it is stored.
bool WriteLocationConfig(const TFieldCasterControlLocationData& data);
// False when the store refused the delete; a sub-key already gone is no failure.
bool DeleteLocationConfig(const TKEVA& keva);
bool LocationConfigExists(const TKEVA& keva);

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
    // When ValidateData: stores the record, then takes it; otherwise, or when the store refuses it, nothing
    // changes.
    bool Update(const TFieldCasterControlLocationData& data);
    // Exchanges the object's state with one prepared elsewhere (no registry access).
    void SwapState(TLocationState& state) { std::swap(FState, state); }

    // With a whole sub-key whose record passes ValidateData: the stored record (defaults under the stored
    // values). Otherwise the object's own record is stored whole in its place when it is valid; when it is not,
    // "Error loading location configurations" for a sub-key that exists and "Invalid location configurations"
    // without one; "Error saving location configurations" when the store refuses the record.
    void LoadConfig();
    bool SaveConfig() const { return WriteLocationConfig(FState.Data); }
    bool DeleteConfig() const { return DeleteLocationConfig(KEVA()); }
    bool DeleteObject() const { return DeleteConfig(); }

private:
    TLocationState FState;
};

} // namespace fc
