// The JPEG video encoder over libjpeg; it needs no optional library.
#pragma once

#include "UJPEGImage.h"
#include "UVideoEncoding.h"

#include <memory>

namespace fc {

class TVideoEncoderJPEGNative : public TVideoEncoder {
public:
    explicit TVideoEncoderJPEGNative(const TVideoEncodingParameters& AEncodingParameters);
    ~TVideoEncoderJPEGNative() override;

    TEncodeResult Encode(const TFastDIB& Bitmap, TBuffer& Buffer, uint16_t& FrameType) override;
    TEncodeResult Encode(const TFastDIB& Bitmap, TBytes& Stream, uint16_t& FrameType) override;
    using TVideoEncoder::Encode;
    TVideoCompressionType GetCompressionType() const override { return vcJPEG; }

private:
    // The compressor, made with the encoder's quality and set to its best speed.
    TJPEGImage FJPEG;
    // The target at the fixed output size that every frame is drawn into before compressing.
    std::unique_ptr<TFastDIB> FBitmap;
    // The resampling target for sources of another size; it is kept between frames.
    TFastDIB FResampling;
    TBytes FStream;
};

} // namespace fc
