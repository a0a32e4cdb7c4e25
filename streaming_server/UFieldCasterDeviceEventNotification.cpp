/*
 * Device events clone through the virtual NewInstance and Assign, so a copy keeps its dynamic
 * class. An event's part body is formatted once, on first request, and cached for every watcher.
 * Each subscription queues shared pointers to events for its own slot, under a byte budget that
 * cuts the subscription when exceeded. The manager fans each event out to every subscription while
 * holding its own lock, and each subscription filters by device name.
 */
#include "UFieldCasterDeviceEventNotification.h"

#include "UFuncoes.h"

#include <algorithm>
#include <utility>

namespace fc {

// ---- Events --------------------------------------------------------------------------------------------

std::unique_ptr<TFCDeviceEvent> TFCDeviceEvent::Clone() const
{
    // NewInstance yields an empty object of this event's class, and the virtual Assign fills in
    // what that class holds. Cloning a start event therefore yields a start event with its
    // description copied.
    auto copy = NewInstance();
    copy->Assign(*this);
    return copy;
}

void TFCDeviceEvent::Assign(const TFCDeviceEvent& Source)
{
    // Dropping the cached body makes the copy format its own from its own fields, never reusing
    // the source's bytes.
    DeviceName = Source.DeviceName;
    std::lock_guard g(FBodyLock);
    FBody.reset();
}

std::shared_ptr<const AnsiString> TFCDeviceEvent::PartBody() const
{
    // The first watcher formats it while the others wait for the same bytes. Each step frees what it read
    // before the next, and ASCII text (the usual description) is already its ANSI form, so a large
    // description is held at most three times over while this runs, and twice after.
    std::lock_guard g(FBodyLock);
    // The lock stays held while formatting, so concurrent callers wait here and then receive the
    // same pointer.
    if (!FBody) {
        String text = FormatNameValueLines(EventLines());
        // Any byte with the high bit set means the text is not plain ASCII. "Pixel" is moved as it
        // stands; "José" in UTF-8 has bytes at or above 0x80 and goes through StringToAnsi.
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
        FBody = std::make_shared<const AnsiString>(ascii ? AnsiString(std::move(text)) : StringToAnsi(text));
    }
    return FBody;
}

std::unique_ptr<TFCDeviceEvent> TFCDeviceEvent::NewInstance() const
{
    return std::make_unique<TFCDeviceEvent>(String());
}

void TFCDeviceEventStartStreaming::Assign(const TFCDeviceEvent& Source)
{
    TFCDeviceEvent::Assign(Source);
    // When Source is not a start event, DeviceInfo keeps the cleared value set by the one-argument
    // constructor.
    if (auto start = dynamic_cast<const TFCDeviceEventStartStreaming*>(&Source)) DeviceInfo = start->DeviceInfo;
}

size_t TFCDeviceEventStartStreaming::TextBytes() const
{
    // Only the texts are counted, not the coordinates. This sum feeds the subscription's queue
    // budget.
    return TFCDeviceEvent::TextBytes() + DeviceInfo.Brand.size() + DeviceInfo.Model.size() +
           DeviceInfo.UserName.size() + DeviceInfo.UserEmail.size() + DeviceInfo.UserPhone.size() +
           DeviceInfo.UserNotes.size();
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
    // NoLocation is true when the coordinates were all zero, and then no position lines are
    // written.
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

namespace {

size_t QueuedBytesOf(const TFCDeviceEvent& Event)
{
    // The floor makes tiny events count too. A 10-byte END_STREAMING counts 1024, so 65536 of them
    // exactly fill the 67108864-byte limit and the 65537th cuts the subscription.
    return std::max(Event.TextBytes(), TFCDeviceEventNotificator::MinQueuedEventBytes);
}

} // namespace

TFCSharedDeviceEvent TFCDeviceEventNotificator::TakeOldest()
{
    // The caller holds FLock. Shared events never change once raised, so the same amount that was
    // added is subtracted here.
    if (FQueue.empty()) return nullptr;
    TFCSharedDeviceEvent event = std::move(FQueue.front());
    FQueue.pop_front();
    FQueuedBytes -= QueuedBytesOf(*event);
    return event;
}

TFCSharedDeviceEvent TFCDeviceEventNotificator::GetBufferedEvent()
{
    std::lock_guard g(FLock);
    return TakeOldest();
}

TFCSharedDeviceEvent TFCDeviceEventNotificator::WaitBufferedEvent(std::chrono::milliseconds Timeout)
{
    std::unique_lock l(FLock);
    // The wait ends early on an event, a cut or Close. After a cut the queue is empty, so the
    // result is none, as it is on timeout.
    FQueued.wait_for(l, Timeout, [this] { return !FQueue.empty() || FOverflowed || FClosed; });
    return TakeOldest();
}

void TFCDeviceEventNotificator::DeliverEvent(const TFCSharedDeviceEvent& Event)
{
    // A null event, or one for another slot, is ignored without any wake-up.
    if (!Event || !SameTextAZ(Event->DeviceName, DeviceName)) return;
    std::shared_ptr<THTTPLiveWaker> waker;
    {
        std::lock_guard g(FLock);
        // Once cut, every later event is dropped and nobody is woken again.
        if (FOverflowed) return;
        waker = FWaker;
        const size_t bytes = QueuedBytesOf(*Event);
        // The whole queue is freed rather than just the new event. The wake-up below still fires,
        // so the watcher notices Overflowed.
        if (FQueuedBytes + bytes > MaxQueuedBytes) {
            FOverflowed = true;
            FQueue.clear();
            FQueuedBytes = 0;
        } else {
            FQueue.push_back(Event);
            FQueuedBytes += bytes;
        }
    }
    // Signalling happens after the lock is released, using the waker copied under it, so a woken
    // thread does not immediately block on FLock.
    Signal(waker);
}

void TFCDeviceEventNotificator::Signal(const std::shared_ptr<THTTPLiveWaker>& Waker)
{
    FQueued.notify_all();
    if (Waker) Waker->Wake();
}

void TFCDeviceEventNotificator::SetWaker(std::shared_ptr<THTTPLiveWaker> Waker)
{
    std::lock_guard g(FLock);
    FWaker = std::move(Waker);
}

bool TFCDeviceEventNotificator::Overflowed() const
{
    std::lock_guard g(FLock);
    return FOverflowed;
}

void TFCDeviceEventNotificator::Close()
{
    std::shared_ptr<THTTPLiveWaker> waker;
    {
        std::lock_guard g(FLock);
        // Close leaves the queue as it is: events already queued can still be taken.
        FClosed = true;
        waker = FWaker;
    }
    Signal(waker);
}

bool TFCDeviceEventNotificator::Closed() const
{
    std::lock_guard g(FLock);
    return FClosed;
}

int TFCDeviceEventNotificator::QueuedCount() const
{
    std::lock_guard g(FLock);
    return static_cast<int>(FQueue.size());
}

// ---- TFCDeviceEventManager -----------------------------------------------------------------------------

TFCDeviceEventManager::~TFCDeviceEventManager()
{
    std::lock_guard g(FLock);
    FNotificators.Clear();
}

TFCDeviceEventNotificator* TFCDeviceEventManager::CreateNotificator(const String& DeviceName)
{
    // The subscription is allocated outside the lock. If Add throws, unique_ptr frees it;
    // ownership passes to the list only after Add.
    auto notificator = std::make_unique<TFCDeviceEventNotificator>(DeviceName);
    std::lock_guard g(FLock);
    FNotificators.Add(notificator.get());
    return notificator.release();
}

void TFCDeviceEventManager::ReleaseNotificator(TFCDeviceEventNotificator*& Notificator)
{
    std::lock_guard g(FLock);
    // The reference is set to none only when the subscription was found, so a pointer not in the
    // list is left unchanged.
    if (FNotificators.Remove(Notificator)) Notificator = nullptr;
}

void TFCDeviceEventManager::NotifyEvent(const TFCSharedDeviceEvent& Event)
{
    std::lock_guard g(FLock);
    // The manager's lock is held while each DeliverEvent takes its subscription's lock, keeping
    // the order manager first, then subscription.
    for (TFCDeviceEventNotificator* n : FNotificators) n->DeliverEvent(Event);
}

void TFCDeviceEventManager::NotifyEvent(const TFCDeviceEvent& Event)
{
    // A single clone is shared by every subscription, however many watch the slot.
    NotifyEvent(TFCSharedDeviceEvent(Event.Clone()));
}

int TFCDeviceEventManager::NotificatorCount() const
{
    std::lock_guard g(FLock);
    return FNotificators.Count();
}

} // namespace fc
