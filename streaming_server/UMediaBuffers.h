// Pending media frames of one watcher. A frame's data is copied once into shared, immutable storage; every
// queue that holds the frame holds a reference to that storage, so fanning one frame out to many watchers
// costs no copy per watcher. Each queue keeps a short backlog and drops it when the watcher falls behind.
#pragma once

#include "UBaseTypes.h"
#include "UBuffer.h"
#include "UDeferredExecute.h"
#include "UHTTPLiveAnswer.h"
#include "UTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fc {

// ---- Limits of one watcher's backlog

constexpr int32_t KMaxPendingPictures = 2;
// Bounds the frames between two key frames, which the picture rule never drops.
constexpr int64_t KMaxPendingBytes = 8 * 1024 * 1024;

// A key frame: video whose frame type passes the key-frame test; audio types never count.
bool IsKeyMediaFrame(const TMediaFrame& frame);
// Whether two time stamps fall in the same millisecond (one picture).
bool SameMediaTimestamp(TDateTime a, TDateTime b);

// ---- A frame and the shared storage its Data points into; copies share the storage

struct TSharedMediaFrame {
    TMediaFrame Frame;
    std::shared_ptr<const uint8_t[]> Storage;

    // Copies the frame's Len data bytes once (none when Len is not positive or Data is missing).
    static TSharedMediaFrame Copy(const TMediaFrame& frame);
    // Wraps bytes that are already shared, with the given record fields.
    static TSharedMediaFrame Share(std::shared_ptr<const uint8_t[]> storage, const TMediaFrame& frame);
    void Clear();
};

// ---- TMediaFrameList: a ring of shared frames, oldest first; keeps its memory between frames

class TMediaFrameList {
public:
    int Count() const { return static_cast<int>(FCount); }
    bool Empty() const { return FCount == 0; }
    // Precondition: not empty.
    const TSharedMediaFrame& First() const { return FItems[FHead]; }
    const TSharedMediaFrame& Last() const { return FItems[(FHead + FCount - 1) & (FItems.size() - 1)]; }
    void Add(const TSharedMediaFrame& frame);
    void DeleteFirst();
    void Clear();

private:
    std::vector<TSharedMediaFrame> FItems; // size is zero or a power of two
    size_t FHead = 0;
    size_t FCount = 0;
};

// ---- TMediaFrameBuffer: the pending frames with their picture and byte counts, under one lock

class TMediaFrameBuffer {
public:
    TMediaFrameBuffer() = default;
    TMediaFrameBuffer(const TMediaFrameBuffer&) = delete;
    TMediaFrameBuffer& operator=(const TMediaFrameBuffer&) = delete;

    // A plain (not re-entrant) lock, so a reader can wait on it with a condition variable; a caller that
    // holds it across several steps uses the ...Locked forms.
    std::mutex& CriticalSection() { return FLock; }

    // Each operation takes the lock. AddFrame copies the frame's data; the shared form only adds a reference.
    bool AddFrame(const TMediaFrame& frame);
    bool AddFrame(const TSharedMediaFrame& frame);
    // The oldest frame, left buffered. With a buffer, its data is copied there (after the buffer is emptied
    // unless appending) and Data points at the copy; without, Data points into the shared storage.
    bool GetFrame(TMediaFrame& frame, TBuffer* buffer = nullptr, bool appendBuffer = false);
    bool GetFrame(TSharedMediaFrame& frame);
    void DeleteOneFrame();
    void DeleteAllFrames();

    // Counts: pictures are runs of frames with the same time stamp to the millisecond.
    int32_t PictureCount();
    int32_t FrameCount();
    int64_t PendingBytes();

    // The same with the lock already held by the caller.
    void AddFrameLocked(const TSharedMediaFrame& frame);
    bool GetFrameLocked(TSharedMediaFrame& frame) const;
    void DeleteOneFrameLocked();
    void DeleteAllFramesLocked();
    int32_t PictureCountLocked() const { return FPictureCount; }
    int32_t FrameCountLocked() const { return Frames.Count(); }
    int64_t PendingBytesLocked() const { return FPendingBytes; }

private:
    std::mutex FLock;
    TMediaFrameList Frames;
    int32_t FPictureCount = 0;
    int64_t FPendingBytes = 0;
};

// ---- TMediaSendBuffer: one watcher's queue with the backlog rules, taken by polling, waiting or dispatch

class TMediaSendBuffer {
public:
    // With dispatching, each added frame may be handed to OnSendFrame on the creating thread, whose message
    // loop must run, and the buffer must be destroyed there; without, frames are only taken by GetMediaFrame
    // and nothing is ever queued for dispatch.
    explicit TMediaSendBuffer(bool dispatching = false);
    ~TMediaSendBuffer();
    TMediaSendBuffer(const TMediaSendBuffer&) = delete;
    TMediaSendBuffer& operator=(const TMediaSendBuffer&) = delete;

    // Limits; set before frames arrive.
    int32_t MaxPendingPictures = KMaxPendingPictures;
    int64_t MaxPendingBytes = KMaxPendingBytes;

    // Events: asked after each added frame (canDispatch starts true); receives dispatched frames.
    std::function<void(TMediaSendBuffer& sender, bool& canDispatch)> OnCanDispatch;
    std::function<void(TMediaSendBuffer& sender, const TMediaFrame& frame)> OnSendFrame;

    // Producer side: queues the frame and wakes a waiting reader. Video starts at a key frame; a key frame or
    // audio arriving over MaxPendingPictures, or a frame that would pass MaxPendingBytes, drops the backlog
    // (after audio or the byte bound, video resumes at the next key frame).
    void AddMediaFrame(const TMediaFrame& frame);
    void AddMediaFrame(const TSharedMediaFrame& frame);
    void DispatchOneFrame();

    // Reader side: takes the oldest frame; its Data stays valid until the next take from this buffer.
    bool GetMediaFrame(TMediaFrame& frame);
    // The same without waiting, handing out the shared frame: its Storage keeps the bytes alive as long as the
    // reader holds it. Finding nothing arms the waker (SetWaker), so it is called for the next frame added.
    bool TakeMediaFrame(TSharedMediaFrame& frame);
    // A reader that does not wait here: Waker is called when a frame is added after a take found nothing, and
    // on Wake. At most one wake per empty take keeps the fan-out cheap. None: no wakes.
    void SetWaker(std::shared_ptr<THTTPLiveWaker> waker);
    // Arms the waker as an empty take does: for a reader that looked elsewhere and now waits for a frame.
    void ArmWaker();
    // Frames added so far; a reader notes it before looking and waits for it to change.
    uint64_t AddedCount();
    // Waits until a frame is added after `seen` was noted, Wake is called or the time comes; true when a
    // frame was added.
    bool WaitForFrame(uint64_t seen, std::chrono::steady_clock::time_point until);
    // Releases every WaitForFrame now and each later one at once, and calls the waker; for ending a reader for
    // good.
    void Wake();

    // State.
    TMediaFrameBuffer& FrameBuffer() { return FFrameBuffer; }
    bool VideoSynchronized();
    bool Dispatching() const { return FDispatching; }

private:
    std::unique_ptr<TDeferredExecute> Execute;
    TMediaFrameBuffer FFrameBuffer;
    TSharedMediaFrame FOutput; // the frame last taken out; keeps its data alive for the reader
    bool FDispatching = false;
    bool FVideoSynchronized = false;
    // Guarded by the frame buffer's lock.
    std::condition_variable FFrameAdded;
    uint64_t FAddedCount = 0;
    int FWaiters = 0;
    bool FWoken = false;
    std::shared_ptr<THTTPLiveWaker> FWaker;
    bool FWakeArmed = false;
};

} // namespace fc
