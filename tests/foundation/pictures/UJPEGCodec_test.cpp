/*
 * Tests the handle-based JPEG encoder by encoding BGR pictures and decoding the results back with
 * libjpeg to check size, channel order, row stride and colours. Each EncoderTest gets a fresh
 * handle from JPEGCreateEncoder in SetUp and frees it in TearDown, while the plain tests create
 * and free their own handles. Encode passes an output buffer as large as the raw pixels and
 * shrinks it to the length JPEGEncode reports, or returns empty when the call is refused. Decode
 * runs libjpeg from memory with a setjmp error handler, so a broken stream yields Ok false instead
 * of ending the process.
 */
#include "UJPEGCodec.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <jpeglib.h>

using namespace fc;

namespace {

// A picture in the encoder's layout: BGR, top row first, rows padded to 4 bytes.
struct Picture {
    int32_t Width, Height;
    size_t Stride;
    std::vector<uint8_t> Pixels;

    // Stride is 3 bytes per pixel rounded up to a multiple of 4. For W=5 that is 15+3=18, and 18 &
    // ~3 gives 16.
    Picture(int32_t W, int32_t H) : Width(W), Height(H), Stride((static_cast<size_t>(W) * 3 + 3) & ~size_t(3))
    {
        Pixels.assign(Stride * static_cast<size_t>(H), 0xEE); // padding bytes hold noise
    }
    void Set(int32_t X, int32_t Y, uint8_t R, uint8_t G, uint8_t B)
    {
        // Rows are found through Stride, not Width*3. Channels are stored B, G, R, the reverse of
        // the argument order.
        uint8_t* p = &Pixels[static_cast<size_t>(Y) * Stride + static_cast<size_t>(X) * 3];
        p[0] = B;
        p[1] = G;
        p[2] = R;
    }
};

// Left half red, right half blue, with a green bottom quarter: shows both channel order and row stride.
Picture TestPicture(int32_t W, int32_t H)
{
    Picture p(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // The bottom-quarter test comes first so green overrides both halves. For H=40, rows
            // 30 to 39 are green.
            if (y >= H * 3 / 4) p.Set(x, y, 0, 255, 0);
            else if (x < W / 2) p.Set(x, y, 255, 0, 0);
            else p.Set(x, y, 0, 0, 255);
        }
    return p;
}

struct Decoded {
    bool Ok = false;
    int Width = 0, Height = 0, Components = 0;
    std::vector<uint8_t> Rgb;
    // Decoded rows are tightly packed RGB with no padding, so a pixel sits at (Y*Width+X)*3.
    const uint8_t* At(int X, int Y) const { return &Rgb[(static_cast<size_t>(Y) * Width + X) * 3]; }
};

struct DecodeError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

void DecodeErrorExit(j_common_ptr Info)
{
    // Jumps back to the setjmp in DecodeInto in place of libjpeg's default exit. The cast works
    // because Base is the first member of DecodeError, so Info->err points at the whole struct.
    std::longjmp(reinterpret_cast<DecodeError*>(Info->err)->Jump, 1);
}

// Nothing with a destructor is created between setjmp and the end of the decode.
bool DecodeInto(const uint8_t* Data, size_t Size, Decoded& Out)
{
    jpeg_decompress_struct info{};
    DecodeError err{};
    // The error manager is installed before jpeg_create_decompress so that errors raised during
    // creation also reach the jump.
    info.err = jpeg_std_error(&err.Base);
    err.Base.error_exit = DecodeErrorExit;
    // Any libjpeg error after this point lands here. Destroying the decompressor releases what it
    // had allocated before decoding reports failure.
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, Data, static_cast<unsigned long>(Size));
    jpeg_read_header(&info, TRUE);
    // Requesting RGB output makes libjpeg convert the colour space, so the decoded bytes compare
    // directly with the expected R, G, B values.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Out.Width = static_cast<int>(info.output_width);
    Out.Height = static_cast<int>(info.output_height);
    Out.Components = info.output_components;
    // The output size is only known after jpeg_start_decompress, so the buffer is sized here
    // rather than earlier.
    Out.Rgb.resize(static_cast<size_t>(Out.Width) * Out.Height * 3);
    while (info.output_scanline < info.output_height) {
        // Each call writes one scanline straight into its row of Out.Rgb, and the loop ends when
        // output_scanline reaches the height.
        JSAMPROW row = &Out.Rgb[static_cast<size_t>(info.output_scanline) * Out.Width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

Decoded Decode(const std::vector<uint8_t>& Jpeg)
{
    Decoded d;
    d.Ok = DecodeInto(Jpeg.data(), Jpeg.size(), d);
    return d;
}

// Encodes with an output buffer of the picture's raw size, as the encoders size it.
std::vector<uint8_t> Encode(uint32_t Handle, const Picture& P, int32_t Quality)
{
    // The capacity equals the raw pixel size. An encoding that does not fit makes JPEGEncode
    // return 0, and this function then returns an empty vector.
    std::vector<uint8_t> out(P.Pixels.size());
    // size goes in as the capacity and comes back as the number of bytes written.
    int32_t size = static_cast<int32_t>(out.size());
    if (!JPEGEncode(Handle, P.Pixels.data(), P.Width, P.Height, kJPEGLayoutBGR24, Quality, out.data(), &size))
        return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

void ExpectNear(const uint8_t* Rgb, int R, int G, int B)
{
    // A tolerance of 24 per channel absorbs the loss of the round trip at the qualities used here.
    EXPECT_NEAR(Rgb[0], R, 24);
    EXPECT_NEAR(Rgb[1], G, 24);
    EXPECT_NEAR(Rgb[2], B, 24);
}

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { Handle = JPEGCreateEncoder(); }
    void TearDown() override { JPEGFreeEncoder(Handle); }
    uint32_t Handle = 0;
};

} // namespace

TEST_F(EncoderTest, EncodedPictureDecodesWithItsSizeAndColours)
{
    // A zero handle is what every call refuses, so the remaining checks would be meaningless.
    ASSERT_NE(Handle, 0u);
    // 30 pixels wide: 90 bytes of pixels in a 92-byte row, so a stride error skews the rows below.
    for (auto [w, h] : {std::pair{640, 480}, std::pair{30, 40}}) {
        SCOPED_TRACE(w);
        const Picture p = TestPicture(w, h);
        const auto jpeg = Encode(Handle, p, 70);
        ASSERT_FALSE(jpeg.empty());
        // 0xFF 0xD8 is the JPEG start-of-image marker.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        const Decoded d = Decode(jpeg);
        ASSERT_TRUE(d.Ok);
        EXPECT_EQ(d.Width, w);
        EXPECT_EQ(d.Height, h);
        EXPECT_EQ(d.Components, 3);
        // Samples sit away from the colour borders. At w=30, h=40 they are (7,10) red, (22,18)
        // blue, and (7,38) and (22,38) green, since green starts at row 30.
        ExpectNear(d.At(w / 4, h / 4), 255, 0, 0);
        ExpectNear(d.At(w * 3 / 4, h / 2 - 2), 0, 0, 255);
        ExpectNear(d.At(w / 4, h - 2), 0, 255, 0);
        ExpectNear(d.At(w * 3 / 4, h - 2), 0, 255, 0);
    }
}

TEST_F(EncoderTest, QualityReachesTheCodec)
{
    Picture p(64, 64);
    // A gradient with detail gives the quantizer something to discard, so the two qualities
    // produce different sizes.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            p.Set(x, y, static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>((x * y) & 255));
    const auto low = Encode(Handle, p, 10);
    const auto high = Encode(Handle, p, 95);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    EXPECT_LT(low.size(), high.size());
}

TEST_F(EncoderTest, OutputThatDoesNotFitFailsAndKeepsTheSize)
{
    const Picture p = TestPicture(64, 64);
    // 100 bytes is too little for a 64x64 picture, so the encoder runs out of room.
    std::vector<uint8_t> out(100);
    int32_t size = 100;
    EXPECT_EQ(JPEGEncode(Handle, p.Pixels.data(), 64, 64, kJPEGLayoutBGR24, 70, out.data(), &size), 0);
    EXPECT_EQ(size, 100);
    // The encoder is still good for the next picture.
    EXPECT_TRUE(Decode(Encode(Handle, p, 70)).Ok);
}

TEST_F(EncoderTest, BadArgumentsAreRefused)
{
    const Picture p = TestPicture(8, 8);
    std::vector<uint8_t> out(4096);
    struct Case {
        const char* Name;
        uint32_t Handle;
        const uint8_t* Pixels;
        int32_t Width, Height, Layout;
        uint8_t* Output;
        int32_t Size;
    } cases[] = {
        {"unknown handle", Handle + 1000, p.Pixels.data(), 8, 8, kJPEGLayoutBGR24, out.data(), 4096},
        {"handle 0", 0, p.Pixels.data(), 8, 8, kJPEGLayoutBGR24, out.data(), 4096},
        {"no pixels", Handle, nullptr, 8, 8, kJPEGLayoutBGR24, out.data(), 4096},
        {"no output", Handle, p.Pixels.data(), 8, 8, kJPEGLayoutBGR24, nullptr, 4096},
        {"zero width", Handle, p.Pixels.data(), 0, 8, kJPEGLayoutBGR24, out.data(), 4096},
        {"negative height", Handle, p.Pixels.data(), 8, -8, kJPEGLayoutBGR24, out.data(), 4096},
        {"too wide", Handle, p.Pixels.data(), 70000, 1, kJPEGLayoutBGR24, out.data(), 4096},
        {"other layout", Handle, p.Pixels.data(), 8, 8, 0, out.data(), 4096},
        {"no capacity", Handle, p.Pixels.data(), 8, 8, kJPEGLayoutBGR24, out.data(), 0},
    };
    // Each case breaks one argument and keeps the rest valid, so any refusal comes from that
    // argument alone. The size must come back unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t size = c.Size;
        EXPECT_EQ(JPEGEncode(c.Handle, c.Pixels, c.Width, c.Height, c.Layout, 70, c.Output, &size), 0);
        EXPECT_EQ(size, c.Size);
    }
    int32_t size = 4096;
    // A null size pointer is refused. The same call with a size then succeeds, which shows the
    // other arguments were valid.
    EXPECT_EQ(JPEGEncode(Handle, p.Pixels.data(), 8, 8, kJPEGLayoutBGR24, 70, out.data(), nullptr), 0);
    EXPECT_NE(JPEGEncode(Handle, p.Pixels.data(), 8, 8, kJPEGLayoutBGR24, 70, out.data(), &size), 0);
}

TEST(UJPEGCodec, HandlesAreDistinctAndFreedHandlesAreRefused)
{
    const uint32_t a = JPEGCreateEncoder();
    const uint32_t b = JPEGCreateEncoder();
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    JPEGFreeEncoder(a);
    JPEGFreeEncoder(a); // a second free is ignored
    const Picture p = TestPicture(16, 16);
    // The freed handle is refused while the other handle still encodes, so freeing one handle
    // leaves the others working.
    EXPECT_TRUE(Encode(a, p, 70).empty());
    EXPECT_FALSE(Encode(b, p, 70).empty());
    JPEGFreeEncoder(b);
}

TEST(UJPEGCodec, QualityOutsideTheRangeIsClamped)
{
    const uint32_t h = JPEGCreateEncoder();
    const Picture p = TestPicture(32, 32);
    // Qualities below and above the accepted range still produce a decodable file.
    for (int32_t q : {-5, 0, 100, 250}) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(Decode(Encode(h, p, q)).Ok);
    }
    JPEGFreeEncoder(h);
}

TEST(UJPEGCodec, EncodersWorkOnSeveralThreadsAtOnce)
{
    const Picture p = TestPicture(96, 64);
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (size_t t = 0; t < ok.size(); ++t)
        threads.emplace_back([&, t] {
            const uint32_t h = JPEGCreateEncoder();
            for (int i = 0; i < 10; ++i) ok[t] += Decode(Encode(h, p, 50 + i)).Ok ? 1 : 0;
            JPEGFreeEncoder(h);
        });
    for (auto& t : threads) t.join();
    for (int n : ok) EXPECT_EQ(n, 10);
}
