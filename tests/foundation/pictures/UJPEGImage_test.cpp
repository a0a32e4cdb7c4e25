#include "UJPEGImage.h"
#include "JPEGTestSupport.h"

#include <gtest/gtest.h>


using namespace fc;

namespace {

// Left half red, right half blue: easy to tell apart after a lossy round trip.
TFastDIB TwoColours(int32_t W, int32_t H)
{
    TFastDIB p(W, H);
    for (int32_t y = 0; y < p.AbsHeight(); ++y)
        for (int32_t x = 0; x < W; ++x) p.SetPixel(x, y, x < W / 2 ? RGBColor(220, 20, 20) : RGBColor(20, 20, 220));
    return p;
}

} // namespace

TEST(UJPEGImage, RoundTripKeepsSizeColoursAndOrientation)
{
    for (int32_t h : {-48, 48}) {
        SCOPED_TRACE(h);
        const TFastDIB src = TwoColours(64, h);
        TBytes jpeg;
        ASSERT_TRUE(TJPEGImage(90).Compress(src, jpeg));
        ASSERT_GE(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        for (auto perf : {TJPEGPerformance::BestQuality, TJPEGPerformance::BestSpeed}) {
            TFastDIB back;
            ASSERT_TRUE(TJPEGImage(90, perf).Decompress(jpeg, back));
            EXPECT_EQ(back.Width(), 64);
            EXPECT_EQ(back.Height(), -48);
            EXPECT_TRUE(fc::test::NearColour(back.Pixel(5, 5), RGBColor(220, 20, 20), 12));
            EXPECT_TRUE(fc::test::NearColour(back.Pixel(60, 40), RGBColor(20, 20, 220), 12));
        }
    }
}

TEST(UJPEGImage, LowerQualityGivesSmallerFiles)
{
    TFastDIB noisy(96, -96);
    uint32_t seed = 1;
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 96; ++x) {
            seed = seed * 1103515245 + 12345;
            noisy.SetPixel(x, y, RGBColor(uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed >> 24)));
        }
    TBytes low, high;
    ASSERT_TRUE(TJPEGImage(20).Compress(noisy, low));
    ASSERT_TRUE(TJPEGImage(95).Compress(noisy, high));
    EXPECT_LT(low.size(), high.size());
}

TEST(UJPEGImage, GreyscaleFilesDecodeToGreyPixels)
{
    TFastDIB back;
    ASSERT_TRUE(TJPEGImage().Decompress(fc::test::GreyJPEG(17, 9, 100), back));
    EXPECT_EQ(back.Width(), 17);
    EXPECT_EQ(back.AbsHeight(), 9);
    EXPECT_TRUE(fc::test::NearColour(back.Pixel(8, 4), RGBColor(100, 100, 100), 2));
}

TEST(UJPEGImage, DamagedOrEmptyInputFailsAndLeavesThePicture)
{
    TFastDIB keep(3, 3);
    keep.Fill(clWhite);
    TBytes jpeg;
    ASSERT_TRUE(TJPEGImage().Compress(TwoColours(32, 32), jpeg));
    const TBytes cases[] = {{}, {0xFF, 0xD8, 0xFF}, TBytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 3),
                            TBytes(100, 0x42)};
    for (const TBytes& data : cases) {
        EXPECT_FALSE(TJPEGImage().Decompress(data, keep)) << data.size();
        EXPECT_EQ(keep.Width(), 3);
        EXPECT_EQ(keep.Pixel(1, 1), clWhite);
    }
    TBytes out{1, 2, 3};
    EXPECT_FALSE(TJPEGImage().Compress(TFastDIB(), out));
    EXPECT_EQ(out, (TBytes{1, 2, 3}));
}

namespace {

// A progressive script of one DC scan and one scan per AC coefficient of each component: 190 valid scans.
std::vector<jpeg_scan_info> ScanPerCoefficient()
{
    std::vector<jpeg_scan_info> script;
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) script.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
    return script;
}

} // namespace

TEST(UJPEGImage, PeerInputIsBoundedAndEveryRefusalSaysWhy)
{
    using namespace fc::test;
    const TBytes baseline = MakeJPEG();
    const TBytes progressive = MakeJPEG(16, 16, 75, true);
    TBytes cutSegment = baseline;
    const size_t sos = FindJPEGMarker(cutSegment, 0xDA);
    ASSERT_NE(sos, fc::test::kNoJPEGMarker);
    const size_t scanData = sos + 2 + (cutSegment[sos + 2] << 8 | cutSegment[sos + 3]);
    ASSERT_LT(scanData + 4, cutSegment.size() - 2);
    cutSegment[scanData + 2] = 0xFF; // a marker in the middle of the scan's data
    cutSegment[scanData + 3] = 0xD9;

    struct TCase {
        const char* Name;
        TBytes Data;
        TJPEGDecodeResult Result;
        int32_t Width;
    } cases[] = {
        {"baseline", baseline, TJPEGDecodeResult::Decoded, 16},
        {"progressive, libjpeg's script", progressive, TJPEGDecodeResult::Decoded, 16},
        {"190 scans", MakeJPEG(16, 16, 75, true, ScanPerCoefficient()),
         TJPEGDecodeResult::TooManyScans, 0},
        {"over 40 megapixels", WithJPEGFrameSize(baseline, 8000, 5001), TJPEGDecodeResult::TooLarge, 0},
        {"over 40 megapixels, progressive", WithJPEGFrameSize(progressive, 8000, 5001),
         TJPEGDecodeResult::TooLarge, 0},
        {"one side too long", WithJPEGFrameSize(baseline, 20000, 8), TJPEGDecodeResult::TooLarge, 0},
        // Exactly 40 megapixels passes the size check and then meets the end of the data.
        {"40 megapixels, data for 16 x 16", WithJPEGFrameSize(baseline, 8000, 5000),
         TJPEGDecodeResult::Truncated, 0},
        {"file ends early", TBytes(baseline.begin(), baseline.end() - 40), TJPEGDecodeResult::Truncated, 0},
        {"data segment ends early", cutSegment, TJPEGDecodeResult::Truncated, 0},
        {"no JPEG", TBytes(64, 0x42), TJPEGDecodeResult::NotJPEG, 0},
        {"nothing", TBytes{}, TJPEGDecodeResult::NotJPEG, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFastDIB picture(3, 3);
        picture.Fill(clWhite);
        EXPECT_EQ(TJPEGImage().Decode(c.Data.data(), c.Data.size(), picture), c.Result);
        if (c.Result == TJPEGDecodeResult::Decoded) {
            EXPECT_EQ(picture.Width(), c.Width);
            EXPECT_EQ(picture.Height(), -16);
        } else {
            EXPECT_EQ(picture.Width(), 3);
            EXPECT_EQ(picture.Pixel(1, 1), clWhite);
        }
    }
}
