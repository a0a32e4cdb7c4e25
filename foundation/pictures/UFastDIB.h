// Our 24-bit picture in the memory layout of a device-independent bitmap (blue, green, red bytes; each row
// padded to a multiple of 4 bytes; a negative height stores the top row first, a positive one the bottom
// row first), with the drawing the services need: copies between pictures, resampling and lines of text
// through a selected font.
#pragma once

#include "UBaseTypes.h"
#include "USerializationLibrary.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace fc {

// ---- Colours: 0x00BBGGRR, as the platform's colour values

using TColor = uint32_t;
constexpr TColor RGBColor(uint8_t R, uint8_t G, uint8_t B)
{
    return static_cast<TColor>(R) | static_cast<TColor>(G) << 8 | static_cast<TColor>(B) << 16;
}
constexpr uint8_t ColorRed(TColor C) { return static_cast<uint8_t>(C); }
constexpr uint8_t ColorGreen(TColor C) { return static_cast<uint8_t>(C >> 8); }
constexpr uint8_t ColorBlue(TColor C) { return static_cast<uint8_t>(C >> 16); }
constexpr TColor clBlack = RGBColor(0, 0, 0);
constexpr TColor clWhite = RGBColor(255, 255, 255);

// Raised for a picture size or depth we do not hold.
class EDIBError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each side at most this many pixels, and the pixel data at most kMaxDIBBytes.
constexpr int32_t kMaxDIBDimension = 65536;
constexpr size_t kMaxDIBBytes = size_t(512) * 1024 * 1024;

class TFastDIB;

// ---- A font selected into a picture; the engine behind it is linked where text is drawn

class TDIBFont {
public:
    virtual ~TDIBFont() = default;
    // Pixels from one line's top to the next line's top.
    virtual int32_t LineHeight() const = 0;
    // Advance width of one line of UTF-8 text, in pixels.
    virtual int32_t TextWidth(std::string_view Text) const = 0;
    // Draws one line with its cell's top-left corner at (X, Top), in the picture's text colour (and, unless
    // the picture draws text transparently, over its background colour), clipped to Clip.
    virtual void TextOut(TFastDIB& Picture, int32_t X, int32_t Top, std::string_view Text,
                         const TRect& Clip) const = 0;
};

enum class TTextAlignment { Left, Center };

// ---- The picture

class TFastDIB {
public:
    TFastDIB() = default;
    TFastDIB(int32_t Width, int32_t Height) { SetSize(Width, Height); }

    // Sizes the picture and makes it black; a size of 0 leaves it empty. Bits must be 24.
    void SetSize(int32_t Width, int32_t Height, int32_t Bits = 24);
    void Clear() { SetSize(0, 0); }
    // Takes Source's size and pixels, leaving it empty; each picture keeps its own drawing state.
    void TakePixels(TFastDIB& Source);

    int32_t Width() const { return FWidth; }
    // Signed: negative when the top row is stored first.
    int32_t Height() const { return FHeight; }
    int32_t AbsHeight() const { return FHeight < 0 ? -FHeight : FHeight; }
    int32_t Bpp() const { return 24; }
    bool TopDown() const { return FHeight < 0; }
    bool Empty() const { return FPixels.empty(); }
    // Bytes of one stored row, and of all the pixel data.
    int32_t BWidth() const { return FRowBytes; }
    size_t Size() const { return FPixels.size(); }

    // The pixel data in stored row order.
    uint8_t* Bits() { return FPixels.data(); }
    const uint8_t* Bits() const { return FPixels.data(); }
    // A row counted from the top of the picture, and the signed distance from one such row to the next.
    uint8_t* Scanline(int32_t Y);
    const uint8_t* Scanline(int32_t Y) const;
    int32_t ScanlineStride() const { return FHeight < 0 ? FRowBytes : -FRowBytes; }

    void Fill(TColor Color);
    // Outside the picture: black, and nothing set.
    TColor Pixel(int32_t X, int32_t Y) const;
    void SetPixel(int32_t X, int32_t Y, TColor Color);

    // Copies this picture onto Target with its top-left corner at (X, Y), clipped to Target.
    void Draw(TFastDIB& Target, int32_t X, int32_t Y) const;

    // Text: lines split at CR LF, CR or LF, the first line's top at Rect.Top, each line placed by Align
    // inside Rect and clipped to it. Without a font nothing is drawn.
    void DrawText(const TRect& Rect, std::string_view Text, TTextAlignment Align);

    // Drawing state for text.
    std::shared_ptr<TDIBFont> Font;
    TColor TextColor = clBlack;
    TColor BackgroundColor = clWhite;
    bool TransparentText = false;
    // Resolution that turns point sizes into pixels.
    int32_t PixelsPerInchY = 96;

private:
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FRowBytes = 0;
    TBytes FPixels;
};

// A new empty picture with 24-bit pixels.
std::unique_ptr<TFastDIB> CreateBitmap24();

// Copies Source into Target at Target's size: a plain copy when the sizes match; otherwise mode 0 resamples
// by nearest neighbour and mode 1 bilinearly (through the image library when it is bound); other modes do
// nothing. The picture keeps its look whatever the row order of either.
void ResampleDIB(const TFastDIB& Source, TFastDIB& Target, uint8_t Mode);

} // namespace fc
