// The control server's directory of locations: loads every stored location at start-up, answers the
// administration client's location commands and gives the location route the locations that serve a position.
//
// Two locks: the directory lock guards the dictionary and the locations' records and is only ever held for
// in-memory work; the change lock puts changes (and their registry I/O) in one order. A change does its
// registry I/O and schedule decoding under the change lock alone, then takes the directory lock only to swap
// the result in, so a location request never waits behind the registry. The geofence index is changed in the
// same swap, so a query sees the record and its cells together.
#pragma once

#include "UFieldCasterControlServerLocation.h"
#include "UGeofenceIndex.h"
#include "UListsLibrary.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fc {

using TLocationDic = TKEVAIndexedObjectOwnerDictionary<TFieldCasterControlServerLocation>;
// Not owning; valid only while the directory lock is held.
using TLocationList = TSimpleObjectList<TFieldCasterControlServerLocation>;

// Sends a reply to the administration connection that asked.
using TLocationCommandReply = std::function<void(TCommCommand& reply)>;

class TFieldCasterControlServerLocationManager {
public:
    TFieldCasterControlServerLocationManager();
    // Frees every location object; the registry is not touched.
    ~TFieldCasterControlServerLocationManager();
    TFieldCasterControlServerLocationManager(const TFieldCasterControlServerLocationManager&) = delete;
    TFieldCasterControlServerLocationManager& operator=(const TFieldCasterControlServerLocationManager&) = delete;

    // ---- Start-up: every sub-key of the locations key named by an identifier text. A sub-key named otherwise,
    // or a stored location phones would be sent somewhere wrong by (a value they need missing or unreadable, a
    // blank name), is told to OnLog once and left out, and stays in the store for the operator to mend (a set
    // of the location) or delete; the others load, a value with a sound default that is missing or unreadable
    // standing at its default (an unreadable one told). A store that cannot be read raises ELocationConfigError
    // with StoreFailed: the service does not start with none of its locations.
    std::function<void(const String& line)> OnLog;
    void Initialize() { LoadLocations(); }
    void LoadLocations();
    void ClearLocations();

    // ---- The location route's query: copies of every location whose geofence holds the position, that is
    // switched on and whose schedule gives "ATV" at the time, in no set order. Only the fences the index finds
    // near the position are tested, under the directory lock; the schedules are decoded already.
    std::vector<TFieldCasterControlLocationData> GetOperatingLocations(const TLatLngValues& position,
                                                                       TDateTime time) const;
    std::vector<TFieldCasterControlLocationData> GetOperatingLocations(const TLatLngValues& position) const;

    // ---- Changes (the administration commands use these). Each reads what the store holds and writes its result
    // in one write transaction of the store, and is served once stored: a change the store refuses (busy, only
    // readable, moved), or made while it cannot be read, answers false, is logged with why and leaves what is
    // served as it was.
    // The record given is stored whole, each value as it will be served, and served, in the place of what the
    // store holds for it (also a location not served: left out at start-up, or written since by hand or by
    // another service); false for a record the start-up would leave out (LocationFault: the all-zero
    // identifier, a blank name, a streaming server address that is blank or a stream port outside 1 to 65535).
    bool AddOrUpdateLocation(const TFieldCasterControlLocationData& data);
    // False when unknown or the delete was refused; else the sub-key is deleted and the object freed. A
    // sub-key left out at start-up is deleted too.
    bool DeleteLocation(const TKEVA& keva);
    // False when the directory does not serve the location; else its stored "Started" value alone is written (the
    // whole record served, when its key is gone), and the stored record served when it can be, else what is
    // served is switched.
    bool SetLocationActive(const TKEVA& keva, bool active);

    // ---- Reads
    bool GetLocation(const TKEVA& keva, TFieldCasterControlLocationData& data) const;
    std::vector<TFieldCasterControlLocationData> GetAllLocations() const;
    int Count() const;

    // ---- The directory lock (re-entrant) and the reads made under it
    void Lock() const { FCriticalSection.lock(); }
    void Unlock() const { FCriticalSection.unlock(); }
    // The location or none; the caller holds the lock.
    TFieldCasterControlServerLocation* Locate(const TKEVA& keva) const;
    // Appends every location whose geofence holds the position (takes the lock; the caller holds it too for as
    // long as it reads the list's locations).
    void GetLocations(const TLatLngValues& position, TLocationList& list) const;

    // ---- Administration commands: get list, get, set, delete, switch on or off. Each is answered by exactly
    // one reply, sent after the locks are released; false for any other command. A get of a location served
    // answers the record the store holds (with why, when it is not served as it stands), else the one served; of
    // one not served, reObjectNotFound, with the record the store holds and why it is not served when there is
    // one. A refusal carries why.
    bool ProcessCommCommand(const TLocationCommandReply& reply, TCommCommand& command);

private:
    // The changes under the change lock: empty when done, else why not (logged, and answered to the client).
    String AddOrUpdateLocked(const TFieldCasterControlLocationData& data);
    String DeleteLocked(const TKEVA& keva);
    String SetActiveLocked(const TKEVA& keva, bool active);
    // Logs "Location <id> <why>" and answers why.
    String Refused(const TKEVA& keva, const String& why) const;
    void Serve(TFieldCasterControlServerLocation* existing, TLocationState state);
    void Log(const String& line) const;
    void ClearLocked();
    TFieldCasterControlServerLocation* Find(const TKEVA& keva) const;

    void HandleGetLocationList(const TLocationCommandReply& reply);
    void HandleGetLocation(const TLocationCommandReply& reply, const TCommCommandFCCSGetLocation& command);
    void HandleSetLocation(const TLocationCommandReply& reply, const TCommCommandFCCSSetLocation& command);
    void HandleDelLocation(const TLocationCommandReply& reply, const TCommCommandFCCSDelLocation& command);
    void HandleSetLocationActive(const TLocationCommandReply& reply,
                                 const TCommCommandFCCSSetLocationActive& command);

    mutable std::recursive_mutex FCriticalSection;
    std::mutex FChangeLock;
    std::unique_ptr<TLocationDic> FLocations;
    // Every location of FLocations by its geofence; guarded by the directory lock.
    std::unique_ptr<TGeofenceIndex<TFieldCasterControlServerLocation>> FIndex;
};

} // namespace fc
