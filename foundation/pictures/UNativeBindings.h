// The optional native libraries that both services bind at program start, and what the streaming server
// uses of them: the JPEG encoder (the waiting picture), 24-bit resizing and the video encoder entry points.
// The JPEG codec and the image library are our own code (UJPEGCodec, UImageUtils), so they are always bound;
// the others are files looked for in the program folder and stay off when missing.
#pragma once

#include "UImageUtils.h"
#include "UJPEGCodec.h"
#include "ULibraryBinding.h"

#include <string_view>

namespace fc {

// Every binding, in the order the program loads them.
enum TNativeLibrary {
    nlImageUtils,
    nlIJL,
    nlCodecH263,
    nlCodecH264,
    nlCodecMPEG4,
    nlDecoders,
    nlCodecs,
    nlSpeechCodecs,
    nlCodecAAC,
    nlSRTP,
    nlDewarpACTi1,
    nlDewarpAxis1,
    nlDewarpAxis2,
    nlDewarpDynacolor1,
    nlDewarpGrandEye1,
    nlDewarpImmervision1,
    nlDewarpOptera1,
    nlDewarpSamsung1,
    nlDewarpVivotek1,
    nlCodecJPEG,
    nlNVML,
    nlQuickSync,
    nlCodecMxPEG,
    nlCount
};

// The table: file name, entry points and check of each binding, and its state.
const TLibraryDescription& NativeLibraryDescription(TNativeLibrary Library);
TLibraryBinding& NativeLibraryBinding(TNativeLibrary Library);

// Lifecycle. Program start binds every library but the SRTP one (the JPEG codec and the image library from
// our own code, the rest from DiskSource); InitUNativeBindings registers the start procedures that choose the
// codec providers and the SRTP library's start and stop procedures; program end releases everything.
void LoadNativeLibraries();
void LoadNativeLibraries(TLibrarySource& DiskSource);
void InitUNativeBindings();
void ReleaseNativeLibraries();

// The SRTP library: bound at library start-up (kept only when all its entry points exist and srtp_init
// answers 0), shut down and released at library shutdown.
void StartSRTPBinding(TLibrarySource& Source);
void StopSRTPBinding();

// The JPEG encoder entry points; all nullptr when the JPEG codec is not bound.
struct TJPEGEncoderEntryPoints {
    TJPEGCreateEncoderFunc CreateEncoder = nullptr;
    TJPEGEncodeFunc Encode = nullptr;
    TJPEGFreeEncoderFunc FreeEncoder = nullptr;
};
TJPEGEncoderEntryPoints JPEGEncoderEntryPoints();

// 24-bit resizing by the image library.
struct TImageUtilsEntryPoints {
    TResizeRGB24Func ResizeRGB24Nearest = nullptr;
    TResizeRGB24Func ResizeRGB24Linear = nullptr;
};
bool IsImageUtilsLoaded();
TImageUtilsEntryPoints ImageUtilsEntryPoints();

// Codec providers, chosen at library start-up: a codec's own library, else the shared decoder library,
// decodes; only a codec's own library encodes (H.264 and MPEG-4).
enum TBoundVideoCodec { bvcH263, bvcH264, bvcMPEG4 };
struct TCodecProviders {
    bool HasDecoder = false;
    String DecoderLibrary; // file name of the library that decodes
    bool HasEncoder = false;
    String EncoderLibrary;
};
void SelectCodecProviders();
const TCodecProviders& CodecProviders(TBoundVideoCodec Codec);
// A decoder entry point of the chosen provider ("H264DecodeData", ...), or nullptr.
void* CodecDecoderEntryPoint(TBoundVideoCodec Codec, std::string_view Name);

// The encoder entry points of H.264 and MPEG-4 (the frame kind reported: 1 key frame, 2 other frame).
using TVideoCreateEncoderFunc = uint32_t (*)();
using TVideoFreeEncoderFunc = void (*)(uint32_t Handle);
using TVideoSetGeneralEncodingParametersFunc = bool (*)(uint32_t Handle, int32_t Width, int32_t Height,
                                                        int32_t FrameRate, bool UseBitrate, int32_t Bitrate,
                                                        int32_t Quality, int32_t IDistance);
using TVideoEncodeDataFunc = int32_t (*)(uint32_t Handle, const uint8_t* Pixels, int32_t ImageSize, int32_t* Size);
using TVideoGetEncodedDataFunc = bool (*)(uint32_t Handle, uint8_t* Buffer, int32_t* Size, int32_t* FrameKind);
struct TVideoEncoderEntryPoints {
    TVideoCreateEncoderFunc CreateEncoder = nullptr;
    TVideoFreeEncoderFunc FreeEncoder = nullptr;
    TVideoSetGeneralEncodingParametersFunc SetGeneralEncodingParameters = nullptr;
    TVideoEncodeDataFunc EncodeData = nullptr;
    TVideoGetEncodedDataFunc GetEncodedData = nullptr;
};
// All nullptr for H.263 and for a codec without an encoder.
TVideoEncoderEntryPoints VideoEncoderEntryPoints(TBoundVideoCodec Codec);

// Processor level for IJL15fix, written to "USECPU" under "SOFTWARE\Intel Corporation\PLSuite\IJLib"
// (HKEY_LOCAL_MACHINE) when that library is present. FeaturesEDX is leaf 1's EDX.
int32_t IJLProcessorLevel(std::string_view Vendor, uint32_t Family, uint32_t Model, uint32_t FeaturesEDX);
int32_t ReadIJLProcessorLevel();
void WriteIJLProcessorLevel(int32_t Level);

} // namespace fc
