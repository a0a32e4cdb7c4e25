/*
 * Checks TFastDIB, a picture of three-byte pixels whose row order follows the sign of its height,
 * along with ResampleDIB and DrawText. Gradient makes pictures in which each pixel encodes its own
 * position, so any misplaced or flipped copy shows up as a wrong colour. FakeFont records each
 * TextOut call instead of drawing. The Counting functions record the mode and strides they receive
 * in gResizeCalls and then forward to the built-in resizers, so the binding test can check both
 * the routing and that the bytes match the unbound result.
 */
#include "UFastDIB.h"

#include "UNativeBindings.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;

namespace {

// A picture whose every pixel tells where it is: red = x, green = y.
TFastDIB Gradient(int32_t W, int32_t H)
{
    // A positive height makes this picture bottom-up; each pixel (x, y) holds red x*10 and green
    // y*10, cut to a byte, so (2, 1) holds 20, 10, 7.
    TFastDIB p(W, H);
    for (int32_t y = 0; y < p.AbsHeight(); ++y)
        for (int32_t x = 0; x < W; ++x) p.SetPixel(x, y, RGBColor(uint8_t(x * 10), uint8_t(y * 10), 7));
    return p;
}

// Records the lines it is asked to draw; 10 pixels per byte, 12 per line.
class FakeFont : public TDIBFont {
public:
    // Keeps the arguments of one TextOut call so a test can check where each line was placed and
    // how it was clipped.
    struct Call {
        int32_t X, Top;
        std::string Text;
        TRect Clip;
    };
    mutable std::vector<Call> Calls;
    // With 12 pixels per line and 10 per character, "abcd" is 40 wide and each line starts 12
    // below the one before.
    int32_t LineHeight() const override { return 12; }
    int32_t TextWidth(std::string_view Text) const override { return static_cast<int32_t>(Text.size()) * 10; }
    void TextOut(TFastDIB&, int32_t X, int32_t Top, std::string_view Text, const TRect& Clip) const override
    {
        Calls.push_back({X, Top, std::string(Text), Clip});
    }
};

// Mode is 0 for the nearest resizer and 1 for the linear one; the strides are kept exactly as
// received, sign included.
struct ResizeCall {
    int Mode;
    int32_t TargetStride, SourceStride;
};
// Shared by both recording functions; the binding test clears it just before the calls it checks.
std::vector<ResizeCall> gResizeCalls;

// A stand-in image library that records its calls and resizes as ours does.
int32_t CountingNearest(uint8_t* T, int32_t TS, int32_t TW, int32_t TH, const uint8_t* S, int32_t SS, int32_t SW,
                        int32_t SH)
{
    // Forwarding to the built-in resizer makes the bound path produce the same bytes as the
    // unbound one, which the binding test relies on.
    gResizeCalls.push_back({0, TS, SS});
    return ResizeRGB24Nearest(T, TS, TW, TH, S, SS, SW, SH);
}
int32_t CountingLinear(uint8_t* T, int32_t TS, int32_t TW, int32_t TH, const uint8_t* S, int32_t SS, int32_t SW,
                       int32_t SH)
{
    gResizeCalls.push_back({1, TS, SS});
    return ResizeRGB24Linear(T, TS, TW, TH, S, SS, SW, SH);
}

} // namespace

TEST(UFastDIB, RowsAreStoredInTheOrderTheSignOfTheHeightSays)
{
    TFastDIB topDown(3, -2), bottomUp(3, 2);
    EXPECT_EQ(topDown.BWidth(), 12); // 9 bytes padded to 4
    // Size is the padded row width times the row count, 12 × 2.
    EXPECT_EQ(topDown.Size(), 24u);
    EXPECT_TRUE(topDown.TopDown());
    EXPECT_FALSE(bottomUp.TopDown());
    EXPECT_EQ(bottomUp.AbsHeight(), 2);
    EXPECT_EQ(topDown.Scanline(0), topDown.Bits());
    EXPECT_EQ(bottomUp.Scanline(0), bottomUp.Bits() + 12); // the top row is stored last
    // In a bottom-up picture, moving down one row steps back one row width in memory.
    EXPECT_EQ(bottomUp.ScanlineStride(), -12);

    bottomUp.SetPixel(1, 0, RGBColor(1, 2, 3));
    // Row 0 of the bottom-up picture starts 12 bytes in, and pixel 1 starts 3 bytes along that
    // row.
    const uint8_t* stored = bottomUp.Bits() + 12 + 3;
    EXPECT_EQ(stored[0], 3); // blue first
    EXPECT_EQ(stored[1], 2);
    EXPECT_EQ(stored[2], 1);
    EXPECT_EQ(bottomUp.Pixel(1, 0), RGBColor(1, 2, 3));
    EXPECT_EQ(bottomUp.Pixel(5, 0), clBlack); // outside
}

TEST(UFastDIB, SizesBeyondTheLimitsAreRefusedAndZeroEmpties)
{
    TFastDIB p(4, 4);
    // A third argument of 32 is refused just like a negative or oversized dimension, and each
    // refusal throws EDIBError.
    EXPECT_THROW(p.SetSize(4, 4, 32), EDIBError);
    EXPECT_THROW(p.SetSize(-1, 4), EDIBError);
    EXPECT_THROW(p.SetSize(kMaxDIBDimension + 1, 1), EDIBError);
    EXPECT_THROW(p.SetSize(kMaxDIBDimension, -kMaxDIBDimension), EDIBError); // too many bytes
    EXPECT_EQ(p.Width(), 4); // a refused size changes nothing
    // A zero width empties the picture entirely: the height reads 0 even though 7 was asked for,
    // and no scanline exists.
    p.SetSize(0, 7);
    EXPECT_TRUE(p.Empty());
    EXPECT_EQ(p.Height(), 0);
    EXPECT_EQ(p.Scanline(0), nullptr);
}

TEST(UFastDIB, DrawTurnsRowsAndClips)
{
    const TFastDIB src = Gradient(4, 3); // bottom-up
    TFastDIB dst(4, -3);
    // The source is bottom-up and the target top-down, so rows must be turned over for each pixel
    // to keep its (x, y).
    src.Draw(dst, 0, 0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dst.Pixel(x, y), src.Pixel(x, y)) << x << "," << y;

    TFastDIB small(3, -3);
    small.Fill(clWhite);
    // With offset (1, -1), source row 0 falls above the target and is clipped, and target row 2
    // would need source row 3, which does not exist.
    src.Draw(small, 1, -1); // source (0,1) lands on (1,0)
    EXPECT_EQ(small.Pixel(0, 0), clWhite);
    EXPECT_EQ(small.Pixel(1, 0), src.Pixel(0, 1));
    EXPECT_EQ(small.Pixel(2, 1), src.Pixel(1, 2));
    EXPECT_EQ(small.Pixel(1, 2), clWhite); // below the source
}

TEST(UFastDIB, ResampleCopiesOrScalesWhateverTheRowOrders)
{
    const TFastDIB src = Gradient(4, 2);
    struct Case {
        const char* Name;
        int32_t W, H;
        uint8_t Mode;
    };
    // Mode 0 is nearest and 1 is linear; the flipped copy turns row order only, while the other
    // two cases double both dimensions.
    const Case cases[] = {{"copy", 4, 2, 0}, {"flipped copy", 4, -2, 1}, {"nearest up", 8, -4, 0},
                          {"linear up", 8, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFastDIB dst(c.W, c.H);
        ResampleDIB(src, dst, c.Mode);
        // fx and fy are the scale factors: for "nearest up", target (4, 2) falls in the block of
        // source (2, 1); for the copy both are 1, and (2, 1) is compared directly.
        const int32_t fx = c.W / 4, fy = dst.AbsHeight() / 2;
        // Nearest keeps the source pixel under each block; linear keeps the corners.
        EXPECT_EQ(dst.Pixel(0, 0), src.Pixel(0, 0));
        EXPECT_EQ(dst.Pixel(c.W - 1, dst.AbsHeight() - 1), src.Pixel(3, 1));
        if (c.Mode == 0) {
            EXPECT_EQ(dst.Pixel(2 * fx, fy), src.Pixel(2, 1));
        }
    }
    TFastDIB untouched(3, 3);
    untouched.Fill(clWhite);
    // Mode 2 is neither nearest nor linear and leaves the target as it was.
    ResampleDIB(src, untouched, 2);
    EXPECT_EQ(untouched.Pixel(1, 1), clWhite);
}

TEST(UFastDIB, ResampleGoesThroughTheImageLibraryWhenItIsBound)
{
    const TFastDIB src = Gradient(5, 3); // bottom-up
    TFastDIB own(9, -7);
    // Resampled before the library is bound, so this is the built-in result that the bound path
    // must match.
    ResampleDIB(src, own, 1);

    TBuiltInLibrarySource fake({{"ResizeRGB24Nearest", reinterpret_cast<void*>(&CountingNearest)},
                                {"ResizeRGB24Linear", reinterpret_cast<void*>(&CountingLinear)}});
    // Once nlImageUtils is bound to the recording functions, ResampleDIB goes through them;
    // Release afterwards returns later tests to the built-in path.
    ASSERT_TRUE(NativeLibraryBinding(nlImageUtils).Bind(NativeLibraryDescription(nlImageUtils), fake));
    gResizeCalls.clear();
    TFastDIB bound(9, -7);
    ResampleDIB(src, bound, 1);
    TFastDIB nearest(2, 2);
    ResampleDIB(src, nearest, 0);
    NativeLibraryBinding(nlImageUtils).Release();

    ASSERT_EQ(gResizeCalls.size(), 2u);
    EXPECT_EQ(gResizeCalls[0].Mode, 1);
    EXPECT_EQ(gResizeCalls[0].SourceStride, -src.BWidth()); // walked from the top row up the memory
    EXPECT_EQ(gResizeCalls[0].TargetStride, bound.BWidth());
    EXPECT_EQ(gResizeCalls[1].Mode, 0);
    // The library path must give exactly the bytes of the built-in path.
    EXPECT_EQ(std::vector<uint8_t>(own.Bits(), own.Bits() + own.Size()),
              std::vector<uint8_t>(bound.Bits(), bound.Bits() + bound.Size()));
}

TEST(UFastDIB, DrawTextPlacesEachLineAndStopsAtTheBottom)
{
    TFastDIB p(200, -100);
    auto font = std::make_shared<FakeFont>();
    p.DrawText(TRect{0, 0, 200, 100}, "ignored", TTextAlignment::Center); // no font: nothing happens
    p.Font = font;
    p.DrawText(TRect{0, 10, 200, 40}, "abcd\r\n\r\nxy\nz", TTextAlignment::Center);
    ASSERT_EQ(font->Calls.size(), 2u); // the empty line takes a line; "z" starts below the rectangle
    EXPECT_EQ(font->Calls[0].Text, "abcd");
    EXPECT_EQ(font->Calls[0].X, (200 - 40) / 2);
    EXPECT_EQ(font->Calls[0].Top, 10);
    EXPECT_EQ(font->Calls[1].Text, "xy");
    // The empty line between the two CRLFs moves "xy" to 10 + 2 × 12 = 34; it is drawn although it
    // runs past the bottom at 40, while "z" would start at 46 and is dropped.
    EXPECT_EQ(font->Calls[1].Top, 34);
    EXPECT_EQ(font->Calls[1].Clip, (TRect{0, 10, 200, 40}));

    font->Calls.clear();
    // A lone CR also ends a line, so "b" sits one line height below "a", at the rectangle's left
    // edge.
    p.DrawText(TRect{5, 0, 200, 100}, "a\rb", TTextAlignment::Left);
    ASSERT_EQ(font->Calls.size(), 2u);
    EXPECT_EQ(font->Calls[1].X, 5);
    EXPECT_EQ(font->Calls[1].Top, 12);
}
