/*
 * Hands out a fixed set of named device slots ("DEVICE_1", "DEVICE_2", …). Each slot points
 * streams at the first non-loopback local IPv4 address. A slot is claimed when a session starts,
 * described, and released, raising start and end streaming events. FLock, read-shared, guards the
 * slot list and the address list. FReleaseLock serializes releases. CreateDeviceSlots must run
 * before any slot can be claimed.
 */
#include "UDeviceSessionSlots.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>
#include <vector>

namespace fc {
namespace {

constexpr const char* KLoopbackAddress = "127.0.0.1";

bool IsLoopbackText(const String& address)
{
    in_addr a{};
    // Text that is not a dotted IPv4 address counts as not loopback.
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace

// ---- Local addresses

TStringArray ReadLocalIPv4List()
{
    TStringArray list;
    ifaddrs* all = nullptr;
    // On failure the list is empty, and SlotAddress then falls back to 127.0.0.1.
    if (getifaddrs(&all) != 0) return list;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        // Skips interfaces without an address and any that are not IPv4.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) list.emplace_back(text);
    }
    freeifaddrs(all);
    return list;
}

String SlotAddress(const TStringArray& localIPList)
{
    for (const String& address : localIPList)
        if (!address.empty() && !IsLoopbackText(address)) return address;
    return KLoopbackAddress;
}

// ---- TDeviceSessionSlots

TDeviceSessionSlots::TDeviceSessionSlots(int slotCount, TFCDeviceEventManager* eventManager, TSlotLogProc log)
    : FSlotCount(slotCount > 0 ? slotCount : 0), FEventManager(eventManager), FLog(std::move(log))
{
}

void TDeviceSessionSlots::Log(int code, const String& text) const
{
    // With no log procedure, messages are dropped.
    if (FLog) FLog(code, text);
}

void TDeviceSessionSlots::CreateDeviceSlots(const TStringArray& localIPList, int32_t streamPort)
{
    const String address = SlotAddress(localIPList);
    std::vector<std::unique_ptr<TDeviceData>> slots;
    // Slots are built before the lock is taken, so readers are blocked only for the swap.
    for (int i = 1; i <= FSlotCount; ++i) {
        auto slot = std::make_unique<TDeviceData>();
        slot->DeviceName = "DEVICE_" + std::to_string(i);
        slot->SetStreamServer(address, streamPort);
        slots.push_back(std::move(slot));
    }
    std::unique_lock lock(FLock);
    FLocalIPList = localIPList;
    // Drops every previous slot, including those in use.
    FDeviceList.Clear();
    for (auto& slot : slots) {
        FDeviceList.Add(slot.get());
        // Ownership is given up only after Add, so a failure before that still frees the slot.
        slot.release();
    }
}

void TDeviceSessionSlots::ClearDeviceSlots()
{
    std::unique_lock lock(FLock);
    FDeviceList.Clear();
}

TStringArray TDeviceSessionSlots::LocalIPList() const
{
    std::shared_lock lock(FLock);
    return FLocalIPList;
}

String TDeviceSessionSlots::GetAvailableDeviceSession()
{
    String name;
    {
        std::unique_lock lock(FLock);
        // Takes the first free slot in list order; the result stays empty when none is free or no
        // slots exist.
        for (TDeviceData* slot : FDeviceList) {
            if (slot->InUse) continue;
            slot->InUse = true;
            name = slot->DeviceName;
            break;
        }
    }
    if (!name.empty()) Log(1, "DeviceName: " + name);
    return name;
}

void TDeviceSessionSlots::RemoveDeviceSession(const String& DeviceName)
{
    // Phones come and go on several receive threads: the slot is handed out again only once its end of
    // streaming is raised, so a watcher never sees the next session's start before this one's end, and a
    // count of sessions at zero means every end is queued. One release at a time keeps it released once.
    std::lock_guard release(FReleaseLock);
    String name;
    {
        std::unique_lock lock(FLock);
        const int index = FDeviceList.IndexOf(DeviceName);
        // An unknown or already free slot raises no end event.
        if (index < 0) return;
        TDeviceData* slot = FDeviceList[index];
        if (!slot->InUse) return;
        // InUse stays true while the end event is raised, so the slot cannot be claimed before its
        // end is queued.
        slot->ClearDeviceInfo();
        name = slot->DeviceName;
    }
    Log(3, "DeviceName: " + name);
    if (FEventManager) FEventManager->NotifyEvent(std::make_shared<const TFCDeviceEventEndStreaming>(name));
    std::unique_lock lock(FLock);
    // Looked up again by name, because the list may have been replaced while unlocked.
    const int index = FDeviceList.IndexOf(name);
    if (index >= 0) FDeviceList[index]->InUse = false;
}

bool TDeviceSessionSlots::SetDeviceInfo(const String& DeviceName, const TDeviceInfoData& DeviceInfo)
{
    String name;
    bool described;
    {
        std::unique_lock lock(FLock);
        const int index = FDeviceList.IndexOf(DeviceName);
        if (index < 0) return false;
        name = FDeviceList[index]->DeviceName;
        // Only a slot without a description raises the start event; later descriptions just
        // replace it.
        described = FDeviceList[index]->HasDeviceInfo;
        FDeviceList[index]->SetDeviceInfo(DeviceInfo);
    }
    // Raised once the slot holds the description, so a watcher that asks at once finds it; outside the
    // lock, as the event manager takes its own.
    if (!described && FEventManager)
        FEventManager->NotifyEvent(std::make_shared<const TFCDeviceEventStartStreaming>(name, DeviceInfo));
    return true;
}

int TDeviceSessionSlots::TotalDeviceSessions() const
{
    std::shared_lock lock(FLock);
    int count = 0;
    for (const TDeviceData* slot : FDeviceList)
        if (slot->InUse) ++count;
    return count;
}

bool TDeviceSessionSlots::FindDevice(const String& DeviceName, TDeviceData& Device) const
{
    std::shared_lock lock(FLock);
    const int index = FDeviceList.IndexOf(DeviceName);
    if (index < 0) return false;
    // Copies under the lock, so the caller holds a snapshot.
    Device = *FDeviceList[index];
    return true;
}

} // namespace fc
