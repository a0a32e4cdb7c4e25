#include "UFieldCasterDeviceEventNotification.h"

#include "UFuncoes.h"

namespace fc {

// ---- Events --------------------------------------------------------------------------------------------

std::unique_ptr<TFCDeviceEvent> TFCDeviceEvent::Clone() const
{
    auto copy = NewInstance();
    copy->Assign(*this);
    return copy;
}

void TFCDeviceEvent::Assign(const TFCDeviceEvent& Source)
{
    DeviceName = Source.DeviceName;
}

std::unique_ptr<TFCDeviceEvent> TFCDeviceEvent::NewInstance() const
{
    return std::make_unique<TFCDeviceEvent>(String());
}

void TFCDeviceEventStartStreaming::Assign(const TFCDeviceEvent& Source)
{
    TFCDeviceEvent::Assign(Source);
    if (auto start = dynamic_cast<const TFCDeviceEventStartStreaming*>(&Source)) DeviceInfo = start->DeviceInfo;
}

TNameValueLines TFCDeviceEventStartStreaming::EventLines() const
{
    TNameValueLines lines = {{"EventType", "START_STREAMING"},
                             {"DeviceBrand", LineSafeText(DeviceInfo.Brand)},
                             {"DeviceModel", LineSafeText(DeviceInfo.Model)},
                             {"DeviceUserName", LineSafeText(DeviceInfo.UserName)},
                             {"DeviceUserEmail", LineSafeText(DeviceInfo.UserEmail)},
                             {"DeviceUserPhone", LineSafeText(DeviceInfo.UserPhone)},
                             {"DeviceUserNotes", LineSafeText(DeviceInfo.UserNotes)}};
    if (!DeviceInfo.NoLocation) {
        lines.emplace_back("DeviceLatitude", DeviceInfo.Coordinates.Lat.ToString());
        lines.emplace_back("DeviceLongitude", DeviceInfo.Coordinates.Lng.ToString());
    }
    return lines;
}

std::unique_ptr<TFCDeviceEvent> TFCDeviceEventStartStreaming::NewInstance() const
{
    return std::make_unique<TFCDeviceEventStartStreaming>(String());
}

TNameValueLines TFCDeviceEventEndStreaming::EventLines() const
{
    return {{"EventType", "END_STREAMING"}};
}

std::unique_ptr<TFCDeviceEvent> TFCDeviceEventEndStreaming::NewInstance() const
{
    return std::make_unique<TFCDeviceEventEndStreaming>(String());
}

TNameValueLines KeepAliveEventLines()
{
    return {{"EventType", "KEEP_ALIVE"}};
}

// ---- TFCDeviceEventNotificator -------------------------------------------------------------------------

std::unique_ptr<TFCDeviceEvent> TFCDeviceEventNotificator::GetBufferedEvent()
{
    std::lock_guard g(FLock);
    if (FQueue.Count() == 0) return nullptr;
    auto event = FQueue[0]->Clone();
    FQueue.Delete(0);
    return event;
}

std::unique_ptr<TFCDeviceEvent> TFCDeviceEventNotificator::WaitBufferedEvent(std::chrono::milliseconds Timeout)
{
    std::unique_lock l(FLock);
    if (!FQueued.wait_for(l, Timeout, [this] { return FQueue.Count() > 0; })) return nullptr;
    auto event = FQueue[0]->Clone();
    FQueue.Delete(0);
    return event;
}

void TFCDeviceEventNotificator::DeliverEvent(const TFCDeviceEvent& Event)
{
    if (!SameTextAZ(Event.DeviceName, DeviceName)) return;
    auto copy = Event.Clone();
    {
        std::lock_guard g(FLock);
        FQueue.Add(copy.get());
        copy.release();
    }
    FQueued.notify_all();
}

int TFCDeviceEventNotificator::QueuedCount() const
{
    std::lock_guard g(FLock);
    return FQueue.Count();
}

// ---- TFCDeviceEventManager -----------------------------------------------------------------------------

TFCDeviceEventManager::~TFCDeviceEventManager()
{
    std::lock_guard g(FLock);
    FNotificators.Clear();
}

TFCDeviceEventNotificator* TFCDeviceEventManager::CreateNotificator(const String& DeviceName)
{
    auto notificator = std::make_unique<TFCDeviceEventNotificator>(DeviceName);
    std::lock_guard g(FLock);
    FNotificators.Add(notificator.get());
    return notificator.release();
}

void TFCDeviceEventManager::ReleaseNotificator(TFCDeviceEventNotificator*& Notificator)
{
    std::lock_guard g(FLock);
    if (FNotificators.Remove(Notificator)) Notificator = nullptr;
}

void TFCDeviceEventManager::NotifyEvent(const TFCDeviceEvent& Event)
{
    std::lock_guard g(FLock);
    for (TFCDeviceEventNotificator* n : FNotificators) n->DeliverEvent(Event);
}

int TFCDeviceEventManager::NotificatorCount() const
{
    std::lock_guard g(FLock);
    return FNotificators.Count();
}

} // namespace fc
