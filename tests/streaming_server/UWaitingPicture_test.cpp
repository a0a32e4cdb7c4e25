/*
 * Tests the waiting picture: its text, the 640x480 grey-on-black drawing that starts at
 * kWaitingTextTop, its JPEG rendering, and what happens with no JPEG library or with a very long
 * name. InkBox finds where pixels brighter than a threshold lie in a band of rows, and LineHeight
 * gives the band height. Together they check the drawing line by line: message, empty line, name.
 * The fixture points the registry at a temporary folder, since the text is translated, and
 * releases the native libraries before and after each test.
 */
#include "UWaitingPicture.h"

#include "NoLibrarySource.h"
#include "TestFiles.h"
#include "UDIBFont.h"
#include "UJPEGImage.h"
#include "UNativeBindings.h"
#include "URegistryStore.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace fc;

namespace {

// Starts inverted, so the first lit pixel sets every side; Right stays negative while nothing is
// lit.
struct Box {
    int Left = 1 << 30, Right = -1, Top = 1 << 30, Bottom = -1;
    bool Empty() const { return Right < 0; }
    int CentreX2() const { return Left + Right; } // twice the centre, to stay in integers
};

// Pixels brighter than Threshold in rows [Top, Bottom).
Box InkBox(const TFastDIB& P, int32_t Top, int32_t Bottom, int Threshold)
{
    Box b;
    for (int32_t y = Top; y < Bottom; ++y)
        for (int32_t x = 0; x < P.Width(); ++x) {
            const TColor c = P.Pixel(x, y);
            if (std::max({ColorRed(c), ColorGreen(c), ColorBlue(c)}) <= Threshold) continue;
            b.Left = std::min(b.Left, x);
            b.Right = std::max(b.Right, x);
            b.Top = std::min(b.Top, y);
            b.Bottom = std::max(b.Bottom, y);
        }
    return b;
}

// The line height of a 20-point bold anti-aliased Sans font, or 32 if no font was set.
int32_t LineHeight()
{
    TFastDIB p(1, 1);
    EXPECT_TRUE(SetDIBFont(p, "Sans", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    return p.Font ? p.Font->LineHeight() : 32;
}

// A throw-away registry (the translated text looks up the active language) and no library bound.
class WaitingPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
        ReleaseNativeLibraries();
    }
    void TearDown() override
    {
        // As the library shutdown does: the translations go before the process's statics.
        FreeD_Traducao();
        ReleaseNativeLibraries();
        TRegistryStore::Default().SetPath("");
    }
    // Renders the device's picture to JPEG bytes and decodes it back.
    TFastDIB Rendered(const String& Device)
    {
        TBytes jpeg;
        EXPECT_TRUE(RenderWaitingImage(Device, jpeg));
        TFastDIB p;
        EXPECT_TRUE(TJPEGImage().Decompress(jpeg, p));
        return p;
    }
    fc::test::TTempDir Dir{"fcwait"};
    test::TNoLibrarySource None;
};

} // namespace

TEST_F(WaitingPictureTest, TextIsTheWaitingMessageAnEmptyLineAndTheName)
{
    // The message, CR LF twice for the empty line, then the device name.
    EXPECT_EQ(WaitingPictureText("DEVICE_3"), "Aguardando Entrada de Vídeo...\r\n\r\nDEVICE_3");
}

// Every pixel is grey (red, green and blue equal) and no brighter than 128. Ink appears only in
// the message and name bands from kWaitingTextTop down, both lines centred within 4 pixels of x =
// 320.
TEST_F(WaitingPictureTest, DrawnPictureIsGreyTextOnBlackFromRow180)
{
    TFastDIB p;
    DrawWaitingPicture(p, "DEVICE_3");
    ASSERT_EQ(p.Width(), 640);
    ASSERT_EQ(p.AbsHeight(), 480);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const TColor c = p.Pixel(x, y);
            ASSERT_TRUE(ColorRed(c) == ColorGreen(c) && ColorGreen(c) == ColorBlue(c) && ColorRed(c) <= 128)
                << x << "," << y;
        }
    const int32_t lh = LineHeight();
    EXPECT_TRUE(InkBox(p, 0, kWaitingTextTop, 0).Empty());
    const Box first = InkBox(p, kWaitingTextTop, kWaitingTextTop + lh, 0);
    // The band of the empty line between message and name.
    const Box gap = InkBox(p, kWaitingTextTop + lh, kWaitingTextTop + 2 * lh, 0);
    const Box name = InkBox(p, kWaitingTextTop + 2 * lh, kWaitingTextTop + 3 * lh, 0);
    EXPECT_TRUE(InkBox(p, kWaitingTextTop + 3 * lh, 480, 0).Empty());
    ASSERT_FALSE(first.Empty());
    EXPECT_TRUE(gap.Empty());
    ASSERT_FALSE(name.Empty());
    EXPECT_LT(first.Top, kWaitingTextTop + lh / 2); // capitals start near the line's top
    EXPECT_NEAR(first.CentreX2(), 640, 8);
    EXPECT_NEAR(name.CentreX2(), 640, 8);
    EXPECT_GT(first.Right - first.Left, 300); // the long message line
    EXPECT_LT(name.Right - name.Left, first.Right - first.Left);
}

// The thresholds allow for JPEG: 24 away from the text, 80 to find it; the text's brightest green
// must lie between 100 and 170.
TEST_F(WaitingPictureTest, RenderedJPEGDecodesTo640x480WithTextOnlyWhereDrawn)
{
    LoadNativeLibraries(None);
    const TFastDIB p = Rendered("DEVICE_3");
    ASSERT_EQ(p.Width(), 640);
    ASSERT_EQ(p.AbsHeight(), 480);
    // JPEG ringing stays faint away from the text; the text itself is mid grey.
    EXPECT_TRUE(InkBox(p, 0, kWaitingTextTop - 4, 24).Empty());
    EXPECT_TRUE(InkBox(p, 400, 480, 24).Empty());
    const Box text = InkBox(p, kWaitingTextTop, 400, 80);
    ASSERT_FALSE(text.Empty());
    EXPECT_NEAR(text.CentreX2(), 640, 10);
    int maxLevel = 0;
    for (int32_t y = text.Top; y <= text.Bottom; ++y)
        for (int32_t x = text.Left; x <= text.Right; ++x) maxLevel = std::max<int>(maxLevel, ColorGreen(p.Pixel(x, y)));
    EXPECT_GT(maxLevel, 100);
    EXPECT_LT(maxLevel, 170);
}

// Everything above the name line must be the same byte for byte for both names, and the name rows
// must differ.
TEST_F(WaitingPictureTest, OnlyTheNameLineDependsOnTheDevice)
{
    LoadNativeLibraries(None);
    TFastDIB a, b;
    DrawWaitingPicture(a, "DEVICE_3");
    DrawWaitingPicture(b, "DEVICE_12");
    const int32_t lh = LineHeight();
    const auto rows = [](const TFastDIB& p, int32_t top, int32_t bottom) {
        TBytes bytes;
        // Copies Width * 3 bytes a row, the length of a 24-bit row.
        for (int32_t y = top; y < bottom; ++y) bytes.insert(bytes.end(), p.Scanline(y), p.Scanline(y) + p.Width() * 3);
        return bytes;
    };
    EXPECT_EQ(rows(a, 0, kWaitingTextTop + 2 * lh), rows(b, 0, kWaitingTextTop + 2 * lh));
    EXPECT_NE(rows(a, kWaitingTextTop + 2 * lh, 480), rows(b, kWaitingTextTop + 2 * lh, 480));
}

// Without the JPEG library RenderWaitingImage fails and leaves the output untouched, whether empty
// or not.
TEST_F(WaitingPictureTest, WithoutTheJPEGCodecLibraryThePictureStaysAsItWas)
{
    TBytes picture;
    EXPECT_FALSE(RenderWaitingImage("DEVICE_1", picture));
    EXPECT_TRUE(picture.empty());
    TBytes old{1, 2, 3};
    EXPECT_FALSE(RenderWaitingImage("DEVICE_1", old));
    EXPECT_EQ(old, (TBytes{1, 2, 3}));
}

// A name far wider than the picture shows the middle that drawing it whole, in a picture wide enough, shows;
// and a 60 KB name shows the same as a shorter one of the same pattern, whose middle is the same.
TEST_F(WaitingPictureTest, ANameWiderThanThePictureShowsWhatDrawingItWholeShows)
{
    const std::string period = "Câmera jÿ_ ";
    TFastDIB probe(1, 1);
    ASSERT_TRUE(SetDIBFont(probe, "Verdana", 20, 0, kFontStyleBold, kFontQualityAntialiased));
    const int32_t periodWidth = probe.Font->TextWidth(period);
    const auto repeated = [&](size_t times) {
        String name;
        for (size_t i = 0; i < times; ++i) name += period;
        return name;
    };
    // Even counts: the lines' widths stay even, so centring them puts whole periods either side.
    const size_t longTimes = 60 * 1024 / period.size() / 2 * 2;
    // About ten picture widths of periods, rounded down to an even count; longTimes is the count
    // whose bytes reach 60 KB, also made even.
    const size_t times = static_cast<size_t>(10 * kWaitingPictureWidth / periodWidth) / 2 * 2;
    const String name = repeated(times);
    // Half the name's width plus 8, so a picture 2 * margin wider than the waiting picture holds
    // the whole name centred, and its middle columns start margin columns in.
    const int32_t margin = probe.Font->TextWidth(name) / 2 + 8;

    TFastDIB shown, whole(kWaitingPictureWidth + 2 * margin, kWaitingPictureHeight);
    DrawWaitingPicture(shown, name);
    whole.Fill(clBlack);
    whole.BackgroundColor = clBlack;
    whole.TextColor = kWaitingTextColor;
    // Uses the probe's font, the one measured above.
    whole.Font = probe.Font;
    whole.DrawText(TRect{0, kWaitingTextTop, whole.Width(), kWaitingPictureHeight}, WaitingPictureText(name),
                   TTextAlignment::Center);
    // An offset of margin * 3 bytes skips margin columns of 3 bytes each.
    for (int32_t y = 0; y < kWaitingPictureHeight; ++y)
        ASSERT_EQ(0, std::memcmp(shown.Scanline(y), whole.Scanline(y) + margin * 3, kWaitingPictureWidth * 3))
            << "row " << y;

    // The 60 KB name must show the very same pixels as the shorter one.
    TFastDIB longShown;
    DrawWaitingPicture(longShown, repeated(longTimes));
    for (int32_t y = 0; y < kWaitingPictureHeight; ++y)
        ASSERT_EQ(0, std::memcmp(shown.Scanline(y), longShown.Scanline(y), kWaitingPictureWidth * 3)) << "row " << y;
}
