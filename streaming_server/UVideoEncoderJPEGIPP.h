// The JPEG video encoder over the JPEG codec library's entry points; without that library it has no codec
// handle and reports erLibraryNotLoaded.
#pragma once

#include "UVideoEncoding.h"

namespace fc {

class TVideoEncoderJPEGIPP : public TVideoEncoder {
public:
    explicit TVideoEncoderJPEGIPP(const TVideoEncodingParameters& AEncodingParameters);
    ~TVideoEncoderJPEGIPP() override;

    TEncodeResult Encode(const TFastDIB& Bitmap, TBuffer& Buffer, uint16_t& FrameType) override;
    TEncodeResult Encode(const TFastDIB& Bitmap, TBytes& Stream, uint16_t& FrameType) override;
    using TVideoEncoder::Encode;
    TVideoCompressionType GetCompressionType() const override { return vcJPEG; }

    uint32_t CodecHandle() const { return FHandle; }
    bool Initialized() const { return FInitialized; }

private:
    // Encodes into Output; Size is its capacity on entry and the JPEG's length on erOK.
    TEncodeResult EncodeInto(const TFastDIB& Bitmap, uint8_t* Output, int32_t& Size);

    uint32_t FHandle = 0;
    bool FInitialized = false;
};

} // namespace fc
