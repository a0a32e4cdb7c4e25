#include "UDIBFont.h"

#include <gtest/gtest.h>

#include <set>

using namespace fc;

namespace {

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
            if (c == Background) continue;
            ++ink.Pixels;
            ink.Levels.insert(ColorRed(c));
            ink.Left = std::min(ink.Left, x);
            ink.Right = std::max(ink.Right, x);
            ink.Top = std::min(ink.Top, y);
            ink.Bottom = std::max(ink.Bottom, y);
        }
    return ink;
}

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
    for (const Case& c : {Case{20, 96, 72, 27}, Case{10, 96, 72, 13}, Case{3, 3, 2, 5}, Case{-3, 3, 2, -5},
                          Case{3, -3, 2, -5}, Case{1, 1, 0, -1}, Case{0, 5, 7, 0}, Case{INT32_MAX, 2, 1, -1}}) {
        EXPECT_EQ(MulDiv(c.N, c.Num, c.Den), c.Expected) << c.N << "*" << c.Num << "/" << c.Den;
    }
}

TEST(UDIBFont, SetDIBFontSizesByPointsAtThePictureResolution)
{
    TFastDIB p = Canvas();
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    ASSERT_NE(p.Font, nullptr);
    const int32_t line20 = p.Font->LineHeight();
    EXPECT_GE(line20, 27); // at least the 27-pixel character height
    EXPECT_LE(line20, 40);
    EXPECT_EQ(p.Font->TextWidth("WWW"), 3 * p.Font->TextWidth("W")); // no kerning between lines' glyphs
    EXPECT_EQ(p.Font->TextWidth(""), 0);

    p.PixelsPerInchY = 192;
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    EXPECT_GE(p.Font->LineHeight(), 2 * line20 - 4);

    p.PixelsPerInchY = 96;
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, 0, kFontQualityAntialiased));
    const int32_t regular = p.Font->TextWidth("Aguardando");
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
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
        if (quality == kFontQualityNonAntialiased)
            EXPECT_EQ(ink.Levels, (std::set<uint8_t>{255}));
        else
            EXPECT_GT(ink.Levels.size(), 10u);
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
        p.Font->TextOut(p, 10, 5, "ab", TRect{0, 0, 200, 60});
        EXPECT_EQ(p.Pixel(10, 5) == red, transparent); // the cell's corner carries no glyph
        EXPECT_EQ(p.Pixel(150, 50), red);              // outside the cell
    }
}

TEST(UDIBFont, TextIsClippedAndMalformedTextIsDrawnSafely)
{
    TFastDIB p = Canvas();
    ASSERT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    p.Font->TextOut(p, -15, -10, "MMMMMMMMMMMMMMMMMMMMMMMM", TRect{0, 0, 60, 20});
    const Ink ink = InkOf(p, clBlack);
    ASSERT_GT(ink.Pixels, 0);
    EXPECT_LT(ink.Right, 60);
    EXPECT_LT(ink.Bottom, 20);

    TFastDIB q = Canvas();
    q.Font = p.Font;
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
    EXPECT_GE(styledInk, 2);
}
