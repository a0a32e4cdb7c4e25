#include "UDIBFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace fc {

const char* const kDejaVuFontFolder = "/usr/share/fonts/truetype/dejavu/";

namespace {

// One code point from UTF-8 at Pos; malformed bytes read as U+FFFD, one byte at a time.
char32_t NextCodePoint(std::string_view Text, size_t& Pos)
{
    const auto b0 = static_cast<unsigned char>(Text[Pos++]);
    if (b0 < 0x80) return b0;
    int extra = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
    if (extra < 0 || b0 > 0xF4) return 0xFFFD;
    char32_t cp = b0 & (0x3F >> extra);
    size_t p = Pos;
    for (int i = 0; i < extra; ++i, ++p) {
        if (p >= Text.size()) return 0xFFFD;
        const auto b = static_cast<unsigned char>(Text[p]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (b & 0x3F);
    }
    const char32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    Pos = p;
    return cp;
}

String FontFileName(const TDIBFontOptions& Options)
{
    String name = "DejaVuSans";
    if (Options.Bold && Options.Italic) name += "-BoldOblique";
    else if (Options.Bold) name += "-Bold";
    else if (Options.Italic) name += "-Oblique";
    return kDejaVuFontFolder + name + ".ttf";
}

uint8_t Blend(uint8_t Back, uint8_t Fore, unsigned Coverage)
{
    return static_cast<uint8_t>((Back * (255 - Coverage) + Fore * Coverage + 127) / 255);
}

class TFreeTypeFont final : public TDIBFont {
public:
    ~TFreeTypeFont() override
    {
        if (FFace) FT_Done_Face(FFace);
        if (FLibrary) FT_Done_FreeType(FLibrary);
    }

    bool Open(const TDIBFontOptions& Options)
    {
        FMono = Options.Quality == kFontQualityNonAntialiased;
        FUnderline = Options.Underline;
        FStrikeOut = Options.StrikeOut;
        if (FT_Init_FreeType(&FLibrary) != 0) return false;
        if (FT_New_Face(FLibrary, FontFileName(Options).c_str(), 0, &FFace) != 0) return false;
        const int32_t pixels = std::max(1, std::abs(Options.Height == 0 ? 16 : Options.Height));
        if (FT_Set_Pixel_Sizes(FFace, 0, static_cast<FT_UInt>(pixels)) != 0) return false;
        const FT_Size_Metrics& m = FFace->size->metrics;
        FAscent = static_cast<int32_t>((m.ascender + 63) >> 6);
        FDescent = static_cast<int32_t>((-m.descender + 63) >> 6);
        FUnderlinePos = static_cast<int32_t>(-FT_MulFix(FFace->underline_position, m.y_scale) >> 6);
        const auto thickness = static_cast<int32_t>(FT_MulFix(FFace->underline_thickness, m.y_scale) >> 6);
        FLineThickness = std::max<int32_t>(1, thickness);
        return true;
    }

    int32_t LineHeight() const override { return FAscent + FDescent; }

    int32_t TextWidth(std::string_view Text) const override
    {
        std::lock_guard g(FLock);
        int32_t width = 0;
        for (size_t pos = 0; pos < Text.size();) {
            if (FT_Load_Char(FFace, NextCodePoint(Text, pos), LoadFlags()) == 0)
                width += static_cast<int32_t>(FFace->glyph->advance.x >> 6);
        }
        return width;
    }

    void TextOut(TFastDIB& Picture, int32_t X, int32_t Top, std::string_view Text, const TRect& Clip) const override
    {
        if (Picture.Empty()) return;
        const TRect clip{std::max(0, Clip.Left), std::max(0, Clip.Top), std::min(Picture.Width(), Clip.Right),
                         std::min(Picture.AbsHeight(), Clip.Bottom)};
        if (clip.Left >= clip.Right || clip.Top >= clip.Bottom) return;
        const int32_t width = TextWidth(Text);
        if (!Picture.TransparentText)
            FillBox(Picture, clip, X, Top, X + width, Top + LineHeight(), Picture.BackgroundColor);

        std::lock_guard g(FLock);
        const int32_t baseline = Top + FAscent;
        int32_t pen = X;
        for (size_t pos = 0; pos < Text.size();) {
            if (FT_Load_Char(FFace, NextCodePoint(Text, pos), LoadFlags() | FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot slot = FFace->glyph;
            DrawGlyph(Picture, clip, slot->bitmap, pen + slot->bitmap_left, baseline - slot->bitmap_top);
            pen += static_cast<int32_t>(slot->advance.x >> 6);
        }
        if (FUnderline)
            FillBox(Picture, clip, X, baseline + FUnderlinePos, X + width, baseline + FUnderlinePos + FLineThickness,
                    Picture.TextColor);
        if (FStrikeOut) {
            const int32_t y = baseline - FAscent * 3 / 10;
            FillBox(Picture, clip, X, y, X + width, y + FLineThickness, Picture.TextColor);
        }
    }

private:
    FT_Int32 LoadFlags() const { return FMono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL; }

    static void FillBox(TFastDIB& Picture, const TRect& Clip, int32_t L, int32_t T, int32_t R, int32_t B, TColor C)
    {
        for (int32_t y = std::max(T, Clip.Top); y < std::min(B, Clip.Bottom); ++y)
            for (int32_t x = std::max(L, Clip.Left); x < std::min(R, Clip.Right); ++x) Picture.SetPixel(x, y, C);
    }

    void DrawGlyph(TFastDIB& Picture, const TRect& Clip, const FT_Bitmap& Bitmap, int32_t Left, int32_t Top) const
    {
        const TColor fore = Picture.TextColor;
        for (unsigned row = 0; row < Bitmap.rows; ++row) {
            const int32_t y = Top + static_cast<int32_t>(row);
            if (y < Clip.Top || y >= Clip.Bottom) continue;
            const unsigned char* src = Bitmap.buffer + static_cast<ptrdiff_t>(row) * Bitmap.pitch;
            uint8_t* line = Picture.Scanline(y);
            for (unsigned col = 0; col < Bitmap.width; ++col) {
                const int32_t x = Left + static_cast<int32_t>(col);
                if (x < Clip.Left || x >= Clip.Right) continue;
                unsigned coverage;
                if (Bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                    coverage = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
                else
                    coverage = src[col];
                if (coverage == 0) continue;
                uint8_t* p = line + x * 3;
                p[0] = Blend(p[0], ColorBlue(fore), coverage);
                p[1] = Blend(p[1], ColorGreen(fore), coverage);
                p[2] = Blend(p[2], ColorRed(fore), coverage);
            }
        }
    }

    FT_Library FLibrary = nullptr;
    FT_Face FFace = nullptr;
    // A face renders into its one glyph slot, so every use is serialized.
    mutable std::mutex FLock;
    bool FMono = false;
    bool FUnderline = false;
    bool FStrikeOut = false;
    int32_t FAscent = 0;
    int32_t FDescent = 0;
    int32_t FUnderlinePos = 0;
    int32_t FLineThickness = 1;
};

} // namespace

std::shared_ptr<TDIBFont> CreateDIBFont(const TDIBFontOptions& Options)
{
    auto font = std::make_shared<TFreeTypeFont>();
    if (!font->Open(Options)) return nullptr;
    return font;
}

bool SetDIBFont(TFastDIB& Picture, const String& FaceName, int32_t PointSize, int32_t Orientation, uint8_t Style,
                int32_t Quality)
{
    TDIBFontOptions options;
    options.FaceName = FaceName;
    options.Height = -MulDiv(PointSize, Picture.PixelsPerInchY, 72);
    options.Orientation = Orientation;
    options.Bold = Style & kFontStyleBold;
    options.Italic = Style & kFontStyleItalic;
    options.Underline = Style & kFontStyleUnderline;
    options.StrikeOut = Style & kFontStyleStrikeOut;
    options.Quality = Quality;
    auto font = CreateDIBFont(options);
    if (!font) return false;
    Picture.Font = std::move(font);
    return true;
}

int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator)
{
    if (Denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(Number) * Numerator;
    const int64_t half = std::abs(static_cast<int64_t>(Denominator)) / 2;
    const bool negative = (product < 0) != (Denominator < 0);
    const int64_t magnitude = (std::abs(product) + half) / std::abs(static_cast<int64_t>(Denominator));
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int32_t>(result);
}

} // namespace fc
