/*
 * Turns pictures into encoded frames through a common base and builds the encoders by kind. The
 * base fixes its output size from the first picture (FixOutputSize) and hands subclasses that
 * picture scaled to a top-down image of that size (ScaleInput). It also gives the byte sizes their
 * output needs and wraps the buffer overload of Encode so a TVideoFrame points into the encoder's
 * own FOutput. A kind from 1 to 4 picks a row of the class table and its factory. FitRect's
 * proportional fit serves both the output size and the one-shot JPEG helpers, which use kind 1.
 */
#include "UVideoEncoding.h"

#include "UFuncoes.h"
#include "UVideoEncoderH264IPP.h"
#include "UVideoEncoderJPEGIPP.h"
#include "UVideoEncoderJPEGNative.h"
#include "UVideoEncoderMPEG4IPP.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace fc {
namespace {

// One instantiation per table row, so each row holds a plain function pointer that builds its
// class from the parameters.
template <class T>
std::unique_ptr<TVideoEncoder> Make(const TVideoEncodingParameters& P)
{
    return std::make_unique<T>(P);
}

// The row order is the kind numbering: kind k is row k - 1, so a new row adds a kind and a
// reordering renumbers every kind after it.
const TVideoEncoderClass kEncoderClasses[] = {
    {"TVideoEncoderJPEGIPP", vcJPEG, &Make<TVideoEncoderJPEGIPP>},
    {"TVideoEncoderJPEGNative", vcJPEG, &Make<TVideoEncoderJPEGNative>},
    {"TVideoEncoderMPEG4IPP", vcMPEG4, &Make<TVideoEncoderMPEG4IPP>},
    {"TVideoEncoderH264IPP", vcH264, &Make<TVideoEncoderH264IPP>},
};

// Round half to even, as the single-precision ratios of FitRect are rounded.
int32_t RoundEven(float Value)
{
    // NaN and infinities give 0 instead of reaching the cast.
    if (!std::isfinite(Value)) return 0;
    // nearbyint follows the current rounding mode, which is round-half-to-even by default: 2.5
    // gives 2 and 3.5 gives 4.
    const float r = std::nearbyint(Value);
    // INT32_MAX as a float rounds up to 2^31, so >= catches every value whose cast to int32_t
    // would overflow.
    if (r >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

} // namespace

// ---- TVideoEncoder -----------------------------------------------------------------------------------

TVideoEncoder::TVideoEncoder(const TVideoEncodingParameters& AEncodingParameters) : FParameters(AEncodingParameters)
{
}

TVideoEncoder::~TVideoEncoder() = default;

TEncodeResult TVideoEncoder::Encode(const TFastDIB&, TBuffer&, uint16_t&)
{
    return erError;
}

TEncodeResult TVideoEncoder::Encode(const TFastDIB&, TBytes&, uint16_t&)
{
    return erError;
}

// On erOK the frame borrows FOutput's bytes and takes its timestamp after the encode. On any other
// result it stays as Clear left it, apart from any FrameType the callee wrote.
TEncodeResult TVideoEncoder::Encode(const TFastDIB& Bitmap, TVideoFrame& VideoFrame)
{
    VideoFrame.Clear();
    const TEncodeResult result = Encode(Bitmap, FOutput, VideoFrame.FrameType);
    if (result == erOK) {
        VideoFrame.Data = FOutput.Data.data();
        VideoFrame.Len = FOutput.GetSize();
        VideoFrame.Timestamp = Now();
    }
    return result;
}

void TVideoEncoder::FixOutputSize(const TFastDIB& Input)
{
    // Only the first picture counts: later pictures of another size are scaled to the size fixed
    // here.
    if (FOutputSizeFixed) return;
    FOutputSizeFixed = true;
    const int32_t inW = Input.Width(), inH = Input.AbsHeight();
    if (FParameters.Width < 1 || FParameters.Height <= 0) {
        FParameters.Width = inW;
        FParameters.Height = inH;
    } else if (FParameters.KeepAspectRatio) {
        TRect fitted;
        FitRect(TRect{0, 0, inW, inH}, TRect{0, 0, FParameters.Width, FParameters.Height}, 0, fitted);
        FParameters.Width = fitted.Right - fitted.Left;
        FParameters.Height = fitted.Bottom - fitted.Top;
    } else {
        // Without KeepAspectRatio each side is capped at the input's, so a 160 x 120 input under
        // 320 x 240 is encoded at 160 x 120 and never enlarged.
        FParameters.Width = std::min(FParameters.Width, inW);
        FParameters.Height = std::min(FParameters.Height, inH);
    }
}

const TFastDIB& TVideoEncoder::ScaleInput(const TFastDIB& Input)
{
    const int32_t w = FParameters.Width, h = FParameters.Height;
    // A negative height marks a top-down picture, so an input already w by -h is returned as it
    // is, with no copy.
    if (Input.Width() == w && Input.Height() == -h) return Input;
    // Both work pictures are resized only when the output size differs from theirs. The input is
    // resampled into FResampled, which keeps the input's row order, then drawn into the top-down
    // FScaled. The reference returned stays valid until the next call.
    if (FScaled.Width() != w || FScaled.Height() != -h) FScaled.SetSize(w, -h);
    const int32_t rowOrderHeight = Input.TopDown() ? -h : h;
    if (FResampled.Width() != w || FResampled.Height() != rowOrderHeight) FResampled.SetSize(w, rowOrderHeight);
    ResampleDIB(Input, FResampled, 1);
    FResampled.Draw(FScaled, 0, 0);
    return FScaled;
}

int32_t TVideoEncoder::OutputImageSize() const
{
    if (FParameters.Width < 1 || FParameters.Height < 1) return 0;
    // Rows are 3 bytes per pixel padded to a multiple of 4: width 321 gives 963 + 3 = 966, masked
    // to 964 bytes.
    const int64_t row = (static_cast<int64_t>(FParameters.Width) * 3 + 3) & ~int64_t(3);
    return static_cast<int32_t>(std::min<int64_t>(row * FParameters.Height, std::numeric_limits<int32_t>::max()));
}

int32_t TVideoEncoder::JPEGBufferBound() const
{
    // Both sides are rounded up to a multiple of 16. At 320 x 240 the bound is 320 * 240 * 3 +
    // 2048 = 232448, above the 230400 of OutputImageSize; width 321 counts as 336.
    const int64_t w = (static_cast<int64_t>(FParameters.Width) + 15) & ~int64_t(15);
    const int64_t h = (static_cast<int64_t>(FParameters.Height) + 15) & ~int64_t(15);
    const int64_t bound = std::max<int64_t>(w * h * 3 + 2048, OutputImageSize());
    return static_cast<int32_t>(std::min<int64_t>(bound, std::numeric_limits<int32_t>::max()));
}

// ---- The family --------------------------------------------------------------------------------------

const TVideoEncoderClass* GetVideoEncoderClass(uint8_t Kind)
{
    // Kind 0 and any kind past the table's four rows give null.
    if (Kind < 1 || Kind > std::size(kEncoderClasses)) return nullptr;
    return &kEncoderClasses[Kind - 1];
}

std::unique_ptr<TVideoEncoder> CreateVideoEncoder(int32_t Kind, const TVideoEncodingParameters& Parameters)
{
    // Checked before the narrowing to uint8_t, so 257 is refused instead of wrapping to kind 1.
    if (Kind < 1 || Kind > 255) return nullptr;
    const TVideoEncoderClass* c = GetVideoEncoderClass(static_cast<uint8_t>(Kind));
    return c ? c->Create(Parameters) : nullptr;
}

// ---- Picture routines --------------------------------------------------------------------------------

void FitRect(const TRect& Source, const TRect& Target, uint8_t Mode, TRect& Result)
{
    const int32_t sw = Source.Right - Source.Left, sh = Source.Bottom - Source.Top;
    const int32_t tw = Target.Right - Target.Left, th = Target.Bottom - Target.Top;
    // Height needs strict room: a Source exactly as high as Target is still fitted. The kept
    // Source is returned at its own position, not centred.
    if (Mode == 1 && tw >= sw && th > sh) {
        Result = Source;
        return;
    }
    int32_t rw = 0, rh = 0;
    // An empty Source leaves a 0 x 0 result at Target's centre.
    if (sw > 0 && sh > 0) {
        const float hRatio = static_cast<float>(th) / static_cast<float>(sh);
        const float wRatio = static_cast<float>(tw) / static_cast<float>(sw);
        // The smaller ratio decides. Fitting 640 x 480 into 320 x 320: hRatio 0.667 >= wRatio 0.5,
        // so the result is 320 wide and RoundEven(0.5 * 480) = 240 high.
        if (hRatio >= wRatio) {
            rw = tw;
            rh = RoundEven(wRatio * static_cast<float>(sh));
        } else {
            rw = RoundEven(hRatio * static_cast<float>(sw));
            rh = th;
        }
    }
    // Centring uses integer division: (320 - 240) / 2 puts the 240-high result at Top + 40.
    const int32_t left = Target.Left + (tw - rw) / 2;
    const int32_t top = Target.Top + (th - rh) / 2;
    Result = TRect{left, top, left + rw, top + rh};
}

bool EncodeJPEGBuffer(const TFastDIB& Picture, TBuffer& Buffer, int32_t Width, int32_t Quality,
                      bool KeepAspectRatio, int32_t Height)
{
    try {
        TVideoEncodingParameters p;
        // The fit is done here and KeepAspectRatio is not set in p, so the encoder is handed only
        // the final size.
        p.Width = Width < 1 ? Picture.Width() : Width;
        p.Height = Height < 1 ? Picture.AbsHeight() : Height;
        if (KeepAspectRatio) {
            TRect fitted;
            FitRect(TRect{0, 0, Picture.Width(), Picture.AbsHeight()}, TRect{0, 0, p.Width, p.Height}, 0, fitted);
            p.Width = fitted.Right - fitted.Left;
            p.Height = fitted.Bottom - fitted.Top;
        }
        p.Quality = Quality;
        // Kind 1 is the codec library's JPEG encoder; any exception on the way becomes false.
        auto encoder = CreateVideoEncoder(1, p);
        if (!encoder) return false;
        uint16_t frameType = 0;
        return encoder->Encode(Picture, Buffer, frameType) == erOK;
    } catch (...) {
        return false;
    }
}

bool EncodeJPEGBytes(const TFastDIB& Picture, TBytes& Bytes, int32_t Width, int32_t Quality, bool KeepAspectRatio,
                     int32_t Height)
{
    try {
        TBuffer buffer;
        if (!EncodeJPEGBuffer(Picture, buffer, Width, Quality, KeepAspectRatio, Height)) return false;
        // Only GetSize bytes are copied, since Data can be longer than the encoded content; Bytes
        // is assigned only after a successful encode.
        Bytes.assign(buffer.Data.begin(), buffer.Data.begin() + buffer.GetSize());
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace fc
