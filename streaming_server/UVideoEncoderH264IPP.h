// The H.264 video encoder over the H.264 codec library (key frames 300, other frames 301).
#pragma once

#include "UVideoEncoderStreamIPP.h"

namespace fc {

class TVideoEncoderH264IPP : public TVideoEncoderStreamIPP {
public:
    explicit TVideoEncoderH264IPP(const TVideoEncodingParameters& AEncodingParameters)
        : TVideoEncoderStreamIPP(AEncodingParameters, bvcH264, 300, 301)
    {
    }
    TVideoCompressionType GetCompressionType() const override { return vcH264; }
};

} // namespace fc
