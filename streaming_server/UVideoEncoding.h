// Video encoders: each turns a picture into one compressed video frame at an output size fixed by its first
// picture. The family (JPEG by the codec library, JPEG by libjpeg, MPEG-4 and H.264 by their optional
// libraries) is made by kind through a factory; the JPEG helpers encode one picture.
#pragma once

#include "UBaseTypes.h"
#include "UBuffer.h"
#include "UFastDIB.h"
#include "UTypes.h"

#include <cstdint>
#include <memory>

namespace fc {

// ---- Parameters and results

enum class TVideoEncoderRateControl { rcQuality, rcBitrate };

struct TVideoEncodingParameters {
    int32_t Width = 320;           // below 1: the input's width
    int32_t Height = 240;          // below 1: the input's height
    bool KeepAspectRatio = false;  // fit the input into Width x Height keeping its proportions
    int32_t Quality = 70;          // JPEG quality 0 to 100
    int32_t FrameRate = 20;        // frames per second (stream codecs)
    TVideoEncoderRateControl RateControl = TVideoEncoderRateControl::rcQuality;
    int32_t Bitrate = 1048576;     // bits per second under rcBitrate
    int32_t IDistance = 20;        // frames between key frames (stream codecs)

    void SetDefaults() { *this = TVideoEncodingParameters{}; }
};

enum TEncodeResult { erError = 0, erLibraryNotLoaded = 1, erNotInitialized = 2, erOK = 3 };

// ---- The encoder base: scaling to the output size and the frame wrapper

class TVideoEncoder {
public:
    explicit TVideoEncoder(const TVideoEncodingParameters& AEncodingParameters);
    virtual ~TVideoEncoder();
    TVideoEncoder(const TVideoEncoder&) = delete;
    TVideoEncoder& operator=(const TVideoEncoder&) = delete;

    // One picture into Buffer (its content replaced) or into Stream (resized to the frame); FrameType gets
    // the frame type of the result. The base encodes nothing and answers erError.
    virtual TEncodeResult Encode(const TFastDIB& Bitmap, TBuffer& Buffer, uint16_t& FrameType);
    virtual TEncodeResult Encode(const TFastDIB& Bitmap, TBytes& Stream, uint16_t& FrameType);
    // Into the encoder's own buffer: VideoFrame's data stays valid until the next encode or the encoder's end.
    virtual TEncodeResult Encode(const TFastDIB& Bitmap, TVideoFrame& VideoFrame);
    virtual void ForceIFrame() {}
    virtual TVideoCompressionType GetCompressionType() const { return vcNone; }

    // The parameters; Width and Height hold the output size once the first picture fixed it.
    const TVideoEncodingParameters& EncodingParameters() const { return FParameters; }
    bool OutputSizeFixed() const { return FOutputSizeFixed; }

protected:
    // Fixes the output size from the first picture; later calls do nothing.
    void FixOutputSize(const TFastDIB& Input);
    // The input as a top-down picture of the output size: the input itself when it already is one.
    const TFastDIB& ScaleInput(const TFastDIB& Input);
    // Bytes of pixel data of a picture of the output size.
    int32_t OutputImageSize() const;
    // Bytes that bound every JPEG of the output size: libjpeg's worst case for 4:2:0 sampling plus headers,
    // never below the uncompressed image size.
    int32_t JPEGBufferBound() const;

    TFastDIB FScaled;
    TFastDIB FResampled;
    TBuffer FOutput;
    TVideoEncodingParameters FParameters;
    bool FOutputSizeFixed = false;
};

// ---- The family

using TVideoEncoderFactory = std::unique_ptr<TVideoEncoder> (*)(const TVideoEncodingParameters&);

struct TVideoEncoderClass {
    const char* ClassName;
    TVideoCompressionType CompressionType;
    TVideoEncoderFactory Create;
};

// Kinds 1 (JPEG by the codec library), 2 (JPEG by libjpeg), 3 (MPEG-4), 4 (H.264); none for other kinds.
const TVideoEncoderClass* GetVideoEncoderClass(uint8_t Kind);
std::unique_ptr<TVideoEncoder> CreateVideoEncoder(int32_t Kind, const TVideoEncodingParameters& Parameters);

// ---- Picture routines

// The proportional fit of Source into Target, centred in Target. Mode 1 keeps a Source that fits (Target at
// least as wide and higher) unchanged.
void FitRect(const TRect& Source, const TRect& Target, uint8_t Mode, TRect& Result);

// One picture to a JPEG by the codec library: Width and Height below 1 take the picture's; with
// KeepAspectRatio the picture is fitted into them. False on any failure; EncodeJPEGBytes then leaves Bytes
// untouched.
bool EncodeJPEGBuffer(const TFastDIB& Picture, TBuffer& Buffer, int32_t Width, int32_t Quality,
                      bool KeepAspectRatio, int32_t Height);
bool EncodeJPEGBytes(const TFastDIB& Picture, TBytes& Bytes, int32_t Width, int32_t Quality, bool KeepAspectRatio,
                     int32_t Height);

} // namespace fc
