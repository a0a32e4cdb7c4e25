// JPEG files to and from our 24-bit pictures, over libjpeg: the encoder of the native JPEG video encoder
// and the picture codec of records that carry a JPEG. One object is used by one thread at a time.
#pragma once

#include "UBaseTypes.h"
#include "UFastDIB.h"

#include <cstddef>
#include <cstdint>

namespace fc {

// Decoding trades quality for speed (integer transform, plain chroma upsampling); encoding always writes a
// baseline JPEG.
enum class TJPEGPerformance { BestQuality, BestSpeed };

// Limits on JPEG input, which often comes from peers: a picture larger than this on either side or in all is
// refused before any pixel memory is taken, and a progressive file with more scans than this stops decoding
// (each scan walks the whole picture again).
constexpr int32_t kMaxJPEGDecodeDimension = 16384;
constexpr int64_t kMaxJPEGDecodePixels = 40'000'000;
constexpr int32_t kMaxJPEGDecodeScans = 100;

// Why a decode answered false.
enum class TJPEGDecodeResult {
    Decoded,
    NotJPEG,       // no data, no JPEG header, or a picture libjpeg cannot give as colour pixels
    TooLarge,      // over kMaxJPEGDecodeDimension or kMaxJPEGDecodePixels
    Truncated,     // the file or a data segment ends early: decoding stops there rather than inventing rows
    TooManyScans,  // over kMaxJPEGDecodeScans
    OverAllowance, // would cost more memory than the open peer load has left (TPeerLoad), which is refused
    Failed,        // corrupt data or no memory
};

class TJPEGImage {
public:
    explicit TJPEGImage(int32_t Quality = 75, TJPEGPerformance Performance = TJPEGPerformance::BestQuality)
        : CompressionQuality(Quality), Performance(Performance)
    {
    }

    // 0 to 100; values outside are clamped.
    int32_t CompressionQuality;
    TJPEGPerformance Performance;

    // Appends nothing and answers false for an empty picture or a libjpeg failure; otherwise Output holds
    // the JPEG file image (replacing its content).
    bool Compress(const TFastDIB& Picture, TBytes& Output) const;
    // Decodes a JPEG file image (greyscale or colour) into Picture's pixels as a top-down 24-bit picture;
    // Picture keeps its drawing state. Inside a peer load, what the decode would hold at once (the picture and
    // libjpeg's buffers, as the header announces them) is checked before any of it is made. Anything but
    // Decoded leaves Picture unchanged and the decoder freed; nothing raises.
    TJPEGDecodeResult Decode(const uint8_t* Data, size_t Len, TFastDIB& Picture) const;
    bool Decompress(const uint8_t* Data, size_t Len, TFastDIB& Picture) const
    {
        return Decode(Data, Len, Picture) == TJPEGDecodeResult::Decoded;
    }
    bool Decompress(const TBytes& Data, TFastDIB& Picture) const
    {
        return Decompress(Data.data(), Data.size(), Picture);
    }
};

} // namespace fc
