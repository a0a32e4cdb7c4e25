// Device events: HTTP clients that watch a slot learn when a phone starts or stops streaming into it. The
// manager holds one subscription per watching client; each subscription queues its slot's events until the
// client's thread takes them. An event is made once and shared, unchanged, by every subscription that queues
// it, with the bytes its watchers send: a description of megabytes costs the same for one watcher or a hundred.
// Locks are taken manager first, then subscription.
#pragma once

#include "UFieldCasterLibrary.h"
#include "UHTTPLiveAnswer.h"
#include "UListsLibrary.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace fc {

// ---- Events

class TFCDeviceEvent {
public:
    explicit TFCDeviceEvent(const String& ADeviceName) : DeviceName(ADeviceName) {}
    virtual ~TFCDeviceEvent() = default;
    TFCDeviceEvent(const TFCDeviceEvent&) = delete;
    TFCDeviceEvent& operator=(const TFCDeviceEvent&) = delete;

    String DeviceName;

    // A new event of this event's own class, assigned from it.
    std::unique_ptr<TFCDeviceEvent> Clone() const;
    // Copies the content of Source that this class holds.
    virtual void Assign(const TFCDeviceEvent& Source);
    // The lines of the event's part on an event stream, each made line-safe.
    virtual TNameValueLines EventLines() const { return {}; }
    // The bytes of the texts it holds.
    virtual size_t TextBytes() const { return DeviceName.size(); }
    // The body of that part: the lines as name=value text in the ANSI code page. Made on the first ask and
    // kept, so every watcher of a shared event sends the same bytes; Assign drops it.
    std::shared_ptr<const AnsiString> PartBody() const;

protected:
    virtual std::unique_ptr<TFCDeviceEvent> NewInstance() const;

private:
    mutable std::mutex FBodyLock;
    mutable std::shared_ptr<const AnsiString> FBody;
};

// An event as subscriptions hold it: one object for all of them, never changed once raised.
using TFCSharedDeviceEvent = std::shared_ptr<const TFCDeviceEvent>;

class TFCDeviceEventStartStreaming : public TFCDeviceEvent {
public:
    explicit TFCDeviceEventStartStreaming(const String& ADeviceName) : TFCDeviceEvent(ADeviceName)
    {
        DeviceInfo.Clear();
    }
    TFCDeviceEventStartStreaming(const String& ADeviceName, const TDeviceInfoData& ADeviceInfo)
        : TFCDeviceEvent(ADeviceName), DeviceInfo(ADeviceInfo)
    {
    }

    TDeviceInfoData DeviceInfo;

    // Also copies the description when Source is a start-of-streaming event.
    void Assign(const TFCDeviceEvent& Source) override;
    size_t TextBytes() const override;
    // "EventType" = "START_STREAMING", the six description texts and, when the position is known,
    // "DeviceLatitude" and "DeviceLongitude".
    TNameValueLines EventLines() const override;

protected:
    std::unique_ptr<TFCDeviceEvent> NewInstance() const override;
};

class TFCDeviceEventEndStreaming : public TFCDeviceEvent {
public:
    using TFCDeviceEvent::TFCDeviceEvent;
    // "EventType" = "END_STREAMING".
    TNameValueLines EventLines() const override;

protected:
    std::unique_ptr<TFCDeviceEvent> NewInstance() const override;
};

// "EventType" = "KEEP_ALIVE".
TNameValueLines KeepAliveEventLines();

// A subscription's queue, oldest first.
using TFCDeviceEventList = std::deque<TFCSharedDeviceEvent>;

// ---- One subscription

class TFCDeviceEventNotificator {
public:
    explicit TFCDeviceEventNotificator(const String& ADeviceName) : DeviceName(ADeviceName) {}
    TFCDeviceEventNotificator(const TFCDeviceEventNotificator&) = delete;
    TFCDeviceEventNotificator& operator=(const TFCDeviceEventNotificator&) = delete;

    const String DeviceName;

    // A watcher that stops taking events would keep every description raised meanwhile: past this many bytes
    // queued (each event counting at least MinQueuedEventBytes) the subscription is cut. Its queue is freed,
    // it takes nothing more, and Overflowed tells its watcher to end.
    static constexpr size_t MaxQueuedBytes = 64 * 1024 * 1024;
    static constexpr size_t MinQueuedEventBytes = 1024;

    // The oldest queued event, which leaves the queue; none when the queue is empty.
    TFCSharedDeviceEvent GetBufferedEvent();
    // The same, waiting up to Timeout for an event to arrive (none at once when cut).
    TFCSharedDeviceEvent WaitBufferedEvent(std::chrono::milliseconds Timeout);
    // Queues Event itself when it is for this subscription's slot (names compared without regard to case).
    void DeliverEvent(const TFCSharedDeviceEvent& Event);
    int QueuedCount() const;
    bool Overflowed() const;
    // Its watcher is leaving (its client hung up, the server stops): a wait under way ends at once.
    void Close();
    bool Closed() const;
    // A watcher that does not wait here: Waker is called for each event queued, on the cut and on Close.
    void SetWaker(std::shared_ptr<THTTPLiveWaker> Waker);

private:
    TFCSharedDeviceEvent TakeOldest();
    // Wakes whoever waits, after the change was made under the lock (where Waker was read).
    void Signal(const std::shared_ptr<THTTPLiveWaker>& Waker);

    mutable std::mutex FLock;
    std::condition_variable FQueued;
    TFCDeviceEventList FQueue;
    size_t FQueuedBytes = 0;
    bool FOverflowed = false;
    bool FClosed = false;
    std::shared_ptr<THTTPLiveWaker> FWaker;
};

class TFCDeviceEventNotificatorList : public TSimpleObjectOwnerList<TFCDeviceEventNotificator> {};

// ---- The manager

class TFCDeviceEventManager {
public:
    TFCDeviceEventManager() = default;
    ~TFCDeviceEventManager();
    TFCDeviceEventManager(const TFCDeviceEventManager&) = delete;
    TFCDeviceEventManager& operator=(const TFCDeviceEventManager&) = delete;

    // A subscription for DeviceName; it receives the events raised from now on. The manager owns it.
    TFCDeviceEventNotificator* CreateNotificator(const String& DeviceName);
    // Removes and frees the subscription with its queued events; the reference becomes none when found.
    void ReleaseNotificator(TFCDeviceEventNotificator*& Notificator);
    // Delivers Event to every subscription of its slot: each queues the same object.
    void NotifyEvent(const TFCSharedDeviceEvent& Event);
    // The same with one copy of Event, made through its class, for all of them; the caller keeps Event.
    void NotifyEvent(const TFCDeviceEvent& Event);
    int NotificatorCount() const;

private:
    mutable std::recursive_mutex FLock;
    TFCDeviceEventNotificatorList FNotificators;
};

} // namespace fc
