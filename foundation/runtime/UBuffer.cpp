/*
 * Implements TBuffer, a byte buffer whose logical Size is kept apart from the length of its Data
 * vector. AddBuffer, AppendBuffer and RewriteBuffer lock the buffer, grow storage through Resize
 * and end with BitPos at 0. PutBits appends bit fields without locking and records the used bits
 * of the last byte in BitPos. Resize grows the vector to exactly the needed size and stamps
 * LastResizeTick; when no growth is needed, it cuts storage back to Size once more than
 * TrimAfterIdleMs has passed since that stamp.
 */
#include "UBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace fc {
namespace {

// Idle interval in milliseconds after which a Resize that needs no growth cuts storage back to
// Size.
constexpr uint32_t TrimAfterIdleMs = 60000;

// Copies the source first when it lies inside our own storage, which a resize may move.
template <class F>
void WithStableSource(const TBytes& storage, const void* data, int32_t len, F&& write)
{
    auto p = static_cast<const uint8_t*>(data);
    if (!storage.empty() && p >= storage.data() && p < storage.data() + storage.size()) {
        TBytes copy(p, p + len);
        write(copy.data());
    } else {
        write(p);
    }
}

} // namespace

uint32_t TBuffer::TickCount()
{
    using namespace std::chrono;
    // Truncating to 32 bits makes the tick wrap about every 49.7 days; the unsigned subtraction in
    // TrimIfIdle still gives the elapsed time across one wrap.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TBuffer::TBuffer() : LastResizeTick(TickCount()) {}

TBytes TBuffer::GetBytes() const
{
    // Copies only the content, not the slack between Size and the capacity.
    return TBytes(Data.begin(), Data.begin() + Size);
}

void TBuffer::SetSize(int32_t newSize)
{
    // A negative size empties the buffer instead of failing.
    if (newSize < 0) {
        Size = 0;
        return;
    }
    // Grows storage by the shortfall only; unlike Resize, this neither stamps LastResizeTick nor
    // trims.
    if (GetCapacity() < newSize) IncreasePhysicalBufferMemory(newSize - GetCapacity());
    Size = newSize;
}

void TBuffer::IncreasePhysicalBufferMemory(int32_t amount)
{
    if (amount <= 0) return;
    // The new bytes are zero-filled, and Size is left alone, so the added room stays outside the
    // content.
    Data.resize(Data.size() + static_cast<size_t>(amount), 0);
}

void TBuffer::Resize(int32_t newSize)
{
    // Size is set before the comparison so the new size is tested: Size 10, capacity 16,
    // Resize(20) makes the vector 20 long.
    Size = std::max(newSize, 0);
    if (GetCapacity() < Size) {
        // The visible capacity is exact; the vector's own reserve keeps repeated appends amortized.
        Data.resize(static_cast<size_t>(Size), 0);
        LastResizeTick = TickCount();
    } else {
        TrimIfIdle();
    }
}

void TBuffer::TrimIfIdle()
{
    uint32_t now = TickCount();
    // Unsigned subtraction survives a wrap: with LastResizeTick 4294967000 and now 1000, the
    // elapsed time is 1296 ms.
    if (static_cast<uint32_t>(now - LastResizeTick) <= TrimAfterIdleMs) return;
    Data.resize(static_cast<size_t>(Size));
    Data.shrink_to_fit();
    LastResizeTick = now;
}

void TBuffer::AddBuffer(const void* data, int32_t pos, int32_t len)
{
    if (len <= 0) return;
    std::lock_guard lock(CriticalSection);
    // An insertion point outside the content would write outside the storage.
    pos = std::clamp(pos, 0, Size);
    WithStableSource(Data, data, len, [&](const uint8_t* src) {
        int32_t old = Size;
        Resize(old + len);
        // The tail moves right with memmove because the ranges overlap: Size 5, pos 2, len 3 moves
        // bytes 2..4 to 5..7, then src fills 2..4.
        std::memmove(Data.data() + pos + len, Data.data() + pos, static_cast<size_t>(old - pos));
        std::memcpy(Data.data() + pos, src, static_cast<size_t>(len));
    });
    BitPos = 0;
}

void TBuffer::AppendBuffer(const void* data, int32_t len)
{
    if (len <= 0) return;
    std::lock_guard lock(CriticalSection);
    WithStableSource(Data, data, len, [&](const uint8_t* src) {
        Resize(Size + len);
        // Resize has already added len to Size, so Size - len is the old end of the content.
        std::memcpy(Data.data() + Size - len, src, static_cast<size_t>(len));
    });
    BitPos = 0;
}

void TBuffer::AppendBuffer(const TBytes& data)
{
    if (data.empty()) return;
    AppendBuffer(data.data(), static_cast<int32_t>(data.size()));
}

void TBuffer::AppendFromBuffer(const TBuffer& buffer)
{
    AppendBuffer(buffer.Data.data(), buffer.Size);
}

void TBuffer::ClearBuffer(bool releaseMemory)
{
    std::lock_guard lock(CriticalSection);
    Size = 0;
    BitPos = 0;
    // Swapping with an empty vector frees the storage, which resetting Size alone would keep.
    if (releaseMemory) TBytes().swap(Data);
}

void TBuffer::DeleteBuffer(int32_t len)
{
    std::lock_guard lock(CriticalSection);
    // An over-long count empties the buffer; a negative one removes nothing.
    len = std::clamp(len, 0, Size);
    // The remaining content slides to the front; the capacity is unchanged.
    if (len > 0) std::memmove(Data.data(), Data.data() + len, static_cast<size_t>(Size - len));
    Size -= len;
    BitPos = 0;
}

void TBuffer::RewriteBuffer(const void* data, int32_t len)
{
    if (len <= 0) return;
    std::lock_guard lock(CriticalSection);
    WithStableSource(Data, data, len, [&](const uint8_t* src) {
        Resize(len);
        std::memmove(Data.data(), src, static_cast<size_t>(len));
    });
    BitPos = 0;
}

void TBuffer::RewriteFromBuffer(const TBuffer& buffer)
{
    RewriteBuffer(buffer.Data.data(), buffer.Size);
}

void TBuffer::PutBits(uint32_t value, int32_t bitCount)
{
    if (bitCount < 1 || bitCount > 32) return;
    // A partly used last byte needs a last byte; SetSize or DeleteBuffer may have taken it away.
    int32_t b = Size > 0 ? BitPos : 0;
    // These are the bits that do not fit into the partly used byte. With b=3 and bitCount=10, five
    // bits fit, so needed=5 and add=1.
    int32_t needed = b > 0 ? bitCount + b - 8 : bitCount;
    int32_t add = needed > 0 ? (needed + 7) / 8 : 0;
    Resize(Size + add);
    // p points at the partly used last byte, which comes before the added bytes, or at the first
    // new byte.
    uint8_t* p = Data.data() + (b > 0 ? Size - add - 1 : Size - add);
    // Moves the field's top bit to bit 31 and shifts out higher bits. The % 32 keeps a bitCount of
    // 32 from shifting by 32.
    uint32_t shifted = value << ((32 - bitCount) % 32);
    if (b == 0) {
        p[0] = static_cast<uint8_t>(shifted >> 24);
        if (bitCount > 8) p[1] = static_cast<uint8_t>(shifted >> 16);
        if (bitCount > 16) p[2] = static_cast<uint8_t>(shifted >> 8);
        if (bitCount > 24) p[3] = static_cast<uint8_t>(shifted);
    } else {
        // keep preserves the b bits already used at the top of the last byte; the new bits go
        // below them.
        uint8_t keep = static_cast<uint8_t>(0xFF << (8 - b));
        // With b=3, shifted >> 27 puts the first five new bits into the low five bits of p[0].
        p[0] = static_cast<uint8_t>((p[0] & keep) | (shifted >> (24 + b)));
        if (bitCount > 8 - b) {
            // Drops the bits already placed so the rest start at the top bit of p[1].
            shifted <<= (8 - b);
            p[1] = static_cast<uint8_t>(shifted >> 24);
            if (bitCount > 16 - b) p[2] = static_cast<uint8_t>(shifted >> 16);
            if (bitCount > 24 - b) p[3] = static_cast<uint8_t>(shifted >> 8);
            if (bitCount > 32 - b) p[4] = static_cast<uint8_t>(shifted);
        }
    }
    // With b=3 and bitCount=10, 13 bits are used, so BitPos becomes 5 in the new last byte.
    BitPos = (b + bitCount) % 8;
}

} // namespace fc
