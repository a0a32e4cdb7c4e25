// Media distribution: the frames a device sends reach every watcher of its session slot. Each watching HTTP
// client owns one stream input; the streamer input holds them all and fans each incoming frame out to the
// inputs of the frame's slot, sharing one copy of the frame's data among them. While a slot sends nothing,
// its inputs may offer a waiting-for-video picture instead.
#pragma once

#include "UBaseTypes.h"
#include "UFuncoes.h"
#include "UListsLibrary.h"
#include "UMediaBuffers.h"
#include "UTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace fc {

// ---- Timing of the waiting picture

// Without a frame for longer than this, an input counts as timed out.
constexpr uint32_t KStreamInputTimeoutMs = 5000;
// The least time between two waiting pictures of one input.
constexpr uint32_t KWaitingPictureIntervalMs = 900;

// The millisecond clock the inputs read (TickCount, or a test's own).
using TTickSource = uint32_t (*)();

// ---- Who draws the waiting picture: the JPEG for a slot name, shared by every watcher handed it; null when it
// cannot be drawn

class TWaitingPictureProvider {
public:
    virtual ~TWaitingPictureProvider() = default;
    virtual std::shared_ptr<const TBytes> RenderWaitingImage(const String& deviceName) = 0;
};

// ---- TStreamInput: one watcher's frames; made, read and freed by one HTTP request

class TStreamInput {
public:
    TStreamInput(const String& deviceName, TWaitingPictureProvider* pictures = nullptr,
                 TTickSource ticks = TickCount);
    TStreamInput(const TStreamInput&) = delete;
    TStreamInput& operator=(const TStreamInput&) = delete;

    // The slot watched, as the client named it.
    const String DeviceName;
    // Polled only: it queues no dispatches.
    TMediaSendBuffer SendBuffer;

    // Whether the waiting picture is offered; switching on draws it for DeviceName, off drops it.
    bool WaitingInputMessage();
    void SetWaitingInputMessage(bool value);
    TBytes WaitingPicture();

    // More than 5000 ms since the last frame, or none yet.
    bool IsTimedOut();
    // A pending frame, else (timed out) the waiting picture when due. Data stays valid until the next take.
    bool GetMediaFrame(TMediaFrame& frame);
    // The same, handing out the shared frame: its Storage (the frame's, or the picture's) keeps the bytes alive
    // however long the reader holds it. Never waits.
    bool TakeMediaFrame(TSharedMediaFrame& frame);
    // Milliseconds until a take may answer differently without a new frame (the waiting picture comes due);
    // 0 when never.
    uint32_t NextChangeIn() { return NextChangeIn(FTicks()); }
    // A reader that does not wait here is woken through Waker for a frame after it found none, and on Stop.
    void SetWaker(std::shared_ptr<THTTPLiveWaker> waker) { SendBuffer.SetWaker(std::move(waker)); }
    // GetMediaFrame, waiting up to timeout for a frame or the waiting picture to come due; false on time-out
    // and once stopped. Costs no CPU while it waits.
    bool WaitMediaFrame(TMediaFrame& frame, std::chrono::milliseconds timeout);
    // Ends the client's stream loop, releases its wait and calls its waker.
    void Stop();
    bool Stopped() const { return FStopped.load(std::memory_order_acquire); }

    // Frame input of the streamer input: the frame arrived at tick `now`.
    void InputMediaFrame(const TSharedMediaFrame& frame, uint32_t now);

    // Ticks of the last frame received and the last waiting picture handed out; 0 before the first.
    uint32_t LastInputTick() const { return FLastInputTick.load(std::memory_order_relaxed); }
    uint32_t LastWaitingPictureTick() const { return FLastWaitingPictureTick.load(std::memory_order_relaxed); }

private:
    bool IsTimedOutAt(uint32_t now) const;
    // Milliseconds until GetMediaFrame may answer differently without a new frame; 0 when never.
    uint32_t NextChangeIn(uint32_t now);

    TWaitingPictureProvider* const FPictures;
    const TTickSource FTicks;
    std::atomic<uint32_t> FLastInputTick{0};
    std::atomic<bool> FHasInput{false};
    std::atomic<uint32_t> FLastWaitingPictureTick{0};
    std::atomic<bool> FStopped{false};
    // Guarded by FPictureLock.
    std::mutex FPictureLock;
    bool FWaitingPictureSent = false;
    bool FWaitingInputMessage = false;
    std::shared_ptr<const TBytes> FWaitingPicture;
    // The frame last handed out by GetMediaFrame, kept alive until the next take.
    TSharedMediaFrame FOut;
};

// Owning, in creation order.
using TStreamInputList = TSimpleObjectOwnerList<TStreamInput>;

// ---- TStreamerInput: all stream inputs, and the fan-out of each device frame to those of its slot

class TStreamerInput {
public:
    explicit TStreamerInput(TWaitingPictureProvider* pictures = nullptr, TTickSource ticks = TickCount);
    // Frees every stream input; none may be in use any more.
    ~TStreamerInput();
    TStreamerInput(const TStreamerInput&) = delete;
    TStreamerInput& operator=(const TStreamerInput&) = delete;

    // Receiving threads, any number at once: hands the frame to every input of the slot (name compared
    // without regard to case), in creation order. The frame's data is copied once, and only when some input
    // watches the slot.
    void InputMediaFrame(const String& deviceName, const TMediaFrame& frame);
    // The same for a frame whose data is shared already: no copy at all.
    void InputMediaFrame(const String& deviceName, const TSharedMediaFrame& frame);

    // HTTP threads: a new input for the slot name, owned by this list until DeleteMediaStreamer.
    TStreamInput* GetNewMediaStreamer(const String& deviceName);
    // Removes and frees the input; an input not in the list is left alone.
    void DeleteMediaStreamer(TStreamInput* streamer);
    // Stops every input (they stay listed until their owners delete them).
    void ClearStreamers();
    // Stops the first input, in creation order, of the slot name.
    void Stop(const String& deviceName);
    int Count();

private:
    using TInputGroup = std::vector<TStreamInput*>;

    // Hands the frame that share() makes (once, and only when the slot is watched) to the slot's inputs.
    template <class F>
    void Deliver(const String& deviceName, F&& share);

    TWaitingPictureProvider* const FPictures;
    const TTickSource FTicks;
    // Shared by the fan-out, so phones on different threads deliver side by side; owned by changes.
    std::shared_mutex FLock;
    TStreamInputList FList;
    // The inputs of each slot name, in creation order: the fan-out touches only the watchers of the slot.
    std::unordered_map<String, TInputGroup, TTextKeyHash, TTextKeyEqual> FBySlot;
};

} // namespace fc
