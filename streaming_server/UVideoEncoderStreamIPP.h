// What the MPEG-4 and H.264 encoders share: a codec handle from their optional library, the one-time
// parameter set-up and the encode-then-fetch calls. Entry points the library lacks count as codec failures.
#pragma once

#include "UNativeBindings.h"
#include "UVideoEncoding.h"

namespace fc {

class TVideoEncoderStreamIPP : public TVideoEncoder {
public:
    ~TVideoEncoderStreamIPP() override;

    TEncodeResult Encode(const TFastDIB& Bitmap, TBuffer& Buffer, uint16_t& FrameType) override;
    TEncodeResult Encode(const TFastDIB& Bitmap, TBytes& Stream, uint16_t& FrameType) override;
    using TVideoEncoder::Encode;

    uint32_t CodecHandle() const { return FHandle; }
    bool Initialized() const { return FInitialized; }

protected:
    // KeyFrameType and OtherFrameType: the frame types of the codec's frame kinds 1 and 2.
    TVideoEncoderStreamIPP(const TVideoEncodingParameters& AEncodingParameters, TBoundVideoCodec Codec,
                           uint16_t KeyFrameType, uint16_t OtherFrameType);

private:
    // Sets the codec up once, at the first picture; erOK when it took the parameters.
    TEncodeResult Initialize(const TFastDIB& Bitmap);
    // Encodes into Output; Size is its capacity on entry and the frame's length on erOK.
    TEncodeResult EncodeInto(const TFastDIB& Bitmap, uint8_t* Output, int32_t& Size, uint16_t& FrameType);

    TVideoEncoderEntryPoints FEntryPoints;
    uint16_t FKeyFrameType;
    uint16_t FOtherFrameType;
    uint32_t FHandle = 0;
    bool FInitTried = false;
    bool FInitialized = false;
    bool FSetUpMissing = false;
};

} // namespace fc
