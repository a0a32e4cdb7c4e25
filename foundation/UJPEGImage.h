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

// Decoded pictures larger than this on either side are refused before any pixel memory is taken.
constexpr int32_t kMaxJPEGDecodeDimension = 16384;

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
    // Decodes a JPEG file image (greyscale or colour) into Picture as a top-down 24-bit picture; false, and
    // Picture unchanged, for data that is not a decodable JPEG, a file that ends early or too large a picture.
    bool Decompress(const uint8_t* Data, size_t Len, TFastDIB& Picture) const;
    bool Decompress(const TBytes& Data, TFastDIB& Picture) const
    {
        return Decompress(Data.data(), Data.size(), Picture);
    }
};

} // namespace fc
