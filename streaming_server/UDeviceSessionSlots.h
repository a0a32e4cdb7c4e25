// The running state that the stream connections and the HTTP routes share: the running flag, the machine's
// local IPv4 addresses and the fixed list of device session slots. The receive threads hand slots out,
// free them and store the phones' descriptions; HTTP threads read them. One reader-writer lock over the
// whole list makes every read see one state of every slot (a position's latitude, longitude and NoLocation
// from the same description).
#pragma once

#include "UBaseTypes.h"
#include "UFieldCasterDeviceEventNotification.h"
#include "UFieldCasterLibrary.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>

namespace fc {

// ---- Local addresses

// The machine's IPv4 addresses in dotted form, interface order.
TStringArray ReadLocalIPv4List();
// The address under which slots are reached: the first one not on the loopback network, else "127.0.0.1".
String SlotAddress(const TStringArray& localIPList);

// ---- The slots

// Log lines of the slot operations: the daily log's code and text.
using TSlotLogProc = std::function<void(int code, const String& text)>;

class TDeviceSessionSlots {
public:
    // slotCount: how many slots CreateDeviceSlots makes (the DeviceSlots setting, bounded by its reader).
    // End-of-streaming events go through eventManager (none: no events); log lines through log (none: none).
    TDeviceSessionSlots(int slotCount, TFCDeviceEventManager* eventManager, TSlotLogProc log = {});
    TDeviceSessionSlots(const TDeviceSessionSlots&) = delete;
    TDeviceSessionSlots& operator=(const TDeviceSessionSlots&) = delete;

    // Running flag: False until the end of start-up and again from the first step of shutdown; no lock.
    bool Running() const { return FRunning.load(std::memory_order_acquire); }
    void SetRunning(bool value) { FRunning.store(value, std::memory_order_release); }

    // Start-up and shutdown, service thread. Creation keeps the address list and names the slots DEVICE_1
    // to DEVICE_N with SlotAddress of it and the stream port; clearing leaves no slot to free.
    void CreateDeviceSlots(const TStringArray& localIPList, int32_t streamPort);
    void ClearDeviceSlots();
    int SlotCount() const { return FSlotCount; }
    TStringArray LocalIPList() const;

    // Slot operations, on the receive threads.
    // The first free slot in slot order, now in use (logs code 1); empty when every slot is in use.
    String GetAvailableDeviceSession();
    // Frees the slot of that name (any letter case) when in use: clears its description, logs code 3 and
    // raises end-of-streaming, and only then lets the slot be handed out again. A free or unknown slot
    // changes nothing.
    void RemoveDeviceSession(const String& DeviceName);
    // Stores a phone's description in its slot, raising start-of-streaming first when the slot held none.
    // False when there is no such slot.
    bool SetDeviceInfo(const String& DeviceName, const TDeviceInfoData& DeviceInfo);

    // Readers, any thread; each call sees one state of every slot.
    int TotalDeviceSessions() const;
    // A copy of the slot of that name (any letter case); false when there is none.
    bool FindDevice(const String& DeviceName, TDeviceData& Device) const;
    // Runs reader on the slot list under the lock; reader must not call back into this object.
    template <class F>
    decltype(auto) ReadDeviceList(F&& reader) const
    {
        std::shared_lock lock(FLock);
        return std::forward<F>(reader)(static_cast<const TFieldCasterDeviceList&>(FDeviceList));
    }

private:
    void Log(int code, const String& text) const;

    const int FSlotCount;
    TFCDeviceEventManager* const FEventManager;
    const TSlotLogProc FLog;
    std::atomic<bool> FRunning{false};
    mutable std::shared_mutex FLock;
    std::mutex FReleaseLock; // taken before FLock, never under it
    TFieldCasterDeviceList FDeviceList;
    TStringArray FLocalIPList;
};

} // namespace fc
