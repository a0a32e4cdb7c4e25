/*
 * Keeps the pending frames of one watcher and moves them from a producer to a reader under one
 * mutex. Each frame's bytes are copied once into shared storage and then passed around by
 * reference. TMediaFrameList is a growable ring of those frames. TMediaFrameBuffer adds running
 * picture and byte counts that every add and delete keeps up to date. TMediaSendBuffer applies the
 * backlog rules on each add, then wakes a blocked reader, an armed waker, or a posted dispatch,
 * and hands frames out oldest first.
 */
#include "UMediaBuffers.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace fc {
namespace {

// A TDateTime counts days, so multiplying by this gives milliseconds.
constexpr double KMsPerDay = 86400000.0;

// The millisecond a time stamp falls in; every unreadable stamp shares one bucket.
int64_t TimestampMs(TDateTime value)
{
    const double ms = value * KMsPerDay;
    // Stamps beyond this size are treated like non-finite ones, which keeps llround within the
    // int64_t range.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e15) return std::numeric_limits<int64_t>::min();
    return std::llround(ms);
}

} // namespace

bool IsKeyMediaFrame(const TMediaFrame& frame)
{
    return frame.MediaKind == mkVideo && IsKeyFrameType(frame.VideoFrameType());
}

// Two stamps match when they round to the same millisecond. For example, stamps 0.3 ms apart can
// still fall on either side of a rounding step.
bool SameMediaTimestamp(TDateTime a, TDateTime b) { return TimestampMs(a) == TimestampMs(b); }

// ---- TSharedMediaFrame

TSharedMediaFrame TSharedMediaFrame::Copy(const TMediaFrame& frame)
{
    TSharedMediaFrame result;
    result.Frame = frame;
    if (frame.Len > 0 && frame.Data) {
        // The storage is left uninitialised because the memcpy below overwrites every byte.
        auto storage = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(frame.Len));
        std::memcpy(storage.get(), frame.Data, static_cast<size_t>(frame.Len));
        // Data is pointed at the new copy so the record no longer refers to the caller's bytes.
        result.Frame.Data = storage.get();
        result.Storage = std::move(storage);
    } else {
        result.Frame.Data = nullptr;
        result.Frame.Len = 0;
    }
    return result;
}

TSharedMediaFrame TSharedMediaFrame::Share(std::shared_ptr<const uint8_t[]> storage, const TMediaFrame& frame)
{
    TSharedMediaFrame result;
    result.Frame = frame;
    result.Storage = std::move(storage);
    // Without storage nothing keeps the bytes alive, so the frame is emptied rather than left
    // pointing at them.
    if (!result.Storage) {
        result.Frame.Data = nullptr;
        result.Frame.Len = 0;
    }
    return result;
}

void TSharedMediaFrame::Clear()
{
    Frame.Clear();
    Storage.reset();
}

// ---- TMediaFrameList

void TMediaFrameList::Add(const TSharedMediaFrame& frame)
{
    // The ring is full. For example, with capacity 8, head 6 and count 8, the frames are moved
    // into 16 slots with the oldest at index 0 and the head reset to 0.
    if (FCount == FItems.size()) {
        // Grow to the next power of two, unrolling the ring so the oldest sits first.
        std::vector<TSharedMediaFrame> grown(FItems.empty() ? 8 : FItems.size() * 2);
        for (size_t i = 0; i < FCount; ++i) grown[i] = std::move(FItems[(FHead + i) & (FItems.size() - 1)]);
        FItems = std::move(grown);
        FHead = 0;
    }
    // The capacity is a power of two, so masking with size-1 wraps the index.
    FItems[(FHead + FCount) & (FItems.size() - 1)] = frame;
    ++FCount;
}

void TMediaFrameList::DeleteFirst()
{
    if (FCount == 0) return;
    // The slot is reset so its storage reference is released now, not when the slot is next
    // overwritten.
    FItems[FHead] = TSharedMediaFrame{};
    FHead = (FHead + 1) & (FItems.size() - 1);
    --FCount;
}

void TMediaFrameList::Clear()
{
    while (FCount > 0) DeleteFirst();
    // The vector keeps its capacity, so a refilled list does not grow again.
    FHead = 0;
}

// ---- TMediaFrameBuffer

bool TMediaFrameBuffer::AddFrame(const TMediaFrame& frame) { return AddFrame(TSharedMediaFrame::Copy(frame)); }

bool TMediaFrameBuffer::AddFrame(const TSharedMediaFrame& frame)
{
    std::lock_guard guard(FLock);
    AddFrameLocked(frame);
    return true;
}

void TMediaFrameBuffer::AddFrameLocked(const TSharedMediaFrame& frame)
{
    // A picture is a run of frames with the same millisecond. For example, stamps t, t, t+40 ms
    // give a count of 1, then 1, then 2.
    if (Frames.Empty())
        FPictureCount = 1;
    else if (!SameMediaTimestamp(frame.Frame.Timestamp, Frames.Last().Frame.Timestamp))
        ++FPictureCount;
    Frames.Add(frame);
    FPendingBytes += frame.Frame.Len;
}

bool TMediaFrameBuffer::GetFrame(TMediaFrame& frame, TBuffer* buffer, bool appendBuffer)
{
    std::lock_guard guard(FLock);
    if (Frames.Empty()) return false;
    const TSharedMediaFrame& oldest = Frames.First();
    frame = oldest.Frame;
    if (buffer) {
        // When not appending, the buffer is emptied first so the frame's copy starts at offset 0.
        if (!appendBuffer) buffer->ClearBuffer(false);
        const int32_t start = buffer->GetSize();
        buffer->AppendBuffer(oldest.Frame.Data, oldest.Frame.Len);
        // Data is pointed at the copy inside the buffer, not at the shared storage.
        frame.Data = oldest.Frame.Len > 0 ? buffer->Data.data() + start : nullptr;
    }
    return true;
}

bool TMediaFrameBuffer::GetFrame(TSharedMediaFrame& frame)
{
    std::lock_guard guard(FLock);
    return GetFrameLocked(frame);
}

bool TMediaFrameBuffer::GetFrameLocked(TSharedMediaFrame& frame) const
{
    if (Frames.Empty()) return false;
    frame = Frames.First();
    return true;
}

void TMediaFrameBuffer::DeleteOneFrame()
{
    std::lock_guard guard(FLock);
    DeleteOneFrameLocked();
}

void TMediaFrameBuffer::DeleteOneFrameLocked()
{
    if (Frames.Empty()) return;
    // The stamp is saved before deleting, so it can be compared with the frame that becomes first.
    const TDateTime deleted = Frames.First().Frame.Timestamp;
    FPendingBytes -= Frames.First().Frame.Len;
    Frames.DeleteFirst();
    // The count drops only when the deleted frame was the last of its picture. For example, with
    // t, t, t+40 left, deleting the first t keeps the count at 2.
    if (Frames.Empty())
        FPictureCount = 0;
    else if (!SameMediaTimestamp(Frames.First().Frame.Timestamp, deleted))
        --FPictureCount;
}

void TMediaFrameBuffer::DeleteAllFrames()
{
    std::lock_guard guard(FLock);
    DeleteAllFramesLocked();
}

void TMediaFrameBuffer::DeleteAllFramesLocked()
{
    Frames.Clear();
    FPictureCount = 0;
    FPendingBytes = 0;
}

int32_t TMediaFrameBuffer::PictureCount()
{
    std::lock_guard guard(FLock);
    return FPictureCount;
}

int32_t TMediaFrameBuffer::FrameCount()
{
    std::lock_guard guard(FLock);
    return Frames.Count();
}

int64_t TMediaFrameBuffer::PendingBytes()
{
    std::lock_guard guard(FLock);
    return FPendingBytes;
}

// ---- TMediaSendBuffer

TMediaSendBuffer::TMediaSendBuffer(bool dispatching)
{
    // Without an executor, DispatchOneFrame returns at once.
    if (dispatching) Execute = std::make_unique<TDeferredExecute>();
}

TMediaSendBuffer::~TMediaSendBuffer() = default;

void TMediaSendBuffer::AddMediaFrame(const TMediaFrame& frame) { AddMediaFrame(TSharedMediaFrame::Copy(frame)); }

void TMediaSendBuffer::AddMediaFrame(const TSharedMediaFrame& frame)
{
    const TMediaFrame& f = frame.Frame;
    const bool video = f.MediaKind == mkVideo;
    const bool key = IsKeyMediaFrame(f);
    bool notify;
    std::shared_ptr<THTTPLiveWaker> waker;
    {
        std::lock_guard guard(FFrameBuffer.CriticalSection());
        // Video can only start at a key frame: a non-key frame before it drops itself and what is pending.
        if (!FVideoSynchronized && video && !key) {
            FFrameBuffer.DeleteAllFramesLocked();
            return;
        }
        if (video) FVideoSynchronized = true;
        // The picture limit is applied only at a key frame or audio. For example, with the limit
        // at 2 and two pictures pending, a key frame clears the backlog and then starts it afresh.
        // After audio clears the backlog, video has to restart at a key frame.
        if (FFrameBuffer.PictureCountLocked() >= MaxPendingPictures && (key || f.MediaKind == mkAudio)) {
            FFrameBuffer.DeleteAllFramesLocked();
            if (!video) FVideoSynchronized = false;
        } else if (FFrameBuffer.FrameCountLocked() > 0 &&
                   FFrameBuffer.PendingBytesLocked() + f.Len > MaxPendingBytes) {
            // Too many bytes between key frames: drop the backlog and resume video at the next key frame.
            FFrameBuffer.DeleteAllFramesLocked();
            if (!key) FVideoSynchronized = false;
            // A non-key video frame cannot start a new backlog, so it is dropped along with the
            // old one.
            if (video && !key) return;
        }
        FFrameBuffer.AddFrameLocked(frame);
        ++FAddedCount;
        // Waiters are notified only when one is blocked in WaitForFrame.
        notify = FWaiters > 0;
        // The waker fires once per arming. It is copied here and called after the lock is
        // released.
        if (FWakeArmed) {
            FWakeArmed = false;
            waker = FWaker;
        }
    }
    if (notify) FFrameAdded.notify_all();
    if (waker) waker->Wake();

    bool canDispatch = true;
    // OnCanDispatch can clear canDispatch to stop this frame's dispatch. The frame stays queued.
    if (OnCanDispatch) OnCanDispatch(*this, canDispatch);
    if (canDispatch) DispatchOneFrame();
}

void TMediaSendBuffer::DispatchOneFrame()
{
    if (!Execute) return;
    Execute->Execute(
        [this] {
            // FDispatching is true only while this posted call runs. It is cleared on the way out
            // even if OnSendFrame throws, and the exception is then rethrown.
            FDispatching = true;
            try {
                TMediaFrame frame;
                if (GetMediaFrame(frame) && OnSendFrame) OnSendFrame(*this, frame);
            } catch (...) {
                FDispatching = false;
                throw;
            }
            FDispatching = false;
        },
        etPost);
}

bool TMediaSendBuffer::GetMediaFrame(TMediaFrame& frame)
{
    frame.Clear();
    // FOutput keeps the taken frame's storage alive, so the frame's Data stays valid until the
    // next take.
    if (!TakeMediaFrame(FOutput)) return false;
    frame = FOutput.Frame;
    return true;
}

bool TMediaSendBuffer::TakeMediaFrame(TSharedMediaFrame& frame)
{
    std::lock_guard guard(FFrameBuffer.CriticalSection());
    if (!FFrameBuffer.GetFrameLocked(frame)) {
        frame.Clear();
        // An empty take arms the waker, so the next added frame calls it.
        FWakeArmed = FWaker != nullptr;
        return false;
    }
    FFrameBuffer.DeleteOneFrameLocked();
    return true;
}

void TMediaSendBuffer::SetWaker(std::shared_ptr<THTTPLiveWaker> waker)
{
    std::lock_guard guard(FFrameBuffer.CriticalSection());
    FWaker = std::move(waker);
    // The reader has taken nothing yet: the first frame wakes it.
    FWakeArmed = FWaker != nullptr;
}

void TMediaSendBuffer::ArmWaker()
{
    std::lock_guard guard(FFrameBuffer.CriticalSection());
    FWakeArmed = FWaker != nullptr;
}

uint64_t TMediaSendBuffer::AddedCount()
{
    std::lock_guard guard(FFrameBuffer.CriticalSection());
    return FAddedCount;
}

bool TMediaSendBuffer::WaitForFrame(uint64_t seen, std::chrono::steady_clock::time_point until)
{
    std::unique_lock lock(FFrameBuffer.CriticalSection());
    // FWaiters tells AddMediaFrame whether notify_all is needed.
    ++FWaiters;
    // The predicate re-checks after spurious wakeups. FWoken is never cleared here, so once Wake
    // has been called every later wait returns at once.
    FFrameAdded.wait_until(lock, until, [&] { return FAddedCount != seen || FWoken; });
    --FWaiters;
    // The result is false after a time-out or a wake that added no frame.
    return FAddedCount != seen;
}

void TMediaSendBuffer::Wake()
{
    std::shared_ptr<THTTPLiveWaker> waker;
    {
        std::lock_guard guard(FFrameBuffer.CriticalSection());
        FWoken = true;
        waker = FWaker;
    }
    FFrameAdded.notify_all();
    // The waker is called outside the lock, like the one in AddMediaFrame.
    if (waker) waker->Wake();
}

bool TMediaSendBuffer::VideoSynchronized()
{
    std::lock_guard guard(FFrameBuffer.CriticalSection());
    return FVideoSynchronized;
}

} // namespace fc
