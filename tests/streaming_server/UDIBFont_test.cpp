/*
 * Checks the font code that draws text into TFastDIB pictures: MulDiv rounding, point sizes turned
 * into pixel heights by PixelsPerInchY, antialiased versus single-level glyphs, opaque and
 * transparent cells, clipping to a rectangle, malformed UTF-8, underline and strike-out, and
 * clipped drawing matching whole drawing byte for byte. Each test builds a picture with Canvas,
 * chooses a font through SetDIBFont, draws through DrawText or Font->TextOut, and then measures
 * the result with InkOf or by comparing pixels and rows directly.
 */
#include "UDIBFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace fc;

namespace {

// Bounds start inverted, with Left and Top huge and Right and Bottom at -1, so the first inked
// pixel sets all four; with no ink at all, Left stays above Right.
struct Ink {
    int Pixels = 0;
    std::set<uint8_t> Levels;
    int Left = 1 << 30, Right = -1, Top = 1 << 30, Bottom = -1;
};

// Pixels that differ from Background, with the red levels seen.
Ink InkOf(const TFastDIB& P, TColor Background)
{
    Ink ink;
    for (int32_t y = 0; y < P.AbsHeight(); ++y)
        for (int32_t x = 0; x < P.Width(); ++x) {
            const TColor c = P.Pixel(x, y);
            // Only pixels that differ from Background count, so the fill must differ from every
            // colour the glyphs can leave.
            if (c == Background) continue;
            ++ink.Pixels;
            // Only the red channel is kept. With white text on black, an antialiased edge shows
            // red values between 0 and 255, while single-level text shows 255 alone.
            ink.Levels.insert(ColorRed(c));
            ink.Left = std::min(ink.Left, x);
            ink.Right = std::max(ink.Right, x);
            ink.Top = std::min(ink.Top, y);
            ink.Bottom = std::max(ink.Bottom, y);
        }
    return ink;
}

// A 200 by 60 picture, given with a negative height whose row count the tests read back through
// AbsHeight(), with white text on a black background.
TFastDIB Canvas(TColor Fill = clBlack)
{
    TFastDIB p(200, -60);
    p.Fill(Fill);
    p.TextColor = clWhite;
    p.BackgroundColor = clBlack;
    return p;
}

} // namespace

TEST(UDIBFont, MulDivRoundsHalfAwayFromZero)
{
    struct Case {
        int32_t N, Num, Den, Expected;
    };
    // Worked cases: 20*96/72 = 26.67 gives 27, 10*96/72 = 13.33 gives 13, and 3*3/2 = 4.5 gives 5.
    // The value -4.5 gives -5 whichever factor carries the sign. A zero denominator and a result
    // past INT32_MAX (INT32_MAX*2) both give -1.
    for (const Case& c : {Case{20, 96, 72, 27}, Case{10, 96, 72, 13}, Case{3, 3, 2, 5}, Case{-3, 3, 2, -5},
                          Case{3, -3, 2, -5}, Case{1, 1, 0, -1}, Case{0, 5, 7, 0}, Case{INT32_MAX, 2, 1, -1}}) {
        EXPECT_EQ(MulDiv(c.N, c.Num, c.Den), c.Expected) << c.N << "*" << c.Num << "/" << c.Den;
    }
}

TEST(UDIBFont, SetDIBFontSizesByPointsAtThePictureResolution)
{
    TFastDIB p = Canvas();
    // Twenty points at the default resolution come to 20 * 96 / 72 = 26.67, rounded to the 27
    // pixels the next check builds on.
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    ASSERT_NE(p.Font, nullptr);
    const int32_t line20 = p.Font->LineHeight();
    EXPECT_GE(line20, 27); // at least the 27-pixel character height
    EXPECT_LE(line20, 40);
    // Widths add with no kerning. The gap test below relies on this when it finds the space by
    // subtracting widths.
    EXPECT_EQ(p.Font->TextWidth("WWW"), 3 * p.Font->TextWidth("W")); // no kerning between lines' glyphs
    EXPECT_EQ(p.Font->TextWidth(""), 0);

    p.PixelsPerInchY = 192;
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    // Doubling PixelsPerInchY about doubles the line; 4 pixels of slack allow for each metric
    // being rounded on its own.
    EXPECT_GE(p.Font->LineHeight(), 2 * line20 - 4);

    p.PixelsPerInchY = 96;
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, 0, kFontQualityAntialiased));
    const int32_t regular = p.Font->TextWidth("Aguardando");
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    // Same size and quality, bold style: the bold face must measure wider than the regular one.
    EXPECT_GT(p.Font->TextWidth("Aguardando"), regular);
}

TEST(UDIBFont, AntialiasedTextHasGreyLevelsAndTheOtherQualityHasNone)
{
    for (int32_t quality : {kFontQualityAntialiased, kFontQualityNonAntialiased}) {
        SCOPED_TRACE(quality);
        TFastDIB p = Canvas();
        ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, quality));
        p.DrawText(TRect{0, 0, 200, 60}, "Aguardando", TTextAlignment::Left);
        const Ink ink = InkOf(p, clBlack);
        ASSERT_GT(ink.Pixels, 100);
        // Single-level quality must leave exactly one level, the full 255 of white; antialiased
        // text must leave more than ten distinct levels.
        if (quality == kFontQualityNonAntialiased)
            EXPECT_EQ(ink.Levels, (std::set<uint8_t>{255}));
        else
            EXPECT_GT(ink.Levels.size(), 10u);
        // Every inked row lies between the rectangle's top and one line height below it.
        EXPECT_GE(ink.Top, 0);
        EXPECT_LT(ink.Bottom, p.Font->LineHeight());
    }
}

TEST(UDIBFont, OpaqueTextPaintsItsCellAndTransparentTextDoesNot)
{
    const TColor red = RGBColor(200, 0, 0);
    for (bool transparent : {false, true}) {
        TFastDIB p = Canvas(red);
        p.TransparentText = transparent;
        ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
        // Drawn at (10,5). An opaque cell is painted from its corner with BackgroundColor, which
        // is black. A transparent cell leaves the red fill showing there.
        p.Font->TextOut(p, 10, 5, "ab", TRect{0, 0, 200, 60});
        EXPECT_EQ(p.Pixel(10, 5) == red, transparent); // the cell's corner carries no glyph
        EXPECT_EQ(p.Pixel(150, 50), red);              // outside the cell
    }
}

TEST(UDIBFont, TextIsClippedAndMalformedTextIsDrawnSafely)
{
    TFastDIB p = Canvas();
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    // Starting at (-15,-10), the string runs far past a 60 by 20 clip rectangle, so any ink must
    // stay inside that rectangle on the right and at the bottom.
    p.Font->TextOut(p, -15, -10, "MMMMMMMMMMMMMMMMMMMMMMMM", TRect{0, 0, 60, 20});
    const Ink ink = InkOf(p, clBlack);
    ASSERT_GT(ink.Pixels, 0);
    EXPECT_LT(ink.Right, 60);
    EXPECT_LT(ink.Bottom, 20);

    TFastDIB q = Canvas();
    // Shares the first picture's font object, so no second SetDIBFont call is needed.
    q.Font = p.Font;
    // Truncated and invalid UTF-8 sequences mixed with plain letters. Drawing must go on past
    // them, so the letters still leave ink.
    const std::string bad = std::string("a\xC3") + "\xFF\xE2\x82" + "b\xF0\x9F\x98";
    q.DrawText(TRect{0, 0, 200, 60}, bad, TTextAlignment::Center);
    EXPECT_GT(InkOf(q, clBlack).Pixels, 0);
}

TEST(UDIBFont, UnderlineAndStrikeOutDrawLinesAcrossTheText)
{
    TFastDIB plain = Canvas(), styled = Canvas();
    ASSERT_TRUE(SetDIBFont(plain, "Sans", 20, 0, 0, kFontQualityAntialiased));
    ASSERT_TRUE(
        SetDIBFont(styled, "Sans", 20, 0, kFontStyleUnderline | kFontStyleStrikeOut, kFontQualityAntialiased));
    plain.DrawText(TRect{0, 0, 200, 60}, "o o", TTextAlignment::Left);
    styled.DrawText(TRect{0, 0, 200, 60}, "o o", TTextAlignment::Left);
    // The gap between the two letters gets ink only from the lines.
    const int32_t gapX = plain.Font->TextWidth("o ") - plain.Font->TextWidth(" ") / 2;
    int plainInk = 0, styledInk = 0;
    for (int32_t y = 0; y < 60; ++y) {
        plainInk += plain.Pixel(gapX, y) != clBlack;
        styledInk += styled.Pixel(gapX, y) != clBlack;
    }
    EXPECT_EQ(plainInk, 0);
    // The underline and the strike-out each cross the column, so at least two pixels there are
    // inked.
    EXPECT_GE(styledInk, 2);
}

// A line drawn into a small picture matches the same line drawn whole into a picture wide and tall enough to
// hold it, wherever the small picture's edges cut it: glyphs left out of the small picture are only those
// that would have left no ink in it.
TEST(UDIBFont, ClippedTextMatchesTheSameTextDrawnWhole)
{
    std::string longLine;
    while (longLine.size() < 400) longLine += "Camera jÿ Ñ_ ";
    struct Case {
        const char* Name;
        int32_t X, Top;
        std::string Text;
        uint8_t Style;
        int32_t Quality;
    };
    const Case cases[] = {
        {"inside", 10, 10, "Aguardando", kFontStyleBold, kFontQualityAntialiased},
        {"cut on the left", -37, 10, "jWjWjWjWjW", kFontStyleBold, kFontQualityAntialiased},
        {"cut on the right", 150, 10, "WjWjWjWjWj", kFontStyleBold, kFontQualityAntialiased},
        {"cut at the top and the bottom", 5, -9, "gÉjpq|", kFontStyleBold, kFontQualityAntialiased},
        {"past both sides", -2000, 20, longLine, kFontStyleBold, kFontQualityAntialiased},
        {"past both sides, not antialiased", -2001, 20, longLine, kFontStyleBold, kFontQualityNonAntialiased},
        {"past both sides, with lines", -1999, 20, longLine, kFontStyleUnderline | kFontStyleStrikeOut,
         kFontQualityAntialiased},
        {"wholly left", -3000, 10, "Aguardando", kFontStyleBold, kFontQualityAntialiased},
        {"wholly right", 201, 10, "Aguardando", kFontStyleBold, kFontQualityAntialiased},
        {"wholly below", 10, 61, "Aguardando", kFontStyleBold, kFontQualityAntialiased},
        {"beyond the first code points", -60, 10, "漢字 Ωμέγα ﬁ \xF0\x9F\x98\x80 a\xC3\xFF b", kFontStyleBold,
         kFontQualityAntialiased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFastDIB clipped = Canvas(RGBColor(10, 40, 90));
        ASSERT_TRUE(SetDIBFont(clipped, "Sans", 20, 0, c.Style, c.Quality));
        clipped.TextColor = RGBColor(200, 128, 7);
        // The margin holds the text from wherever it starts: |X| plus the text width plus 100.
        // Rise adds 100 rows above and below. For example, X = -37 places the text at margin - 37,
        // at least 63 pixels in from the big picture's left edge.
        const int32_t margin = std::abs(c.X) + clipped.Font->TextWidth(c.Text) + 100, rise = 100;
        // Negative height as in Canvas. The big picture is the small one grown by margin columns
        // on each side and rise rows at top and bottom.
        TFastDIB whole(200 + 2 * margin, -(60 + 2 * rise));
        whole.Fill(RGBColor(10, 40, 90));
        // Same font object and colours, so the two draws differ only in picture size and offset.
        whole.Font = clipped.Font;
        whole.TextColor = clipped.TextColor;
        whole.BackgroundColor = clipped.BackgroundColor;

        clipped.Font->TextOut(clipped, c.X, c.Top, c.Text, TRect{0, 0, 200, 60});
        // The clip rectangle covers the whole big picture, so nothing of the text is cut there.
        whole.Font->TextOut(whole, c.X + margin, c.Top + rise, c.Text, TRect{0, 0, whole.Width(), whole.AbsHeight()});
        for (int32_t y = 0; y < 60; ++y)
            ASSERT_EQ(0, std::memcmp(clipped.Scanline(y), whole.Scanline(y + rise) + margin * 3, 200 * 3)) << "row " << y;
    }
}
