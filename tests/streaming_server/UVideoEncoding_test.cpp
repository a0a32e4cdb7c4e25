/*
 * Checks the video encoders from the outside: red-over-blue pictures from Halves are encoded,
 * decoded back with TJPEGImage and checked for size, orientation and colour, and the factory,
 * FitRect and EncodeJPEGBytes are checked on their own. EncoderTest releases the native libraries
 * before and after each test, so a test has no library bound unless it calls BindOwnLibraries.
 * StreamCodecTest binds the H.264 library description to a built-in source whose entry points are
 * the Fake functions. These write what the encoder passes them into the global gCodec and answer
 * with what gCodec holds, so a test sets gCodec after Bind, encodes, and then reads gCodec back.
 */
#include "UVideoEncoding.h"

#include "NoLibrarySource.h"
#include "UFuncoes.h"
#include "UJPEGImage.h"
#include "UNativeBindings.h"
#include "UVideoEncoderH264IPP.h"
#include "UVideoEncoderJPEGIPP.h"
#include "UVideoEncoderMPEG4IPP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace fc;

namespace {

// Top half red, bottom half blue, so an upside-down frame shows.
TFastDIB Halves(int32_t W, int32_t H)
{
    // H may be negative, as most tests pass it, for the other row order; rows therefore run to
    // AbsHeight, and rows numbered below half of it are red.
    TFastDIB p(W, H);
    for (int32_t y = 0; y < p.AbsHeight(); ++y)
        for (int32_t x = 0; x < W; ++x)
            p.SetPixel(x, y, y < p.AbsHeight() / 2 ? RGBColor(230, 10, 10) : RGBColor(10, 10, 230));
    return p;
}

// A failed decompress fails the test through EXPECT_TRUE but still returns the picture, so the
// size checks that follow still report.
TFastDIB Decode(const uint8_t* Data, size_t Len)
{
    TFastDIB p;
    EXPECT_TRUE(TJPEGImage().Decompress(Data, Len, p));
    return p;
}

// Decodes the first GetSize bytes of the buffer's Data.
TFastDIB Decode(const TBuffer& B)
{
    return Decode(B.Data.data(), static_cast<size_t>(B.GetSize()));
}

// Loose bounds, so the red (230, 10, 10) still counts after JPEG loss while the blue (10, 10, 230)
// does not.
bool IsRed(TColor C)
{
    return ColorRed(C) > 180 && ColorBlue(C) < 60;
}

// Each test starts with no library bound; the JPEG codec and image library are bound on request.
class EncoderTest : public ::testing::Test {
protected:
    // Releasing on both sides keeps a binding made by one test, fake or own, from reaching the
    // next.
    void SetUp() override { ReleaseNativeLibraries(); }
    void TearDown() override { ReleaseNativeLibraries(); }
    void BindOwnLibraries() { LoadNativeLibraries(None); }
    test::TNoLibrarySource None;
};

// ---- A stand-in H.264 codec library

struct FakeCodec {
    // What FakeSetParameters returns; false makes the encoder report erNotInitialized.
    bool AcceptParameters = true;
    // FakeEncode's return value; the tests expect a nonzero value to give erError.
    int32_t EncodeResult = 0;
    // Written back through FakeEncode's size pointer; the tests use 1 << 30 and -1 for sizes past
    // the buffer and below zero.
    int32_t EncodedSize = 100;
    // The frame kind FakeGetEncoded reports: the tests expect 1 to become frame type 300, 2 to
    // become 301, and 7 to become 0.
    int32_t Kind = 1;
    // Counts set-parameter calls, to show the encoder sets up once even when refused.
    int SetParameterCalls = 0;
    int32_t Width = 0, Height = 0, FrameRate = 0, Bitrate = 0, Quality = 0, IDistance = 0;
    bool UseBitrate = false;
    // What FakeEncode saw: the image byte count and the capacity the encoder offered in *Size.
    int32_t ImageSize = 0, CapacityOnEntry = 0;
    // Handles passed to FakeFree, in call order.
    std::vector<uint32_t> Freed;
};
// Shared by the fake entry points and the tests; Bind resets it, so tests change it only after
// Bind.
FakeCodec gCodec;

// A fixed handle, which tests expect back from CodecHandle and in Freed.
uint32_t FakeCreate()
{
    return 77;
}
void FakeFree(uint32_t Handle)
{
    gCodec.Freed.push_back(Handle);
}
bool FakeSetParameters(uint32_t, int32_t W, int32_t H, int32_t Fps, bool UseBitrate, int32_t Bitrate, int32_t Q,
                       int32_t IDistance)
{
    ++gCodec.SetParameterCalls;
    gCodec.Width = W;
    gCodec.Height = H;
    gCodec.FrameRate = Fps;
    gCodec.UseBitrate = UseBitrate;
    gCodec.Bitrate = Bitrate;
    gCodec.Quality = Q;
    gCodec.IDistance = IDistance;
    return gCodec.AcceptParameters;
}
// Records the offered capacity, then overwrites it with EncodedSize as the length of the encoded
// output.
int32_t FakeEncode(uint32_t, const uint8_t*, int32_t ImageSize, int32_t* Size)
{
    gCodec.ImageSize = ImageSize;
    gCodec.CapacityOnEntry = *Size;
    *Size = gCodec.EncodedSize;
    return gCodec.EncodeResult;
}
// Fills exactly *Size bytes with 0xAB so a test can recognise copied codec output by its last
// byte.
bool FakeGetEncoded(uint32_t, uint8_t* Buffer, int32_t* Size, int32_t* Kind)
{
    std::memset(Buffer, 0xAB, static_cast<size_t>(*Size));
    *Kind = gCodec.Kind;
    return true;
}
// Stands in for both version entry points.
int32_t One()
{
    return 1;
}

// Turns a function pointer into the void* the entry table stores.
template <class F>
void* Fn(F* f)
{
    return reinterpret_cast<void*>(f);
}

class StreamCodecTest : public EncoderTest {
protected:
    // WithGetEncoded false leaves out H264GetEncodedData, to see how the encoder takes a missing
    // entry point.
    void Bind(bool WithGetEncoded = true)
    {
        gCodec = FakeCodec{};
        std::vector<std::pair<String, void*>> entries = {
            {"H264CreateEncoder", Fn(&FakeCreate)}, {"H264FreeEncoder", Fn(&FakeFree)},
            {"H264SetGeneralEncodingParameters", Fn(&FakeSetParameters)}, {"H264EncodeData", Fn(&FakeEncode)},
            {"GetMajorVersion", Fn(&One)}, {"GetMinorVersion", Fn(&One)}};
        if (WithGetEncoded) entries.push_back({"H264GetEncodedData", Fn(&FakeGetEncoded)});
        Source = std::make_unique<TBuiltInLibrarySource>(entries);
        ASSERT_TRUE(NativeLibraryBinding(nlCodecH264).Bind(NativeLibraryDescription(nlCodecH264), *Source));
        SelectCodecProviders();
    }
    // Kept as a member so the entry table outlives Bind and lasts the whole test.
    std::unique_ptr<TBuiltInLibrarySource> Source;
};

} // namespace

// Kinds 1 to 4 map to these classes, and each class's compression type must match that of the
// encoder it creates.
TEST(UVideoEncoding, FactoryKnowsKindsOneToFour)
{
    const std::map<int, std::pair<const char*, TVideoCompressionType>> expected = {
        {1, {"TVideoEncoderJPEGIPP", vcJPEG}},
        {2, {"TVideoEncoderJPEGNative", vcJPEG}},
        {3, {"TVideoEncoderMPEG4IPP", vcMPEG4}},
        {4, {"TVideoEncoderH264IPP", vcH264}}};
    for (const auto& [kind, cls] : expected) {
        SCOPED_TRACE(kind);
        const TVideoEncoderClass* c = GetVideoEncoderClass(static_cast<uint8_t>(kind));
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->ClassName, cls.first);
        EXPECT_EQ(c->CompressionType, cls.second);
        auto encoder = CreateVideoEncoder(kind, TVideoEncodingParameters{});
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(encoder->GetCompressionType(), cls.second);
    }
    // 257 narrowed to uint8_t would be 1, a known kind, so this checks that CreateVideoEncoder
    // rejects the full value instead of truncating it.
    for (int kind : {0, 5, 255, 256 + 1, -1}) {
        EXPECT_EQ(CreateVideoEncoder(kind, TVideoEncodingParameters{}), nullptr) << kind;
    }
    EXPECT_EQ(GetVideoEncoderClass(0), nullptr);
    EXPECT_EQ(GetVideoEncoderClass(5), nullptr);
}

// Mode 0 scales the source, aspect kept, to fill the target and centres it, enlarging if needed;
// mode 1 leaves a source that fits at its own size.
TEST(UVideoEncoding, FitRectFitsCentresAndRoundsHalvesToEven)
{
    struct Case {
        TRect Source, Target;
        uint8_t Mode;
        TRect Expected;
    };
    // 640x480 into 400x400: scale 400/640 gives 400x300, centred with (400 - 300) / 2 = 50 above
    // and below; the 0x0 source lands as an empty rectangle at 5 / 2 = 2.5, taken as 2.
    const Case cases[] = {
        {{0, 0, 640, 480}, {0, 0, 400, 400}, 0, {0, 50, 400, 350}},
        {{0, 0, 480, 640}, {0, 0, 400, 400}, 0, {50, 0, 350, 400}},
        {{0, 0, 320, 240}, {0, 0, 640, 480}, 0, {0, 0, 640, 480}},  // mode 0 enlarges
        {{0, 0, 320, 240}, {0, 0, 640, 480}, 1, {0, 0, 320, 240}},  // mode 1 keeps what fits
        {{0, 0, 320, 480}, {0, 0, 640, 480}, 1, {160, 0, 480, 480}}, // not higher than the source: fitted
        {{0, 0, 4, 2}, {0, 0, 5, 5}, 0, {0, 1, 5, 3}},              // 2.5 rounds to 2
        {{0, 0, 2, 4}, {0, 0, 5, 5}, 0, {1, 0, 3, 5}},
        {{0, 0, 6, 2}, {0, 0, 5, 5}, 0, {0, 1, 5, 3}},              // 1.666... rounds to 2
        {{0, 0, 0, 0}, {0, 0, 5, 5}, 0, {2, 2, 2, 2}},              // an empty source fits as nothing
    };
    for (const Case& c : cases) {
        TRect r;
        FitRect(c.Source, c.Target, c.Mode, r);
        EXPECT_EQ(r, c.Expected) << c.Source.Right << "x" << c.Source.Bottom << " mode " << int(c.Mode);
    }
}

// Kind 2 encodes here with no library bound. Width or height 0 takes the picture's 640x480, and
// 800x600 is cut to 640x480 rather than enlarged; with aspect kept, 400x400 fits 640x480 as
// 400x300, and 1280x1280 as 1280x960, which does enlarge.
TEST_F(EncoderTest, OutputSizeFollowsTheParametersAndNeverEnlargesWithoutAspect)
{
    struct Case {
        const char* Name;
        int32_t W, H;
        bool Keep;
        int32_t ExpectW, ExpectH;
    };
    const Case cases[] = {{"defaults", 320, 240, false, 320, 240}, {"width 0", 0, 240, false, 640, 480},
                          {"height 0", 320, 0, false, 640, 480},   {"larger", 800, 600, false, 640, 480},
                          {"keep aspect", 400, 400, true, 400, 300},
                          {"keep aspect enlarges", 1280, 1280, true, 1280, 960}};
    const TFastDIB input = Halves(640, -480);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVideoEncodingParameters p;
        p.Width = c.W;
        p.Height = c.H;
        p.KeepAspectRatio = c.Keep;
        auto encoder = CreateVideoEncoder(2, p);
        TBuffer out;
        uint16_t frameType = 0;
        ASSERT_EQ(encoder->Encode(input, out, frameType), erOK);
        // Every JPEG frame here reports type 1.
        EXPECT_EQ(frameType, 1);
        // The parameters report the size actually used, not the one asked for.
        EXPECT_EQ(encoder->EncodingParameters().Width, c.ExpectW);
        EXPECT_EQ(encoder->EncodingParameters().Height, c.ExpectH);
        const TFastDIB frame = Decode(out);
        EXPECT_EQ(frame.Width(), c.ExpectW);
        EXPECT_EQ(frame.AbsHeight(), c.ExpectH);
    }
}

// The default size is 320x240. A second picture of 100x50, in the other row order, is scaled to
// that size rather than its own and stays the right way up.
TEST_F(EncoderTest, TheFirstPictureFixesTheSizeForLaterOnes)
{
    BindOwnLibraries();
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        auto encoder = CreateVideoEncoder(kind, TVideoEncodingParameters{});
        TBytes stream;
        uint16_t frameType = 0;
        ASSERT_EQ(encoder->Encode(Halves(640, 480), stream, frameType), erOK);
        ASSERT_EQ(encoder->Encode(Halves(100, -50), stream, frameType), erOK);
        const TFastDIB frame = Decode(stream.data(), stream.size());
        EXPECT_EQ(frame.Width(), 320);
        EXPECT_EQ(frame.AbsHeight(), 240);
        EXPECT_TRUE(IsRed(frame.Pixel(160, 20))); // scaled the right way up
        EXPECT_FALSE(IsRed(frame.Pixel(160, 220)));
    }
}

// Width 0 keeps the picture's 64x48, so no scaling happens and only the row order could turn the
// picture; red must still be at the top after decoding.
TEST_F(EncoderTest, BottomUpInputOfTheOutputSizeIsTurned)
{
    BindOwnLibraries();
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        TVideoEncodingParameters p;
        p.Width = 0;
        auto encoder = CreateVideoEncoder(kind, p);
        TBuffer out;
        uint16_t frameType = 0;
        ASSERT_EQ(encoder->Encode(Halves(64, 48), out, frameType), erOK);
        const TFastDIB frame = Decode(out);
        EXPECT_TRUE(IsRed(frame.Pixel(30, 5)));
        EXPECT_FALSE(IsRed(frame.Pixel(30, 43)));
    }
}

// Kinds 1, 3 and 4 need a codec library, and none is bound. Every Encode overload fails with
// erLibraryNotLoaded, leaves frameType and the byte stream as they were, clears the TVideoFrame,
// and fixes no output size.
TEST_F(EncoderTest, CodecLibraryEncodersWithoutTheirLibraryReportNotLoaded)
{
    const TFastDIB input = Halves(64, -48);
    for (int kind : {1, 3, 4}) {
        SCOPED_TRACE(kind);
        auto encoder = CreateVideoEncoder(kind, TVideoEncodingParameters{});
        TBuffer buffer;
        TBytes stream{1, 2};
        uint16_t frameType = 9;
        EXPECT_EQ(encoder->Encode(input, buffer, frameType), erLibraryNotLoaded);
        EXPECT_EQ(encoder->Encode(input, stream, frameType), erLibraryNotLoaded);
        TVideoFrame frame;
        frame.Len = 5;
        EXPECT_EQ(encoder->Encode(input, frame), erLibraryNotLoaded);
        EXPECT_EQ(frame.Len, 0); // cleared
        EXPECT_EQ(frame.Data, nullptr);
        EXPECT_EQ(frameType, 9);
        EXPECT_EQ(stream, (TBytes{1, 2}));
        EXPECT_FALSE(encoder->OutputSizeFixed());
    }
    TBytes bytes{7};
    // Arguments as used here: picture, output, width, quality, keep aspect, height; -1 takes the
    // picture's own size.
    EXPECT_FALSE(EncodeJPEGBytes(input, bytes, -1, 70, false, -1));
    EXPECT_EQ(bytes, TBytes{7});
}

// The handle exists as soon as the encoder is built with the library bound, but initialisation
// waits for the first frame; the timestamp must fall within the Encode call.
TEST_F(EncoderTest, JPEGCodecLibraryEncodesFramesWithTheirTime)
{
    BindOwnLibraries();
    TVideoEncoderJPEGIPP encoder(TVideoEncodingParameters{});
    EXPECT_NE(encoder.CodecHandle(), 0u);
    EXPECT_FALSE(encoder.Initialized());
    TVideoFrame frame;
    const TDateTime before = Now();
    ASSERT_EQ(encoder.Encode(Halves(640, -480), frame), erOK);
    EXPECT_TRUE(encoder.Initialized());
    EXPECT_EQ(frame.FrameType, 1);
    EXPECT_GE(frame.Timestamp, before);
    EXPECT_LE(frame.Timestamp, Now());
    ASSERT_GT(frame.Len, 0);
    const TFastDIB decoded = Decode(frame.Data, static_cast<size_t>(frame.Len));
    EXPECT_EQ(decoded.Width(), 320);
    EXPECT_EQ(decoded.AbsHeight(), 240);
}

// Noise at quality 100 hardly compresses, and JPEG headers and tables alone can exceed the 8 * 8 *
// 3 = 192 bytes of pixels; the encode must still succeed and decode to width 8.
TEST_F(EncoderTest, TinyPicturesAtFullQualityStillFit)
{
    BindOwnLibraries();
    TFastDIB noisy(8, -8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            noisy.SetPixel(x, y, RGBColor(uint8_t(x * 97), uint8_t(y * 61), uint8_t(x * y * 13)));
    TBytes bytes;
    ASSERT_TRUE(EncodeJPEGBytes(noisy, bytes, -1, 100, false, -1));
    const TFastDIB decoded = Decode(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.Width(), 8);
}

// Width 200 with height -1 takes 480 from the picture, with no aspect kept; 400x400 with aspect
// kept gives 400x300.
TEST_F(EncoderTest, EncodeJPEGBytesTakesThePictureSizeOrFitsIt)
{
    BindOwnLibraries();
    const TFastDIB input = Halves(640, -480);
    struct Case {
        int32_t W, H;
        bool Keep;
        int32_t ExpectW, ExpectH;
    };
    for (const Case& c :
         {Case{-1, -1, false, 640, 480}, Case{200, -1, false, 200, 480}, Case{400, 400, true, 400, 300}}) {
        TBytes bytes;
        ASSERT_TRUE(EncodeJPEGBytes(input, bytes, c.W, 70, c.Keep, c.H));
        const TFastDIB decoded = Decode(bytes.data(), bytes.size());
        EXPECT_EQ(decoded.Width(), c.ExpectW);
        EXPECT_EQ(decoded.AbsHeight(), c.ExpectH);
    }
    TBytes untouched{1};
    EXPECT_FALSE(EncodeJPEGBytes(TFastDIB(), untouched, -1, 70, false, -1)); // nothing to encode
    EXPECT_EQ(untouched, TBytes{1});
}

// With Width 0 the codec is set up at the picture's 64x48 on the first Encode and not again; each
// frame passes 64 * 3 * 48 = 9216 bytes of pixels.
TEST_F(StreamCodecTest, ParametersReachTheCodecOnceAndFrameKindsMapToTypes)
{
    Bind();
    TVideoEncodingParameters p;
    p.Width = 0;
    p.RateControl = TVideoEncoderRateControl::rcBitrate;
    p.Bitrate = 500000;
    p.FrameRate = 15;
    p.Quality = 40;
    p.IDistance = 30;
    {
        TVideoEncoderH264IPP encoder(p);
        EXPECT_EQ(encoder.CodecHandle(), 77u);
        TBuffer out;
        // Kind 7 has no type of its own and gives 0.
        for (auto [kind, type] : {std::pair{1, 300}, {2, 301}, {7, 0}}) {
            gCodec.Kind = kind;
            uint16_t frameType = 99;
            ASSERT_EQ(encoder.Encode(Halves(64, -48), out, frameType), erOK);
            EXPECT_EQ(frameType, type);
        }
        EXPECT_EQ(gCodec.SetParameterCalls, 1);
        EXPECT_EQ(gCodec.Width, 64);
        EXPECT_EQ(gCodec.Height, 48);
        EXPECT_EQ(gCodec.FrameRate, 15);
        EXPECT_TRUE(gCodec.UseBitrate);
        EXPECT_EQ(gCodec.Bitrate, 500000);
        EXPECT_EQ(gCodec.Quality, 40);
        EXPECT_EQ(gCodec.IDistance, 30);
        EXPECT_EQ(gCodec.ImageSize, 64 * 3 * 48);
        EXPECT_GE(gCodec.CapacityOnEntry, 64 * 3 * 48);
        // After three encodes, out holds only the last 100 bytes, so each Encode replaces the
        // buffer's content rather than adding to it.
        EXPECT_EQ(out.GetSize(), 100);
        EXPECT_EQ(out.Data[99], 0xAB);

        TBytes stream;
        uint16_t frameType = 0;
        gCodec.Kind = 1;
        ASSERT_EQ(encoder.Encode(Halves(64, -48), stream, frameType), erOK);
        EXPECT_EQ(stream.size(), 100u);
        EXPECT_EQ(frameType, 300);
    }
    // Leaving the scope destroyed the encoder, which freed its handle 77 exactly once.
    EXPECT_EQ(gCodec.Freed, std::vector<uint32_t>{77});

    // The MPEG-4 encoder has no library here.
    TBuffer out;
    uint16_t frameType = 0;
    // StreamCodecTest binds only the H.264 library, so the MPEG-4 encoder finds none.
    EXPECT_EQ(TVideoEncoderMPEG4IPP(p).Encode(Halves(64, -48), out, frameType), erLibraryNotLoaded);
}

// Refused parameters leave the encoder uninitialised, and the second Encode does not try again.
TEST_F(StreamCodecTest, RefusedParametersAndCodecFailures)
{
    Bind();
    gCodec.AcceptParameters = false;
    TVideoEncoderH264IPP refused(TVideoEncodingParameters{});
    TBuffer out;
    uint16_t frameType = 0;
    EXPECT_EQ(refused.Encode(Halves(64, -48), out, frameType), erNotInitialized);
    EXPECT_EQ(refused.Encode(Halves(64, -48), out, frameType), erNotInitialized);
    EXPECT_EQ(gCodec.SetParameterCalls, 1); // set up once only

    struct Case {
        const char* Name;
        int32_t EncodeResult, EncodedSize;
    };
    // A failed encode, a reported size of 1 << 30 beyond the buffer offered, and a negative size
    // each give erError and leave the buffer's 3 bytes as they were.
    for (const Case& c :
         {Case{"encode fails", 1, 100}, Case{"more than the buffer", 0, 1 << 30}, Case{"negative", 0, -1}}) {
        SCOPED_TRACE(c.Name);
        gCodec.AcceptParameters = true;
        TVideoEncoderH264IPP encoder(TVideoEncodingParameters{});
        gCodec.EncodeResult = c.EncodeResult;
        gCodec.EncodedSize = c.EncodedSize;
        TBuffer buffer;
        buffer.AppendBuffer(TBytes{1, 2, 3});
        EXPECT_EQ(encoder.Encode(Halves(64, -48), buffer, frameType), erError);
        EXPECT_EQ(buffer.GetSize(), 3);
    }
}

// Without H264GetEncodedData the encoder reports erError, not erLibraryNotLoaded.
TEST_F(StreamCodecTest, AMissingEntryPointIsACodecFailure)
{
    Bind(false);
    TVideoEncoderH264IPP encoder(TVideoEncodingParameters{});
    TBuffer out;
    uint16_t frameType = 0;
    EXPECT_EQ(encoder.Encode(Halves(64, -48), out, frameType), erError);
}

// An empty picture fails with erError; the 64x48 picture after it still encodes, so the failure
// fixed no size.
TEST_F(EncoderTest, EmptyPicturesAreErrorsAndFixNoSize)
{
    BindOwnLibraries();
    for (int kind : {1, 2}) {
        auto encoder = CreateVideoEncoder(kind, TVideoEncodingParameters{});
        TBuffer out;
        uint16_t frameType = 0;
        EXPECT_EQ(encoder->Encode(TFastDIB(), out, frameType), erError);
        EXPECT_EQ(encoder->Encode(Halves(64, -48), out, frameType), erOK) << kind;
    }
}
