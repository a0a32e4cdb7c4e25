/*
 * Gives each watching client a TStreamInput and fans device frames out to them through
 * TStreamerInput. Each input records the tick of its last frame. When the slot has been silent too
 * long, its takes offer a shared waiting picture at most once per interval instead of a frame.
 * NextChangeIn tells a non-blocking reader when to ask again, while WaitMediaFrame blocks on the
 * send buffer. The streamer holds a shared lock while delivering and an exclusive lock while
 * adding, removing or stopping inputs.
 */
#include "UStreamInput.h"

#include <algorithm>

namespace fc {

// ---- TStreamInput

TStreamInput::TStreamInput(const String& deviceName, TWaitingPictureProvider* pictures, TTickSource ticks)
    : DeviceName(deviceName), SendBuffer(false), FPictures(pictures), FTicks(ticks ? ticks : TickCount)
{
}

bool TStreamInput::WaitingInputMessage()
{
    std::lock_guard guard(FPictureLock);
    return FWaitingInputMessage;
}

void TStreamInput::SetWaitingInputMessage(bool value)
{
    {
        std::lock_guard guard(FPictureLock);
        // Switching off drops the picture under the lock.
        if (FWaitingInputMessage == value) return;
        if (!value) {
            FWaitingInputMessage = false;
            FWaitingPicture.reset();
            return;
        }
    }
    // Drawing may be slow: done outside the lock, published whole.
    auto picture = FPictures ? FPictures->RenderWaitingImage(DeviceName) : nullptr;
    std::lock_guard guard(FPictureLock);
    FWaitingInputMessage = true;
    FWaitingPicture = std::move(picture);
}

TBytes TStreamInput::WaitingPicture()
{
    std::lock_guard guard(FPictureLock);
    // The caller gets its own copy of the picture's bytes.
    return FWaitingPicture ? *FWaitingPicture : TBytes{};
}

bool TStreamInput::IsTimedOutAt(uint32_t now) const
{
    // An input that has never had a frame counts as timed out.
    if (!FHasInput.load(std::memory_order_acquire)) return true;
    return TickDiff(FLastInputTick.load(std::memory_order_relaxed), now) > KStreamInputTimeoutMs;
}

bool TStreamInput::IsTimedOut() { return IsTimedOutAt(FTicks()); }

bool TStreamInput::GetMediaFrame(TMediaFrame& frame)
{
    frame.Clear();
    if (!TakeMediaFrame(FOut)) return false;
    frame = FOut.Frame;
    return true;
}

bool TStreamInput::TakeMediaFrame(TSharedMediaFrame& frame)
{
    const uint32_t now = FTicks();
    // The waiting picture is considered only once the input has timed out.
    if (!IsTimedOutAt(now)) return SendBuffer.TakeMediaFrame(frame);

    // Frames still pending stay queued while timed out: they come out first once input resumes, and the frame
    // that resumes it wakes the reader.
    SendBuffer.ArmWaker();
    frame.Clear();
    std::lock_guard guard(FPictureLock);
    if (!FWaitingInputMessage) return false;
    // The first picture is due at once. After that, one is given per 900 ms or more. For example,
    // with the last picture at tick 1000, a take at 1500 returns false and one at 1900 returns the
    // picture.
    if (FWaitingPictureSent && TickDiff(FLastWaitingPictureTick.load(std::memory_order_relaxed), now) <
                                   KWaitingPictureIntervalMs)
        return false;
    FWaitingPictureSent = true;
    FLastWaitingPictureTick.store(now, std::memory_order_relaxed);
    // Every watcher of the slot shares the one picture: the frame points into it and keeps it alive.
    if (FWaitingPicture && !FWaitingPicture->empty()) {
        // This aliasing shared_ptr shares ownership of the whole byte vector while pointing at its
        // data.
        frame.Storage = std::shared_ptr<const uint8_t[]>(FWaitingPicture, FWaitingPicture->data());
        frame.Frame.Data = FWaitingPicture->data();
        frame.Frame.Len = static_cast<int32_t>(FWaitingPicture->size());
    }
    // With no picture drawn or an empty one, the take still succeeds, giving a video frame with no
    // data.
    frame.Frame.Timestamp = Now();
    frame.Frame.MediaKind = mkVideo;
    frame.Frame.VideoFrameType() = 1;
    return true;
}

uint32_t TStreamInput::NextChangeIn(uint32_t now)
{
    std::lock_guard guard(FPictureLock);
    // Without the waiting picture only a frame changes the answer, and a frame wakes the reader.
    if (!FWaitingInputMessage) return 0;
    if (!IsTimedOutAt(now))
        return KStreamInputTimeoutMs + 1 - TickDiff(FLastInputTick.load(std::memory_order_relaxed), now);
    // A result of 1 asks again almost at once for a picture that is already due, since 0 would
    // mean never.
    if (!FWaitingPictureSent) return 1;
    const uint32_t since = TickDiff(FLastWaitingPictureTick.load(std::memory_order_relaxed), now);
    // For example, a picture sent 300 ms ago gives 600. Once the interval has passed, the result
    // is 1.
    return since < KWaitingPictureIntervalMs ? KWaitingPictureIntervalMs - since : 1;
}

bool TStreamInput::WaitMediaFrame(TMediaFrame& frame, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (Stopped()) return false;
        // Noted before looking, so a frame that lands between the look and the wait is not slept through.
        const uint64_t seen = SendBuffer.AddedCount();
        if (GetMediaFrame(frame)) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        auto until = deadline;
        // The wait is cut short when the waiting picture comes due before the deadline.
        if (const uint32_t in = NextChangeIn(FTicks()); in > 0)
            until = std::min(until, now + std::chrono::milliseconds(in));
        // Its result is ignored because the loop looks again in any case.
        SendBuffer.WaitForFrame(seen, until);
    }
}

void TStreamInput::Stop()
{
    FStopped.store(true, std::memory_order_release);
    SendBuffer.Wake();
}

void TStreamInput::InputMediaFrame(const TSharedMediaFrame& frame, uint32_t now)
{
    // The tick is stored before the release store of FHasInput. A reader whose acquire load sees
    // the flag set then also sees this tick.
    FLastInputTick.store(now, std::memory_order_relaxed);
    FHasInput.store(true, std::memory_order_release);
    SendBuffer.AddMediaFrame(frame);
}

// ---- TStreamerInput

TStreamerInput::TStreamerInput(TWaitingPictureProvider* pictures, TTickSource ticks)
    : FPictures(pictures), FTicks(ticks ? ticks : TickCount), FList(true)
{
}

TStreamerInput::~TStreamerInput()
{
    std::lock_guard guard(FLock);
    // The map of raw pointers is cleared before the owning list frees the inputs.
    FBySlot.clear();
    FList.Clear();
}

template <class F>
void TStreamerInput::Deliver(const String& deviceName, F&& share)
{
    // The lock is shared, so several receiving threads can deliver at once. Adding and removing
    // inputs take it exclusively.
    std::shared_lock guard(FLock);
    const auto it = FBySlot.find(deviceName);
    if (it == FBySlot.end() || it->second.empty()) return;
    // For a copied frame, binding the returned temporary to a const reference keeps it alive for
    // the loop. One tick is read for all of the slot's inputs.
    const TSharedMediaFrame& shared = share();
    const uint32_t now = FTicks();
    for (TStreamInput* input : it->second) input->InputMediaFrame(shared, now);
}

void TStreamerInput::InputMediaFrame(const String& deviceName, const TMediaFrame& frame)
{
    Deliver(deviceName, [&] { return TSharedMediaFrame::Copy(frame); });
}

void TStreamerInput::InputMediaFrame(const String& deviceName, const TSharedMediaFrame& frame)
{
    Deliver(deviceName, [&]() -> const TSharedMediaFrame& { return frame; });
}

TStreamInput* TStreamerInput::GetNewMediaStreamer(const String& deviceName)
{
    auto input = std::make_unique<TStreamInput>(deviceName, FPictures, FTicks);
    std::lock_guard guard(FLock);
    TInputGroup& group = FBySlot[deviceName];
    // Space is reserved before the list takes ownership, so the push_back below cannot fail after
    // that point.
    group.reserve(group.size() + 1);
    FList.Add(input.get());
    group.push_back(input.get());
    // The unique_ptr gives up ownership only after the list and the group both hold the input.
    return input.release();
}

void TStreamerInput::DeleteMediaStreamer(TStreamInput* streamer)
{
    if (!streamer) return;
    std::lock_guard guard(FLock);
    // A pointer that is not in the list is ignored, even if it names a slot.
    const int index = FList.IndexOf(streamer);
    if (index < 0) return;
    if (const auto it = FBySlot.find(streamer->DeviceName); it != FBySlot.end()) {
        std::erase(it->second, streamer);
        // Groups that become empty are removed, so Deliver finds no entry for an unwatched slot.
        if (it->second.empty()) FBySlot.erase(it);
    }
    FList.Delete(index);
}

void TStreamerInput::ClearStreamers()
{
    std::lock_guard guard(FLock);
    // The inputs are only stopped here, not removed.
    for (TStreamInput* input : FList) input->Stop();
}

void TStreamerInput::Stop(const String& deviceName)
{
    std::lock_guard guard(FLock);
    // Only the first input of the slot, in creation order, is stopped.
    if (const auto it = FBySlot.find(deviceName); it != FBySlot.end() && !it->second.empty())
        it->second.front()->Stop();
}

int TStreamerInput::Count()
{
    std::shared_lock guard(FLock);
    return FList.Count();
}

} // namespace fc
