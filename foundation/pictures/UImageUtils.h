// Our resizing of 24-bit pictures, standing in for the image library's entry points of the same names.
#pragma once

#include <cstdint>

namespace fc {

// Resizes the Source picture (3 bytes per pixel, rows SourceStride bytes apart; a negative stride walks
// upwards) into the Target picture. Bytes of a row beyond its pixels are left untouched. Answers 1, or 0
// for a null picture, a size below 1 or above 65536, or a stride shorter than a row. The two pictures
// must not overlap.
using TResizeRGB24Func = int32_t (*)(uint8_t* Target, int32_t TargetStride, int32_t TargetWidth,
                                     int32_t TargetHeight, const uint8_t* Source, int32_t SourceStride,
                                     int32_t SourceWidth, int32_t SourceHeight);

// Nearest neighbour: each target pixel takes the source pixel under its centre.
int32_t ResizeRGB24Nearest(uint8_t* Target, int32_t TargetStride, int32_t TargetWidth, int32_t TargetHeight,
                           const uint8_t* Source, int32_t SourceStride, int32_t SourceWidth,
                           int32_t SourceHeight);
// Bilinear: each target pixel blends the four source pixels around its centre.
int32_t ResizeRGB24Linear(uint8_t* Target, int32_t TargetStride, int32_t TargetWidth, int32_t TargetHeight,
                          const uint8_t* Source, int32_t SourceStride, int32_t SourceWidth,
                          int32_t SourceHeight);

} // namespace fc
