// Our JPEG codec over libjpeg: the encoder entry points that the JPEG codec library binding offers
// (JPEGCreateEncoder, JPEGEncode, JPEGFreeEncoder). Safe to call from any thread; one handle is encoded
// by one call at a time.
#pragma once

#include <cstdint>

namespace fc {

// Pixel layout passed to JPEGEncode after the height: 24-bit blue-green-red pixels, top row first, each row
// padded to a multiple of 4 bytes (the layout of a 24-bit device-independent bitmap).
inline constexpr int32_t kJPEGLayoutBGR24 = 1;

using TJPEGCreateEncoderFunc = uint32_t (*)();
using TJPEGEncodeFunc = int32_t (*)(uint32_t Handle, const uint8_t* Pixels, int32_t Width, int32_t Height,
                                    int32_t Layout, int32_t Quality, uint8_t* Output, int32_t* Size);
using TJPEGFreeEncoderFunc = void (*)(uint32_t Handle);

// A new encoder handle (never 0; 0 when no encoder could be made).
uint32_t JPEGCreateEncoder();
// Encodes one picture at Quality (0 to 100) into Output. *Size is Output's capacity on entry and the JPEG's
// length on return. Answers non-zero on success; 0 for an unknown handle, bad arguments, or a JPEG that does
// not fit (then *Size is unchanged).
int32_t JPEGEncode(uint32_t Handle, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Layout,
                   int32_t Quality, uint8_t* Output, int32_t* Size);
// Frees the encoder; an unknown handle is ignored.
void JPEGFreeEncoder(uint32_t Handle);

} // namespace fc
