// The MPEG-4 video encoder over the MPEG-4 codec library (key frames 100, other frames 101).
#pragma once

#include "UVideoEncoderStreamIPP.h"

namespace fc {

class TVideoEncoderMPEG4IPP : public TVideoEncoderStreamIPP {
public:
    explicit TVideoEncoderMPEG4IPP(const TVideoEncodingParameters& AEncodingParameters)
        : TVideoEncoderStreamIPP(AEncodingParameters, bvcMPEG4, 100, 101)
    {
    }
    TVideoCompressionType GetCompressionType() const override { return vcMPEG4; }
};

} // namespace fc
