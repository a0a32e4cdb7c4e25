/*
 * Checks the two RGB24 resizers, which take the target and source each as pointer, stride, width
 * and height, and return 1 on success or 0 when they refuse. Image builds a buffer with chosen row
 * padding and fill, Resize passes its fields in the functions' order, and kModes runs each test
 * once per resizer. The cases cover exact copies at the same size, replication and centre picking,
 * linear blending with clamped edges, uniform colour at many sizes, negative strides and refused
 * arguments.
 */
#include "UImageUtils.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;

namespace {

// Packed three-byte pixels with Pad spare bytes after each row; every byte starts as Fill, so
// untouched padding can be checked afterwards.
struct Image {
    int32_t Width, Height, Stride;
    std::vector<uint8_t> Data;
    Image(int32_t W, int32_t H, int32_t Pad = 0, uint8_t Fill = 0)
        : Width(W), Height(H), Stride(W * 3 + Pad), Data(static_cast<size_t>(Stride) * H, Fill)
    {
    }
    uint8_t* Px(int32_t X, int32_t Y) { return &Data[static_cast<size_t>(Y) * Stride + X * 3]; }
    void Set(int32_t X, int32_t Y, uint8_t V0, uint8_t V1, uint8_t V2)
    {
        Px(X, Y)[0] = V0;
        Px(X, Y)[1] = V1;
        Px(X, Y)[2] = V2;
    }
};

// Each image passes its own stride, so targets and sources may have different padding.
int32_t Resize(TResizeRGB24Func F, Image& T, const Image& S)
{
    return F(T.Data.data(), T.Stride, T.Width, T.Height, S.Data.data(), S.Stride, S.Width, S.Height);
}

const std::pair<const char*, TResizeRGB24Func> kModes[] = {{"nearest", ResizeRGB24Nearest},
                                                          {"linear", ResizeRGB24Linear}};

} // namespace

TEST(UImageUtils, SameSizeIsAnExactCopyAndPaddingIsUntouched)
{
    Image src(5, 3, 1);
    for (size_t i = 0; i < src.Data.size(); ++i) src.Data[i] = static_cast<uint8_t>(i * 7);
    for (auto [name, f] : kModes) {
        SCOPED_TRACE(name);
        // Target rows are 20 bytes against the source's 16, so only the first 15 bytes of each row
        // are pixels and the last 5 must still hold 0xAB.
        Image dst(5, 3, 5, 0xAB);
        ASSERT_EQ(Resize(f, dst, src), 1);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 15; ++x) EXPECT_EQ(dst.Data[y * dst.Stride + x], src.Data[y * src.Stride + x]);
            for (int32_t x = 15; x < 20; ++x) EXPECT_EQ(dst.Data[y * dst.Stride + x], 0xAB);
        }
    }
}

TEST(UImageUtils, NearestReplicatesAndPicksCentres)
{
    Image src(2, 2);
    src.Set(0, 0, 10, 11, 12);
    src.Set(1, 0, 20, 21, 22);
    src.Set(0, 1, 30, 31, 32);
    src.Set(1, 1, 40, 41, 42);
    // Each source pixel should cover a 2 × 2 block, so target (x, y) reads source (x/2, y/2); rows
    // are 14 bytes, 12 of pixels and 2 of padding.
    Image up(4, 4, 2, 0xAB);
    ASSERT_EQ(Resize(ResizeRGB24Nearest, up, src), 1);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const uint8_t* s = src.Px(x / 2, y / 2);
            EXPECT_EQ(up.Px(x, y)[0], s[0]);
            EXPECT_EQ(up.Px(x, y)[2], s[2]);
        }
    EXPECT_EQ(up.Data[12], 0xAB); // the padding of the first row

    Image big(4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) big.Set(x, y, static_cast<uint8_t>(y * 4 + x), 0, 0);
    Image down(2, 2);
    // Halving takes one pixel from each 2 × 2 block: target (0, 0) gets source (1, 1), value 5,
    // and target (1, 1) gets source (3, 3), value 15.
    ASSERT_EQ(Resize(ResizeRGB24Nearest, down, big), 1);
    EXPECT_EQ(down.Px(0, 0)[0], 1 * 4 + 1);
    EXPECT_EQ(down.Px(1, 1)[0], 3 * 4 + 3);
}

TEST(UImageUtils, LinearBlendsNeighboursAndKeepsEdges)
{
    Image src(2, 1);
    src.Set(0, 0, 0, 100, 255);
    src.Set(1, 0, 200, 100, 55);
    Image dst(4, 1);
    // The expected values follow centre-aligned sampling: target centres map to source x of -0.25,
    // 0.25, 0.75 and 1.25; the outer two clamp to the edge pixels (0 and 200), and the inner ones
    // give 0.25 × 200 = 50 and 150.
    ASSERT_EQ(Resize(ResizeRGB24Linear, dst, src), 1);
    const int expected0[] = {0, 50, 150, 200};
    const int expected2[] = {255, 205, 105, 55};
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(dst.Px(x, 0)[0], expected0[x]) << x;
        EXPECT_EQ(dst.Px(x, 0)[1], 100) << x;
        EXPECT_EQ(dst.Px(x, 0)[2], expected2[x]) << x;
    }
}

TEST(UImageUtils, UniformPictureStaysUniformAtAnySize)
{
    // The sizes cover shrinking to one pixel, growing far past the source, odd sizes and a single
    // row, any of which could make rounding drift away from the uniform colour.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 7}, {640, 480}, {17, 1}};
    Image src(33, 21, 3, 0);
    for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < 33; ++x) src.Set(x, y, 9, 128, 255);
    for (auto [name, f] : kModes)
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(testing::Message() << name << ' ' << w << 'x' << h);
            Image dst(w, h, 1, 0);
            ASSERT_EQ(Resize(f, dst, src), 1);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = dst.Px(x, y);
                    ASSERT_TRUE(p[0] == 9 && p[1] == 128 && p[2] == 255) << x << ',' << y;
                }
        }
}

TEST(UImageUtils, NegativeStrideReadsBottomUp)
{
    Image src(1, 2);
    src.Set(0, 0, 1, 1, 1);
    src.Set(0, 1, 2, 2, 2);
    for (auto [name, f] : kModes) {
        SCOPED_TRACE(name);
        Image dst(1, 4);
        // Passing the last row with a negative stride presents the source upside down, so the
        // doubled target starts with 2 and ends with 1.
        ASSERT_EQ(f(dst.Data.data(), dst.Stride, 1, 4, src.Px(0, 1), -src.Stride, 1, 2), 1);
        EXPECT_EQ(dst.Px(0, 0)[0], 2);
        EXPECT_EQ(dst.Px(0, 3)[0], 1);
    }
}

TEST(UImageUtils, BadArgumentsAreRefused)
{
    Image src(4, 4), dst(2, 2);
    // Each case breaks one rule: a null buffer, a non-positive size, a stride shorter than three
    // bytes per pixel (5 < 2 × 3, 11 < 4 × 3), or a width of 70000 that is refused even though its
    // stride of 210000 covers it.
    struct Case {
        const char* Name;
        uint8_t* T;
        int32_t TStride, TW, TH;
        const uint8_t* S;
        int32_t SStride, SW, SH;
    } cases[] = {
        {"no target", nullptr, 6, 2, 2, src.Data.data(), 12, 4, 4},
        {"no source", dst.Data.data(), 6, 2, 2, nullptr, 12, 4, 4},
        {"zero width", dst.Data.data(), 6, 0, 2, src.Data.data(), 12, 4, 4},
        {"negative source height", dst.Data.data(), 6, 2, 2, src.Data.data(), 12, 4, -4},
        {"short target stride", dst.Data.data(), 5, 2, 2, src.Data.data(), 12, 4, 4},
        {"short source stride", dst.Data.data(), 6, 2, 2, src.Data.data(), -11, 4, 4},
        {"huge width", dst.Data.data(), 6, 2, 2, src.Data.data(), 210000, 70000, 4},
    };
    for (auto [name, f] : kModes)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << name << ' ' << c.Name);
            // Both resizers report a refusal as 0.
            EXPECT_EQ(f(c.T, c.TStride, c.TW, c.TH, c.S, c.SStride, c.SW, c.SH), 0);
        }
}
