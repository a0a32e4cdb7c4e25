/*
 * Resizes pictures of packed 3-byte pixels, each given as a pointer, a signed stride, a width and
 * a height, either by nearest neighbour or by bilinear blending. Both entry points check both
 * pictures with ValidPicture and fall back to a row-by-row copy when the sizes match. Otherwise
 * they work out the source position of every target column once, then walk the target rows and
 * pick each row's source rows from its index. Row multiplies by the signed stride, so a negative
 * stride walks upwards from the given pointer. Calls share no state.
 */
#include "UImageUtils.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fc {
namespace {

// Keeps the fixed-point position arithmetic below within 64 bits.
constexpr int32_t kMaxDimension = 65536;

bool ValidPicture(const void* Pixels, int32_t Stride, int32_t Width, int32_t Height)
{
    // The stride's magnitude must hold a whole row of pixels, whichever way it points; at 65536
    // pixels wide that is 196608 bytes, which still fits an int32.
    return Pixels && Width > 0 && Height > 0 && Width <= kMaxDimension && Height <= kMaxDimension &&
           std::llabs(static_cast<long long>(Stride)) >= 3LL * Width;
}

const uint8_t* Row(const uint8_t* Pixels, int32_t Stride, int64_t Y)
{
    // Widening before multiplying keeps Stride * Y from overflowing 32 bits, for example 196608 *
    // 65535.
    return Pixels + static_cast<ptrdiff_t>(Stride) * Y;
}

uint8_t* Row(uint8_t* Pixels, int32_t Stride, int64_t Y)
{
    return Pixels + static_cast<ptrdiff_t>(Stride) * Y;
}

bool CopySameSize(uint8_t* Target, int32_t TargetStride, const uint8_t* Source, int32_t SourceStride,
                  int32_t Width, int32_t Height)
{
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(Row(Target, TargetStride, y), Row(Source, SourceStride, y), static_cast<size_t>(Width) * 3);
    // The callers return this bool as their int32 answer, so a plain copy answers 1.
    return true;
}

// Source index under the centre of target pixel I, when Target pixels cover Source pixels.
int32_t CentreIndex(int64_t I, int32_t Target, int32_t Source)
{
    // Worked example with Target 4 and Source 10: I 0 gives 10 / 8 = 1, and I 3 gives 70 / 8 = 8.
    // The min keeps the result at or below the last source index.
    const int64_t index = ((2 * I + 1) * Source) / (2 * static_cast<int64_t>(Target));
    return static_cast<int32_t>(std::min<int64_t>(Source - 1, index));
}

// Source position of target pixel I's centre in 8.8 fixed point: left index and weight of the right one.
struct TSample {
    int32_t Low;
    int32_t High;
    uint32_t Weight; // 0 to 255
};

std::vector<TSample> Samples(int32_t Target, int32_t Source)
{
    std::vector<TSample> s(static_cast<size_t>(Target));
    for (int64_t i = 0; i < Target; ++i) {
        // (i + 0.5) * Source / Target - 0.5, in 1/256 units
        int64_t pos = ((2 * i + 1) * Source * 256) / (2 * static_cast<int64_t>(Target)) - 128;
        // When enlarging, the edge centres fall outside the source centres. With Target 4 and
        // Source 2, i 0 gives 64 - 128 = -64, clamped to 0; i 3 gives 448 - 128 = 320, clamped to
        // 256.
        pos = std::clamp<int64_t>(pos, 0, static_cast<int64_t>(Source - 1) * 256);
        const auto low = static_cast<int32_t>(pos >> 8);
        // High is held to the last index, so at the right or bottom edge Low and High are the same
        // pixel and the weight is 0.
        s[static_cast<size_t>(i)] = {low, std::min(low + 1, Source - 1), static_cast<uint32_t>(pos & 255)};
    }
    return s;
}

} // namespace

int32_t ResizeRGB24Nearest(uint8_t* Target, int32_t TargetStride, int32_t TargetWidth, int32_t TargetHeight,
                           const uint8_t* Source, int32_t SourceStride, int32_t SourceWidth,
                           int32_t SourceHeight)
{
    if (!ValidPicture(Target, TargetStride, TargetWidth, TargetHeight) ||
        !ValidPicture(Source, SourceStride, SourceWidth, SourceHeight))
        return 0;
    if (TargetWidth == SourceWidth && TargetHeight == SourceHeight)
        return CopySameSize(Target, TargetStride, Source, SourceStride, TargetWidth, TargetHeight);

    // Byte offsets of the source columns are worked out once and reused for every target row.
    std::vector<int32_t> columns(static_cast<size_t>(TargetWidth));
    for (int32_t x = 0; x < TargetWidth; ++x)
        columns[static_cast<size_t>(x)] = CentreIndex(x, TargetWidth, SourceWidth) * 3;
    for (int32_t y = 0; y < TargetHeight; ++y) {
        const uint8_t* src = Row(Source, SourceStride, CentreIndex(y, TargetHeight, SourceHeight));
        uint8_t* dst = Row(Target, TargetStride, y);
        for (int32_t x = 0; x < TargetWidth; ++x, dst += 3)
            std::memcpy(dst, src + columns[static_cast<size_t>(x)], 3);
    }
    return 1;
}

int32_t ResizeRGB24Linear(uint8_t* Target, int32_t TargetStride, int32_t TargetWidth, int32_t TargetHeight,
                          const uint8_t* Source, int32_t SourceStride, int32_t SourceWidth,
                          int32_t SourceHeight)
{
    if (!ValidPicture(Target, TargetStride, TargetWidth, TargetHeight) ||
        !ValidPicture(Source, SourceStride, SourceWidth, SourceHeight))
        return 0;
    if (TargetWidth == SourceWidth && TargetHeight == SourceHeight)
        return CopySameSize(Target, TargetStride, Source, SourceStride, TargetWidth, TargetHeight);

    const auto columns = Samples(TargetWidth, SourceWidth);
    const auto rows = Samples(TargetHeight, SourceHeight);
    for (int32_t y = 0; y < TargetHeight; ++y) {
        const TSample& r = rows[static_cast<size_t>(y)];
        const uint8_t* top = Row(Source, SourceStride, r.Low);
        const uint8_t* bottom = Row(Source, SourceStride, r.High);
        const uint32_t wy = r.Weight;
        // dst moves 3 bytes per pixel, so any padding after a row's pixels is never written.
        uint8_t* dst = Row(Target, TargetStride, y);
        for (const TSample& c : columns) {
            const uint32_t wx = c.Weight;
            const uint8_t* tl = top + c.Low * 3;
            const uint8_t* tr = top + c.High * 3;
            const uint8_t* bl = bottom + c.Low * 3;
            const uint8_t* br = bottom + c.High * 3;
            // Each byte blends horizontally in 1/256 units, then vertically; the total weight is
            // 65536, and adding 32768 rounds before the shift. With tl 0, tr 255, wx 128 and wy 0,
            // upper is 32640 and the result is (8355840 + 32768) >> 16 = 128.
            for (int k = 0; k < 3; ++k) {
                const uint32_t upper = tl[k] * (256 - wx) + tr[k] * wx;
                const uint32_t lower = bl[k] * (256 - wx) + br[k] * wx;
                *dst++ = static_cast<uint8_t>((upper * (256 - wy) + lower * wy + 32768) >> 16);
            }
        }
    }
    return 1;
}

} // namespace fc
