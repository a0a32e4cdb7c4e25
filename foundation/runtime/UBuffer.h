// The growable byte buffer: socket readers append to it and protocol parsers cut complete frames off
// its front. The logical size is kept apart from the storage's length (the capacity); storage grows to
// exactly what a write needs and is cut back only after a minute without a resize.
#pragma once

#include "UBaseTypes.h"

#include <cstdint>
#include <mutex>

namespace fc {

class TBuffer {
public:
    TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // The content is the first Size bytes of Data; bytes between Size and the capacity carry no meaning.
    TBytes Data;
    int32_t Size = 0;
    // Bits (0 to 7) already used by PutBits in the last byte; 0 means the next bit starts a new byte.
    int32_t BitPos = 0;
    // Millisecond tick of creation or of the last physical resize.
    uint32_t LastResizeTick = 0;

    // Accessors and sizing; these take no lock (single-owner uses).
    int32_t GetSize() const { return Size; }
    int32_t GetCapacity() const { return static_cast<int32_t>(Data.size()); }
    TBytes GetBytes() const;
    void SetSize(int32_t newSize);
    void IncreasePhysicalBufferMemory(int32_t amount);

    // Writes under the buffer's lock; each leaves the buffer byte-aligned (BitPos 0).
    void AddBuffer(const void* data, int32_t pos, int32_t len);
    void AppendBuffer(const void* data, int32_t len);
    void AppendBuffer(const TBytes& data);
    void AppendFromBuffer(const TBuffer& buffer); // the source's lock is not taken
    void ClearBuffer(bool releaseMemory);
    void DeleteBuffer(int32_t len);
    void RewriteBuffer(const void* data, int32_t len);
    void RewriteFromBuffer(const TBuffer& buffer); // the source's lock is not taken

    // Appends the low bitCount (1 to 32) bits of value, most significant first; takes no lock.
    void PutBits(uint32_t value, int32_t bitCount);

    // The buffer's own re-entrant lock, for owners that guard several steps together.
    void Lock() { CriticalSection.lock(); }
    void Unlock() { CriticalSection.unlock(); }

    // Milliseconds since an arbitrary start, wrapping at 2^32; the clock LastResizeTick is read on.
    static uint32_t TickCount();

private:
    void Resize(int32_t newSize);
    void TrimIfIdle();

    std::recursive_mutex CriticalSection;
};

} // namespace fc
