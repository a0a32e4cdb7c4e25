/*
 * A 24-bit picture whose rows are padded to four bytes and stored bottom-up for a positive height,
 * or top-down for a negative one. SetSize checks the size and allocates zeroed pixels. Scanline
 * maps a row counted from the top to its stored row, and the pixel, fill, draw and text methods
 * all go through it. ResampleDIB copies pictures of equal size directly. Otherwise it resizes them
 * with the bound image-utils entry points when those are loaded, else with the built-in resizers.
 */
#include "UFastDIB.h"

#include "UImageUtils.h"
#include "UNativeBindings.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace fc {
namespace {

int32_t RowBytes(int32_t Width)
{
    // Three bytes per pixel, rounded up to a multiple of four: width 5 gives 15 + 3 = 18, masked
    // to 16.
    return static_cast<int32_t>((static_cast<int64_t>(Width) * 3 + 3) & ~int64_t(3));
}

// The pixel data of a picture's top row, for walking it with ScanlineStride.
const uint8_t* TopRow(const TFastDIB& P)
{
    return P.Scanline(0);
}

} // namespace

// ---- TFastDIB ----------------------------------------------------------------------------------------

void TFastDIB::SetSize(int32_t Width, int32_t Height, int32_t Bits)
{
    if (Bits != 24) throw EDIBError("Unsupported picture depth: " + std::to_string(Bits));
    // The magnitude is taken in 64 bits so that negating the most negative height cannot overflow.
    const int64_t absHeight = Height < 0 ? -static_cast<int64_t>(Height) : Height;
    if (Width < 0 || Width > kMaxDIBDimension || absHeight > kMaxDIBDimension)
        throw EDIBError("Invalid picture size");
    const int64_t bytes = static_cast<int64_t>(RowBytes(Width)) * absHeight;
    // The byte total is checked before anything is allocated.
    if (static_cast<uint64_t>(bytes) > kMaxDIBBytes) throw EDIBError("Invalid picture size");
    // A zero dimension leaves an empty picture: every size is zero and the buffer is released, so
    // Scanline returns null.
    if (Width == 0 || absHeight == 0) {
        FWidth = 0;
        FHeight = 0;
        FRowBytes = 0;
        FPixels.clear();
        FPixels.shrink_to_fit();
        return;
    }
    FWidth = Width;
    FHeight = Height;
    FRowBytes = RowBytes(Width);
    // Every byte starts at zero, padding included.
    FPixels.assign(static_cast<size_t>(bytes), 0);
}

void TFastDIB::TakePixels(TFastDIB& Source)
{
    if (&Source == this) return;
    FWidth = std::exchange(Source.FWidth, 0);
    FHeight = std::exchange(Source.FHeight, 0);
    FRowBytes = std::exchange(Source.FRowBytes, 0);
    FPixels = std::move(Source.FPixels);
    // Clearing leaves Source empty whatever state a moved-from vector is left in.
    Source.FPixels.clear();
}

uint8_t* TFastDIB::Scanline(int32_t Y)
{
    return const_cast<uint8_t*>(static_cast<const TFastDIB&>(*this).Scanline(Y));
}

const uint8_t* TFastDIB::Scanline(int32_t Y) const
{
    if (FPixels.empty()) return nullptr;
    // Y counts from the top and must lie in 0..AbsHeight()-1. With a positive height, row 0 of a
    // 10-row picture is stored row 9.
    const int32_t stored = FHeight < 0 ? Y : AbsHeight() - 1 - Y;
    return FPixels.data() + static_cast<size_t>(stored) * static_cast<size_t>(FRowBytes);
}

void TFastDIB::Fill(TColor Color)
{
    if (FPixels.empty()) return;
    // Only the first stored row is written pixel by pixel; the other rows are copied from it,
    // padding included.
    uint8_t* row = FPixels.data();
    for (int32_t x = 0; x < FWidth; ++x) {
        row[x * 3] = ColorBlue(Color);
        row[x * 3 + 1] = ColorGreen(Color);
        row[x * 3 + 2] = ColorRed(Color);
    }
    for (int32_t y = 1; y < AbsHeight(); ++y)
        std::memcpy(FPixels.data() + static_cast<size_t>(y) * FRowBytes, row, static_cast<size_t>(FRowBytes));
}

TColor TFastDIB::Pixel(int32_t X, int32_t Y) const
{
    // Reads outside the picture give clBlack rather than touching memory.
    if (X < 0 || Y < 0 || X >= FWidth || Y >= AbsHeight()) return clBlack;
    const uint8_t* p = Scanline(Y) + X * 3;
    // Bytes are stored blue, green, red.
    return RGBColor(p[2], p[1], p[0]);
}

void TFastDIB::SetPixel(int32_t X, int32_t Y, TColor Color)
{
    if (X < 0 || Y < 0 || X >= FWidth || Y >= AbsHeight()) return;
    uint8_t* p = Scanline(Y) + X * 3;
    p[0] = ColorBlue(Color);
    p[1] = ColorGreen(Color);
    p[2] = ColorRed(Color);
}

void TFastDIB::Draw(TFastDIB& Target, int32_t X, int32_t Y) const
{
    if (Empty() || Target.Empty() || &Target == this) return;
    // Clipping: a negative X skips that many source columns and writes from target column 0. A
    // source 10 wide drawn at X 2 into a target 8 wide copies min(10, 6) = 6 columns.
    const int32_t sx = std::max(0, -X), sy = std::max(0, -Y);
    const int32_t tx = std::max(0, X), ty = std::max(0, Y);
    const int32_t w = std::min(FWidth - sx, Target.Width() - tx);
    const int32_t h = std::min(AbsHeight() - sy, Target.AbsHeight() - ty);
    if (w <= 0 || h <= 0) return;
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(Target.Scanline(ty + row) + tx * 3, Scanline(sy + row) + sx * 3, static_cast<size_t>(w) * 3);
}

void TFastDIB::DrawText(const TRect& Rect, std::string_view Text, TTextAlignment Align)
{
    if (!Font || Empty()) return;
    const int32_t lineHeight = std::max(1, Font->LineHeight());
    int32_t top = Rect.Top;
    size_t pos = 0;
    // Text splits at CR, LF or CRLF. Every line moves down a line height, even an empty one, and
    // drawing stops once a line would start at or below Rect.Bottom.
    while (pos <= Text.size() && top < Rect.Bottom) {
        const auto lineEnd = std::find_if(Text.begin() + pos, Text.end(), [](char c) { return c == '\r' || c == '\n'; });
        const auto end = static_cast<size_t>(lineEnd - Text.begin());
        const std::string_view line = Text.substr(pos, end - pos);
        if (!line.empty()) {
            int32_t x = Rect.Left;
            // Centering halves the space left beside the text inside Rect.
            if (Align == TTextAlignment::Center) x = (Rect.Left + Rect.Right - Font->TextWidth(line)) / 2;
            Font->TextOut(*this, x, top, line, Rect);
        }
        top += lineHeight;
        if (end == Text.size()) break;
        // CRLF counts as one break, so "a\r\nb" gives two lines, not three.
        pos = end + (Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

std::unique_ptr<TFastDIB> CreateBitmap24()
{
    return std::make_unique<TFastDIB>();
}

void ResampleDIB(const TFastDIB& Source, TFastDIB& Target, uint8_t Mode)
{
    if (Source.Empty() || Target.Empty() || &Source == &Target) return;
    // Equal width and signed height mean identical layout and byte count, so the whole buffer is
    // copied as it is.
    if (Source.Width() == Target.Width() && Source.Height() == Target.Height()) {
        std::memcpy(Target.Bits(), Source.Bits(), Source.Size());
        return;
    }
    // Only modes 0 (nearest) and 1 (linear) are handled; any other mode leaves Target unchanged.
    if (Mode > 1) return;
    // Rows are walked from the top in both pictures, so their stored orders need not agree.
    TResizeRGB24Func resize = Mode == 0 ? &ResizeRGB24Nearest : &ResizeRGB24Linear;
    // A bound entry point replaces the built-in resizer only when the library is loaded and that
    // pointer is non-null.
    if (IsImageUtilsLoaded()) {
        const TImageUtilsEntryPoints bound = ImageUtilsEntryPoints();
        if (TResizeRGB24Func f = Mode == 0 ? bound.ResizeRGB24Nearest : bound.ResizeRGB24Linear) resize = f;
    }
    resize(Target.Scanline(0), Target.ScanlineStride(), Target.Width(), Target.AbsHeight(), TopRow(Source),
           Source.ScanlineStride(), Source.Width(), Source.AbsHeight());
}

} // namespace fc
