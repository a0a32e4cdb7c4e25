/*
 * Drives a stream video codec, chosen by its TBoundVideoCodec, through the codec library's entry
 * points. The handle is created at construction. The general parameters are set once, at the first
 * frame. Each frame is then encoded and its output fetched. Initialize remembers the outcome of
 * its one attempt, so a failed setup is not retried. A missing setup entry point gives erError on
 * every call, and a failed setup gives erNotInitialized. Output room is OutputImageSize bytes. The
 * library's kinds 1 and 2 map to the key and other frame types given at construction.
 */
#include "UVideoEncoderStreamIPP.h"

namespace fc {

TVideoEncoderStreamIPP::TVideoEncoderStreamIPP(const TVideoEncodingParameters& AEncodingParameters,
                                               TBoundVideoCodec Codec, uint16_t KeyFrameType,
                                               uint16_t OtherFrameType)
    : TVideoEncoder(AEncodingParameters), FEntryPoints(VideoEncoderEntryPoints(Codec)), FKeyFrameType(KeyFrameType),
      FOtherFrameType(OtherFrameType)
{
    if (FEntryPoints.CreateEncoder) FHandle = FEntryPoints.CreateEncoder();
}

TVideoEncoderStreamIPP::~TVideoEncoderStreamIPP()
{
    if (FHandle != 0 && FEntryPoints.FreeEncoder) FEntryPoints.FreeEncoder(FHandle);
}

TEncodeResult TVideoEncoderStreamIPP::Initialize(const TFastDIB& Bitmap)
{
    if (!FInitTried) {
        FInitTried = true;
        // The output size is fixed first so that the width and height passed to the library are
        // final.
        FixOutputSize(Bitmap);
        if (!FEntryPoints.SetGeneralEncodingParameters)
            FSetUpMissing = true;
        else
            FInitialized = FParameters.Width > 0 && FParameters.Height > 0 &&
                           FEntryPoints.SetGeneralEncodingParameters(
                               FHandle, FParameters.Width, FParameters.Height, FParameters.FrameRate,
                               FParameters.RateControl == TVideoEncoderRateControl::rcBitrate, FParameters.Bitrate,
                               FParameters.Quality, FParameters.IDistance);
    }
    if (FSetUpMissing) return erError;
    return FInitialized ? erOK : erNotInitialized;
}

TEncodeResult TVideoEncoderStreamIPP::EncodeInto(const TFastDIB& Bitmap, uint8_t* Output, int32_t& Size,
                                                 uint16_t& FrameType)
{
    if (!FEntryPoints.EncodeData || !FEntryPoints.GetEncodedData) return erError;
    const TFastDIB& picture = ScaleInput(Bitmap);
    const int32_t capacity = Size;
    // EncodeData returns 0 on success and reports in Size how many bytes the fetch will write.
    if (FEntryPoints.EncodeData(FHandle, picture.Bits(), static_cast<int32_t>(picture.Size()), &Size) != 0)
        return erError;
    // The fetch writes Size bytes: never let it write past what we hold.
    if (Size < 0 || Size > capacity) return erError;
    int32_t kind = 0;
    // The fetch reports success as nonzero, unlike EncodeData, and gives the frame's kind.
    if (!FEntryPoints.GetEncodedData(FHandle, Output, &Size, &kind)) return erError;
    if (Size < 0 || Size > capacity) return erError;
    // With key type 300 and other type 301, kind 1 gives 300, kind 2 gives 301, and any other kind
    // gives 0.
    FrameType = kind == 1 ? FKeyFrameType : kind == 2 ? FOtherFrameType : 0;
    return erOK;
}

TEncodeResult TVideoEncoderStreamIPP::Encode(const TFastDIB& Bitmap, TBuffer& Buffer, uint16_t& FrameType)
{
    if (FHandle == 0) return erLibraryNotLoaded;
    if (Bitmap.Empty()) return erError;
    if (const TEncodeResult init = Initialize(Bitmap); init != erOK) return init;
    const int32_t imageSize = OutputImageSize();
    // Grows the buffer by its shortfall so that a frame of the full image size fits.
    if (Buffer.GetCapacity() < imageSize) Buffer.IncreasePhysicalBufferMemory(imageSize - Buffer.GetCapacity());
    int32_t size = Buffer.GetCapacity();
    const TEncodeResult result = EncodeInto(Bitmap, Buffer.Data.data(), size, FrameType);
    // The buffer's size changes only on success.
    if (result == erOK) Buffer.SetSize(size);
    return result;
}

TEncodeResult TVideoEncoderStreamIPP::Encode(const TFastDIB& Bitmap, TBytes& Stream, uint16_t& FrameType)
{
    if (FHandle == 0) return erLibraryNotLoaded;
    if (Bitmap.Empty()) return erError;
    if (const TEncodeResult init = Initialize(Bitmap); init != erOK) return init;
    Stream.resize(static_cast<size_t>(OutputImageSize()));
    int32_t size = static_cast<int32_t>(Stream.size());
    const TEncodeResult result = EncodeInto(Bitmap, Stream.data(), size, FrameType);
    if (result == erOK) Stream.resize(static_cast<size_t>(size));
    return result;
}

} // namespace fc
