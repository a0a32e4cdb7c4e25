#include "UDIBFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace fc {

const char* const kDejaVuFontFolder = "/usr/share/fonts/truetype/dejavu/";

namespace {

// A code point of more than one byte whose lead byte was at Pos - 1.
char32_t NextMultiByteCodePoint(std::string_view Text, size_t& Pos)
{
    const auto b0 = static_cast<unsigned char>(Text[Pos - 1]);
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

// One code point from UTF-8 at Pos; malformed bytes read as U+FFFD, one byte at a time.
inline char32_t NextCodePoint(std::string_view Text, size_t& Pos)
{
    const auto b0 = static_cast<unsigned char>(Text[Pos]);
    if (b0 < 0x80) {
        ++Pos;
        return b0;
    }
    // Through a copy, so that a caller's position can stay in a register.
    size_t pos = Pos + 1;
    const char32_t code = NextMultiByteCodePoint(Text, pos);
    Pos = pos;
    return code;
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

// One glyph as drawn: its advance, and its coverage (0 to 255) placed from the pen and the baseline.
struct TGlyph {
    int32_t Advance = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Rows = 0;
    std::vector<uint8_t> Coverage;
};

// Code points below this are rendered when the font opens and read without a lock.
constexpr char32_t kDirectGlyphs = 256;
// Other code points kept per font; past it a glyph is loaded on each use, so no text grows the cache unbounded.
constexpr size_t kMaxCachedGlyphs = 2048;
// Fonts kept for sharing; the services ask for a handful.
constexpr size_t kMaxSharedFonts = 32;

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
        for (char32_t code = 0; code < kDirectGlyphs; ++code) FDirect[code] = Load(code);
        for (char32_t code = 0; code < FAsciiMetrics.size(); ++code) FAsciiMetrics[code] = MetricOf(FDirect[code]);
        return true;
    }

    int32_t LineHeight() const override { return FAscent + FDescent; }

    int32_t TextWidth(std::string_view Text) const override { return Measure(Text).Width; }

    void TextOut(TFastDIB& Picture, int32_t X, int32_t Top, std::string_view Text, const TRect& Clip) const override
    {
        if (Picture.Empty()) return;
        const TRect clip{std::max(0, Clip.Left), std::max(0, Clip.Top), std::min(Picture.Width(), Clip.Right),
                         std::min(Picture.AbsHeight(), Clip.Bottom)};
        if (clip.Left >= clip.Right || clip.Top >= clip.Bottom) return;
        const TMeasure line = Measure(Text);
        if (!Picture.TransparentText)
            FillBox(Picture, clip, X, Top, X + line.Width, Top + LineHeight(), Picture.BackgroundColor);

        const int32_t baseline = Top + FAscent;
        int32_t pen = X;
        TGlyph spare;
        size_t pos = 0;
        // Pens only move right: glyphs before the first that can reach into the clip are stepped over, and
        // once the leftmost ink any glyph of the line can have is past the clip, nothing after it shows.
        StepOver(Text, pos, pen, clip.Left - line.MaxRight, spare);
        while (pos < Text.size() && pen + line.MinLeft < clip.Right) {
            const TGlyph& glyph = Glyph(NextCodePoint(Text, pos), spare);
            DrawGlyph(Picture, clip, glyph, pen + glyph.Left, baseline - glyph.Top);
            pen += glyph.Advance;
        }
        if (FUnderline)
            FillBox(Picture, clip, X, baseline + FUnderlinePos, X + line.Width,
                    baseline + FUnderlinePos + FLineThickness, Picture.TextColor);
        if (FStrikeOut) {
            const int32_t y = baseline - FAscent * 3 / 10;
            FillBox(Picture, clip, X, y, X + line.Width, y + FLineThickness, Picture.TextColor);
        }
    }

private:
    // Where a glyph's ink lies from its pen, and how far it moves the pen.
    struct TMetric {
        int32_t Advance = 0;
        int32_t Left = 0;
        int32_t Right = 0;
    };
    struct TMeasure {
        int32_t Width = 0;
        // The leftmost and rightmost ink of any glyph of the line, from its pen.
        int32_t MinLeft = 0;
        int32_t MaxRight = 0;
    };

    FT_Int32 LoadFlags() const { return FMono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL; }

    static TMetric MetricOf(const TGlyph& Glyph) { return {Glyph.Advance, Glyph.Left, Glyph.Left + Glyph.Width}; }

    // Plain ASCII, the bulk of long names, is read from a table in loops that call nothing.
    TMeasure Measure(std::string_view Text) const
    {
        int32_t width = 0, minLeft = 0, maxRight = 0;
        TGlyph spare;
        for (size_t pos = 0; pos < Text.size();) {
            TMetric glyph;
            if (const auto b0 = static_cast<unsigned char>(Text[pos]); b0 < 0x80) {
                glyph = FAsciiMetrics[b0];
                ++pos;
            } else {
                glyph = MetricOf(Glyph(NextCodePoint(Text, pos), spare));
            }
            width += glyph.Advance;
            minLeft = std::min(minLeft, glyph.Left);
            maxRight = std::max(maxRight, glyph.Right);
        }
        return {width, minLeft, maxRight};
    }

    // Moves Pos and Pen past the code points while the pen is at most Limit.
    void StepOver(std::string_view Text, size_t& Pos, int32_t& Pen, int32_t Limit, TGlyph& Spare) const
    {
        size_t pos = Pos;
        int32_t pen = Pen;
        while (pos < Text.size() && pen <= Limit) {
            if (const auto b0 = static_cast<unsigned char>(Text[pos]); b0 < 0x80) {
                pen += FAsciiMetrics[b0].Advance;
                ++pos;
            } else {
                pen += Glyph(NextCodePoint(Text, pos), Spare).Advance;
            }
        }
        Pos = pos;
        Pen = pen;
    }

    // The glyph of Code, rendered once and kept; Spare holds it when the cache is full. A glyph the face
    // cannot load is empty and does not advance the pen.
    const TGlyph& Glyph(char32_t Code, TGlyph& Spare) const
    {
        return Code < kDirectGlyphs ? FDirect[Code] : CachedGlyph(Code, Spare);
    }

    const TGlyph& CachedGlyph(char32_t Code, TGlyph& Spare) const
    {
        {
            std::shared_lock g(FCacheLock);
            if (const auto it = FCache.find(Code); it != FCache.end()) return *it->second;
        }
        auto loaded = std::make_unique<TGlyph>(Load(Code));
        std::unique_lock g(FCacheLock);
        if (FCache.size() >= kMaxCachedGlyphs) {
            Spare = std::move(*loaded);
            return Spare;
        }
        return *FCache.try_emplace(Code, std::move(loaded)).first->second;
    }

    TGlyph Load(char32_t Code) const
    {
        TGlyph glyph;
        // A face renders into its one glyph slot, so loads are serialized.
        std::lock_guard g(FFaceLock);
        if (FT_Load_Char(FFace, Code, LoadFlags() | FT_LOAD_RENDER) != 0) return glyph;
        const FT_GlyphSlot slot = FFace->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph.Advance = static_cast<int32_t>(slot->advance.x >> 6);
        glyph.Left = slot->bitmap_left;
        glyph.Top = slot->bitmap_top;
        glyph.Width = static_cast<int32_t>(bitmap.width);
        glyph.Rows = static_cast<int32_t>(bitmap.rows);
        glyph.Coverage.resize(static_cast<size_t>(glyph.Width) * glyph.Rows);
        for (int32_t row = 0; row < glyph.Rows; ++row) {
            const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
            uint8_t* out = glyph.Coverage.data() + static_cast<size_t>(row) * glyph.Width;
            for (int32_t col = 0; col < glyph.Width; ++col)
                out[col] = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0)
                                                                 : src[col];
        }
        return glyph;
    }

    static void FillBox(TFastDIB& Picture, const TRect& Clip, int32_t L, int32_t T, int32_t R, int32_t B, TColor C)
    {
        const int32_t left = std::max(L, Clip.Left), right = std::min(R, Clip.Right);
        for (int32_t y = std::max(T, Clip.Top); y < std::min(B, Clip.Bottom); ++y) {
            uint8_t* p = Picture.Scanline(y) + left * 3;
            for (int32_t x = left; x < right; ++x, p += 3) {
                p[0] = ColorBlue(C);
                p[1] = ColorGreen(C);
                p[2] = ColorRed(C);
            }
        }
    }

    static void DrawGlyph(TFastDIB& Picture, const TRect& Clip, const TGlyph& Glyph, int32_t Left, int32_t Top)
    {
        const int32_t firstRow = std::max(0, Clip.Top - Top), endRow = std::min(Glyph.Rows, Clip.Bottom - Top);
        const int32_t firstCol = std::max(0, Clip.Left - Left), endCol = std::min(Glyph.Width, Clip.Right - Left);
        if (firstRow >= endRow || firstCol >= endCol) return;
        const TColor fore = Picture.TextColor;
        for (int32_t row = firstRow; row < endRow; ++row) {
            const uint8_t* src = Glyph.Coverage.data() + static_cast<size_t>(row) * Glyph.Width;
            uint8_t* line = Picture.Scanline(Top + row);
            for (int32_t col = firstCol; col < endCol; ++col) {
                const unsigned coverage = src[col];
                if (coverage == 0) continue;
                uint8_t* p = line + (Left + col) * 3;
                p[0] = Blend(p[0], ColorBlue(fore), coverage);
                p[1] = Blend(p[1], ColorGreen(fore), coverage);
                p[2] = Blend(p[2], ColorRed(fore), coverage);
            }
        }
    }

    FT_Library FLibrary = nullptr;
    FT_Face FFace = nullptr;
    mutable std::mutex FFaceLock;
    std::array<TGlyph, kDirectGlyphs> FDirect;
    std::array<TMetric, 0x80> FAsciiMetrics;
    // The other glyphs by code point, never removed while the font lives.
    mutable std::shared_mutex FCacheLock;
    mutable std::unordered_map<char32_t, std::unique_ptr<TGlyph>> FCache;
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
    // Fonts draw the same for the same file, size and style and hold no drawing state, so one is shared
    // by every picture that asks for it: its face and glyphs load once.
    using TKey = std::tuple<String, int32_t, bool, bool, bool>;
    static std::mutex lock;
    static std::map<TKey, std::shared_ptr<TFreeTypeFont>> fonts;
    const TKey key{FontFileName(Options), std::abs(Options.Height), Options.Quality == kFontQualityNonAntialiased,
                   Options.Underline, Options.StrikeOut};
    std::lock_guard g(lock);
    if (const auto it = fonts.find(key); it != fonts.end()) return it->second;
    auto font = std::make_shared<TFreeTypeFont>();
    if (!font->Open(Options)) return nullptr;
    if (fonts.size() < kMaxSharedFonts) fonts.emplace(key, font);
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
