/*
 * Tests the JPEG wrapper against libjpeg. A two-colour picture is compressed and then decompressed
 * under both performance settings, checking the start marker, the size and the colours. Random
 * noise shows that quality changes file size. A greyscale file written by libjpeg itself must
 * decode to grey pixels. Damaged or empty input must fail and leave the destination picture and
 * byte buffer untouched.
 */
#include "UJPEGImage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <jpeglib.h>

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

bool Near(TColor A, TColor B, int Tolerance)
{
    return std::abs(ColorRed(A) - ColorRed(B)) <= Tolerance && std::abs(ColorGreen(A) - ColorGreen(B)) <= Tolerance &&
           std::abs(ColorBlue(A) - ColorBlue(B)) <= Tolerance;
}

// A greyscale JPEG made by libjpeg directly.
TBytes GreyJPEG(int W, int H, uint8_t Level)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long len = 0;
    // jpeg_mem_dest lets libjpeg allocate the output buffer with malloc, so the bytes are copied
    // out and the buffer is released with std::free after the compressor is destroyed.
    jpeg_mem_dest(&info, &out, &len);
    info.image_width = W;
    info.image_height = H;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // Every row holds the same level, so the one-component image is flat grey and decodes with
    // almost no error.
    std::vector<uint8_t> row(W, Level);
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    TBytes bytes(out, out + len);
    std::free(out);
    return bytes;
}

} // namespace

TEST(UJPEGImage, RoundTripKeepsSizeColoursAndOrientation)
{
    // A negative height and a positive height of 48 are both compressed; either way, the decoded
    // picture is expected to come back with height -48.
    for (int32_t h : {-48, 48}) {
        SCOPED_TRACE(h);
        const TFastDIB src = TwoColours(64, h);
        TBytes jpeg;
        ASSERT_TRUE(TJPEGImage(90).Compress(src, jpeg));
        ASSERT_GE(jpeg.size(), 4u);
        // 0xFF 0xD8 is the JPEG start-of-image marker, so the output must at least begin like a
        // JPEG file.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        for (auto perf : {TJPEGPerformance::BestQuality, TJPEGPerformance::BestSpeed}) {
            TFastDIB back;
            ASSERT_TRUE(TJPEGImage(90, perf).Decompress(jpeg, back));
            EXPECT_EQ(back.Width(), 64);
            EXPECT_EQ(back.Height(), -48);
            // The pixels at x 5 and x 60 lie far from the colour edge at x 32, so a tolerance of
            // 12 covers the lossy error at quality 90.
            EXPECT_TRUE(Near(back.Pixel(5, 5), RGBColor(220, 20, 20), 12));
            EXPECT_TRUE(Near(back.Pixel(60, 40), RGBColor(20, 20, 220), 12));
        }
    }
}

TEST(UJPEGImage, LowerQualityGivesSmallerFiles)
{
    TFastDIB noisy(96, -96);
    uint32_t seed = 1;
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 96; ++x) {
            // A fixed seed makes the noise the same on every run, and noise compresses poorly
            // enough that the two qualities differ in size.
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
    // 17 by 9 is not a multiple of the 8-pixel block in either direction.
    ASSERT_TRUE(TJPEGImage().Decompress(GreyJPEG(17, 9, 100), back));
    EXPECT_EQ(back.Width(), 17);
    EXPECT_EQ(back.AbsHeight(), 9);
    EXPECT_TRUE(Near(back.Pixel(8, 4), RGBColor(100, 100, 100), 2));
}

TEST(UJPEGImage, DamagedOrEmptyInputFailsAndLeavesThePicture)
{
    TFastDIB keep(3, 3);
    keep.Fill(clWhite);
    TBytes jpeg;
    ASSERT_TRUE(TJPEGImage().Compress(TwoColours(32, 32), jpeg));
    // The cases are an empty buffer, a start marker with one further byte, the first third of a
    // valid file, and 100 bytes with no marker at all.
    const TBytes cases[] = {{}, {0xFF, 0xD8, 0xFF}, TBytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 3),
                            TBytes(100, 0x42)};
    for (const TBytes& data : cases) {
        EXPECT_FALSE(TJPEGImage().Decompress(data, keep)) << data.size();
        EXPECT_EQ(keep.Width(), 3);
        EXPECT_EQ(keep.Pixel(1, 1), clWhite);
    }
    TBytes out{1, 2, 3};
    // An empty picture cannot be compressed, and the buffer keeps its old three bytes.
    EXPECT_FALSE(TJPEGImage().Compress(TFastDIB(), out));
    EXPECT_EQ(out, (TBytes{1, 2, 3}));
}
