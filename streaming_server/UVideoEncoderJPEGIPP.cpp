/*
 * Encodes each bitmap as one JPEG through the JPEG codec library's entry points, each looked up
 * when it is used. Without a codec handle both Encode overloads return erLibraryNotLoaded, and a
 * missing encode entry point gives erError. Each overload first fixes the output size and marks
 * the encoder initialized. It then offers EncodeInto room for JPEGBufferBound bytes and keeps only
 * the length reported back. Every frame encoded is tagged frame type 1.
 */
#include "UVideoEncoderJPEGIPP.h"

#include "UNativeBindings.h"

namespace fc {

TVideoEncoderJPEGIPP::TVideoEncoderJPEGIPP(const TVideoEncodingParameters& AEncodingParameters)
    : TVideoEncoder(AEncodingParameters)
{
    // Without a create entry point the handle stays 0, which each Encode reports as
    // erLibraryNotLoaded.
    if (auto create = JPEGEncoderEntryPoints().CreateEncoder) FHandle = create();
}

TVideoEncoderJPEGIPP::~TVideoEncoderJPEGIPP()
{
    if (FHandle == 0) return;
    // Only a handle that was created is freed.
    if (auto free = JPEGEncoderEntryPoints().FreeEncoder) free(FHandle);
}

TEncodeResult TVideoEncoderJPEGIPP::Encode(const TFastDIB& Bitmap, TBuffer& Buffer, uint16_t& FrameType)
{
    if (FHandle == 0) return erLibraryNotLoaded;
    if (Bitmap.Empty()) return erError;
    FixOutputSize(Bitmap);
    // Set once the output size is fixed, even when the encode below then fails.
    FInitialized = true;
    const int32_t bound = JPEGBufferBound();
    // Grows the buffer by its shortfall so that its capacity reaches the bound; a larger buffer
    // keeps its whole capacity on offer.
    if (Buffer.GetCapacity() < bound) Buffer.IncreasePhysicalBufferMemory(bound - Buffer.GetCapacity());
    int32_t size = Buffer.GetCapacity();
    const TEncodeResult result = EncodeInto(Bitmap, Buffer.Data.data(), size);
    if (result != erOK) return result;
    // On failure the buffer's size is left as it was.
    Buffer.SetSize(size);
    FrameType = 1;
    return erOK;
}

TEncodeResult TVideoEncoderJPEGIPP::Encode(const TFastDIB& Bitmap, TBytes& Stream, uint16_t& FrameType)
{
    if (FHandle == 0) return erLibraryNotLoaded;
    if (Bitmap.Empty()) return erError;
    FixOutputSize(Bitmap);
    FInitialized = true;
    // Sized to the bound, then cut to the reported length: a bound of 100000 and a 23000-byte JPEG
    // leave 23000 bytes.
    Stream.resize(static_cast<size_t>(JPEGBufferBound()));
    int32_t size = static_cast<int32_t>(Stream.size());
    const TEncodeResult result = EncodeInto(Bitmap, Stream.data(), size);
    if (result != erOK) return result;
    Stream.resize(static_cast<size_t>(size));
    FrameType = 1;
    return erOK;
}

TEncodeResult TVideoEncoderJPEGIPP::EncodeInto(const TFastDIB& Bitmap, uint8_t* Output, int32_t& Size)
{
    // No output size to encode at.
    if (FParameters.Width < 1 || FParameters.Height < 1) return erError;
    auto encode = JPEGEncoderEntryPoints().Encode;
    if (!encode) return erError;
    const TFastDIB& picture = ScaleInput(Bitmap);
    const int32_t capacity = Size;
    // The library returns 0 on failure; Size goes in as the capacity and comes back as the JPEG's
    // length.
    if (encode(FHandle, picture.Bits(), picture.Width(), picture.AbsHeight(), kJPEGLayoutBGR24, FParameters.Quality,
               Output, &Size) == 0)
        return erError;
    // A library that reports more than it was given is not believed.
    if (Size < 0 || Size > capacity) return erError;
    return erOK;
}

} // namespace fc
