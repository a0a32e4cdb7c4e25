/*
 * Encodes each bitmap as a JPEG with the built-in compressor at its best speed. The output size
 * and the 24-bit target bitmap are set up on the first call. A bitmap of that size is drawn
 * straight into the target, and any other is resampled first. The TBuffer overload encodes into a
 * member byte stream and then copies that stream into the buffer.
 */
#include "UVideoEncoderJPEGNative.h"

namespace fc {

TVideoEncoderJPEGNative::TVideoEncoderJPEGNative(const TVideoEncodingParameters& AEncodingParameters)
    : TVideoEncoder(AEncodingParameters), FJPEG(AEncodingParameters.Quality, TJPEGPerformance::BestSpeed)
{
}

TVideoEncoderJPEGNative::~TVideoEncoderJPEGNative() = default;

TEncodeResult TVideoEncoderJPEGNative::Encode(const TFastDIB& Bitmap, TBytes& Stream, uint16_t& FrameType)
{
    if (Bitmap.Empty()) return erError;
    if (!FOutputSizeFixed) {
        FixOutputSize(Bitmap);
        FBitmap = CreateBitmap24();
        // Without a positive size the target is not sized here, and the empty check below returns
        // erError.
        if (FParameters.Width > 0 && FParameters.Height > 0) FBitmap->SetSize(FParameters.Width, -FParameters.Height);
    }
    if (FBitmap->Empty()) return erError;
    if (Bitmap.Width() == FBitmap->Width() && Bitmap.AbsHeight() == FBitmap->AbsHeight()) {
        Bitmap.Draw(*FBitmap, 0, 0);
    } else {
        // The scratch bitmap keeps the source's row order through the sign of its height. It is
        // resized only when the width or the signed height changes, so frames of a steady size
        // reuse it.
        const int32_t rowOrderHeight = Bitmap.TopDown() ? -FParameters.Height : FParameters.Height;
        if (FResampling.Width() != FParameters.Width || FResampling.Height() != rowOrderHeight)
            FResampling.SetSize(FParameters.Width, rowOrderHeight);
        ResampleDIB(Bitmap, FResampling, 1);
        FResampling.Draw(*FBitmap, 0, 0);
    }
    // Cleared so that the compressed frame does not follow the previous frame's bytes.
    Stream.clear();
    if (!FJPEG.Compress(*FBitmap, Stream)) return erError;
    FrameType = 1;
    return erOK;
}

TEncodeResult TVideoEncoderJPEGNative::Encode(const TFastDIB& Bitmap, TBuffer& Buffer, uint16_t& FrameType)
{
    // Reuses the member stream, so its storage carries over from frame to frame.
    const TEncodeResult result = Encode(Bitmap, FStream, FrameType);
    if (result != erOK) return result;
    Buffer.ClearBuffer(false);
    Buffer.AppendBuffer(FStream);
    return erOK;
}

} // namespace fc
