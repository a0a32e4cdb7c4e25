#include "UJPEGImage.h"
#include "JPEGTestSupport.h"
#include "UPeerLoad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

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
    // What a megapixel holds while it decodes: a flat progressive one keeps the coefficients of its whole
    // picture, 3 bytes a pixel at half the colour resolution and 6 at full; a baseline one keeps its rows.
    const uint64_t flat420 = JPEGDecodeHolds(1000, 1000, true, false);
    const uint64_t flat444 = JPEGDecodeHolds(1000, 1000, true, true);
    const uint64_t flatBaseline = JPEGDecodeHolds(1000, 1000, false, false);
    constexpr uint64_t kStrips = 1 << 20;

    struct TCase {
        const char* Name;
        TBytes Data;
        TJPEGDecodeResult Result;
        int32_t Width;
        // Inside a peer load of this allowance, and what the decode then holds at its peak at the least.
        std::optional<uint64_t> Allowance = std::nullopt;
        uint64_t Holds = 0;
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
        // Inside a peer load, what the header announces is paid for before any of it is made.
        {"40 megapixels announced in a frame's bytes", WithJPEGFrameSize(baseline, 8000, 5000),
         TJPEGDecodeResult::OverAllowance, 0, PeerLoadAllowance(4096)},
        {"flat progressive, half colour, within", FlatJPEG(1000, 1000, true, false), TJPEGDecodeResult::Decoded,
         1000, flat420 + kStrips, FC_PEER_HEAP_IS_GLIBC ? flat420 : flatBaseline},
        {"flat progressive, half colour, past", FlatJPEG(1000, 1000, true, false),
         TJPEGDecodeResult::OverAllowance, 0, flat420 - 1},
        {"flat progressive, full colour, within", FlatJPEG(1000, 1000, true, true), TJPEGDecodeResult::Decoded,
         1000, flat444 + kStrips, FC_PEER_HEAP_IS_GLIBC ? flat444 : flatBaseline},
        {"flat progressive, full colour, past", FlatJPEG(1000, 1000, true, true),
         TJPEGDecodeResult::OverAllowance, 0, flat444 - 1},
        // A baseline file holds no coefficients of the whole picture.
        {"flat baseline in what a progressive file would pass", FlatJPEG(1000, 1000, false, false),
         TJPEGDecodeResult::Decoded, 1000, flat420 - 1, flatBaseline},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFastDIB picture(3, 3);
        picture.Fill(clWhite);
        picture.TextColor = clWhite;
        TJPEGDecodeResult result;
        uint64_t peak = 0;
        bool refused = false;
        if (c.Allowance) {
            const TPeerLoad load = TPeerLoad::Apart(*c.Allowance);
            result = TJPEGImage().Decode(c.Data.data(), c.Data.size(), picture);
            peak = TPeerLoad::Peak();
            refused = TPeerLoad::Refused();
        } else {
            result = TJPEGImage().Decode(c.Data.data(), c.Data.size(), picture);
        }
        EXPECT_EQ(result, c.Result);
        if (c.Result == TJPEGDecodeResult::Decoded) {
            EXPECT_EQ(picture.Width(), c.Width);
            EXPECT_EQ(picture.Height(), c.Width == 16 ? -16 : -1000);
            EXPECT_EQ(picture.TextColor, clWhite); // the picture's drawing state stays
        } else {
            EXPECT_EQ(picture.Width(), 3);
            EXPECT_EQ(picture.Pixel(1, 1), clWhite);
        }
        if (!c.Allowance) continue;
        EXPECT_EQ(refused, c.Result == TJPEGDecodeResult::OverAllowance);
        if (c.Result == TJPEGDecodeResult::OverAllowance) {
            // Refused before decoding: nothing of the picture was made.
            EXPECT_LT(peak, uint64_t(256) << 10);
        } else {
            // Decoded: libjpeg's buffers were counted with the picture, within the allowance.
            EXPECT_GE(peak, c.Holds);
            EXPECT_LE(peak, *c.Allowance);
        }
    }
}
