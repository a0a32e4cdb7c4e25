/*
 * Tests the process-wide table of native library bindings: which files are asked for, which are
 * kept, and how codec providers and entry-point sets are chosen from them. Each fixture test
 * points the registry store at a temporary file and releases all bindings before and after,
 * because the bindings are global and would otherwise leak between tests. Most tests fill a fake
 * source with entry-point tables, pass it to LoadNativeLibraries, then inspect
 * NativeLibraryBinding, CodecProviders and the entry-point getters. Codec providers are only set
 * once SelectCodecProviders or the start procedures run, and SRTP is bound separately through
 * StartSRTPBinding and StopSRTPBinding.
 */
#include "UNativeBindings.h"

#include "FakeLibrarySource.h"
#include "LibraryTablesTestSupport.h"
#include "TestFiles.h"
#include "ULibrary.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace fc;
using namespace fc::test;

namespace {

// Counts calls to the fake srtp_shutdown, so a test can see whether stopping shut the library
// down.
int gSRTPShutdowns = 0;
int32_t SRTPShutdown()
{
    ++gSRTPShutdowns;
    return 0;
}

// Every entry point of a description, each answering 0, with the given version.
TLibraryEntries FullLibrary(TNativeLibrary Lib, void* Major, void* Minor)
{
    TLibraryEntries e;
    // Uses the description's own entry-point list so the fake satisfies any all-entry-points
    // check. The version entries then override whatever those names held.
    for (const auto& name : NativeLibraryDescription(Lib).EntryPoints) e[name] = Fn(&Answer<0>);
    e["GetMajorVersion"] = Major;
    e["GetMinorVersion"] = Minor;
    return e;
}

// A throw-away registry file and clean bindings for every test.
class NativeBindingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pointing the store at the temporary directory keeps the processor-level write from the
        // IJL test out of any lasting registry file.
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
        // Clears bindings left by earlier tests, since the table is global.
        ReleaseNativeLibraries();
    }
    void TearDown() override
    {
        ReleaseNativeLibraries();
        TRegistryStore::Default().SetPath("");
    }
    TTempDir Dir{"fcbind"};
    TFakeLibrarySource Src; // outlives the bindings made from it: TearDown releases them
};

} // namespace

TEST_F(NativeBindingsTest, WithNoLibraryPresentOnlyOurOwnCodeIsBound)
{
    LoadNativeLibraries(); // the real loader: none of the family's files exist here
    for (int i = 0; i < nlCount; ++i) {
        const auto lib = static_cast<TNativeLibrary>(i);
        if (lib == nlNVML) continue; // a system library that a machine may well have
        SCOPED_TRACE(NativeLibraryDescription(lib).FileName);
        // Only the JPEG codec and the image utilities load, because their entry points are this
        // program's own functions, as the checks below show. Every other library needs a file.
        EXPECT_EQ(NativeLibraryBinding(lib).Loaded(), lib == nlCodecJPEG || lib == nlImageUtils);
    }
    const auto jpeg = JPEGEncoderEntryPoints();
    EXPECT_EQ(jpeg.CreateEncoder, &JPEGCreateEncoder);
    EXPECT_EQ(jpeg.Encode, &JPEGEncode);
    EXPECT_EQ(jpeg.FreeEncoder, &JPEGFreeEncoder);
    // The built-in JPEG table offers the encoder functions only, so a decoder lookup resolves to
    // null.
    EXPECT_EQ(NativeLibraryBinding(nlCodecJPEG).EntryPoint("JPEGCreateDecoder"), nullptr);
    EXPECT_TRUE(IsImageUtilsLoaded());
    EXPECT_EQ(ImageUtilsEntryPoints().ResizeRGB24Nearest, &ResizeRGB24Nearest);
    EXPECT_EQ(ImageUtilsEntryPoints().ResizeRGB24Linear, &ResizeRGB24Linear);

    // With no codec file bound, no codec gets a decoder, an encoder or encoder entry points.
    SelectCodecProviders();
    for (auto codec : {bvcH263, bvcH264, bvcMPEG4}) {
        EXPECT_FALSE(CodecProviders(codec).HasDecoder);
        EXPECT_FALSE(CodecProviders(codec).HasEncoder);
        EXPECT_EQ(VideoEncoderEntryPoints(codec).CreateEncoder, nullptr);
    }
    // The IJL15fix processor level is only written when that library is present.
    EXPECT_FALSE(
        TRegistryStore::Default().KeyExists(THive::LocalMachine, "SOFTWARE\\Intel Corporation\\PLSuite\\IJLib"));

    // Releasing also drops the built-in bindings, so their entry points read as null afterwards.
    ReleaseNativeLibraries();
    EXPECT_FALSE(IsImageUtilsLoaded());
    EXPECT_EQ(JPEGEncoderEntryPoints().Encode, nullptr);
}

TEST_F(NativeBindingsTest, ImageLibraryVersionIsTestedOnlyWhenItHasOne)
{
    struct Case {
        const char* Name;
        void* Major;
        void* Minor;
        bool Kept;
    } cases[] = {
        {"1.1", Fn(&Answer<1>), Fn(&Answer<1>), false},
        {"1.2", Fn(&Answer<1>), Fn(&Answer<2>), true},
        {"2.2", Fn(&Answer<2>), Fn(&Answer<2>), false},
        {"no version", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeLibrarySource& src = Src;
        TLibraryEntries lib = {{"ResizeRGB24Nearest", Fn(&ResizeRGB24Nearest)},
                               {"ResizeRGB24Linear", Fn(&ResizeRGB24Linear)}};
        if (c.Major) lib["GetMajorVersion"] = c.Major;
        if (c.Minor) lib["GetMinorVersion"] = c.Minor;
        src.Libraries["libTVN32ImageUtils.so"] = lib;
        // Binds this one library through its global binding. Release afterwards leaves it unloaded
        // for the next case.
        NativeLibraryBinding(nlImageUtils).Bind(NativeLibraryDescription(nlImageUtils), src);
        EXPECT_EQ(IsImageUtilsLoaded(), c.Kept);
        EXPECT_EQ(ImageUtilsEntryPoints().ResizeRGB24Linear != nullptr, c.Kept);
        NativeLibraryBinding(nlImageUtils).Release();
    }
}

TEST_F(NativeBindingsTest, SharedDecoderLibraryStandsInForARefusedCodecLibrary)
{
    TFakeLibrarySource& src = Src;
    // H.264 reports 1.0, which its check refuses, so its decoder has to come from the shared
    // decoder library.
    src.Libraries["libTVN32CodecH264.so"] = FullLibrary(nlCodecH264, Fn(&Answer<1>), Fn(&Answer<0>)); // too old
    src.Libraries["libTVN32CodecMPEG4.so"] = FullLibrary(nlCodecMPEG4, Fn(&Answer<1>), Fn(&Answer<1>));
    src.Libraries["libTVNDecoders.so"] = FullLibrary(nlDecoders, Fn(&Answer<4>), Fn(&Answer<1>));
    LoadNativeLibraries(src);
    EXPECT_FALSE(NativeLibraryBinding(nlCodecH264).Loaded());
    SelectCodecProviders();

    const auto& h264 = CodecProviders(bvcH264);
    // The shared library gives H.264 a decoder but no encoder. Decoder entry points for the codec
    // are looked up in that library.
    EXPECT_TRUE(h264.HasDecoder);
    EXPECT_EQ(h264.DecoderLibrary, "libTVNDecoders.so");
    EXPECT_FALSE(h264.HasEncoder);
    EXPECT_EQ(VideoEncoderEntryPoints(bvcH264).CreateEncoder, nullptr);
    EXPECT_EQ(CodecDecoderEntryPoint(bvcH264, "H264DecodeData"),
              NativeLibraryBinding(nlDecoders).EntryPoint("H264DecodeData"));

    const auto& mpeg4 = CodecProviders(bvcMPEG4);
    EXPECT_TRUE(mpeg4.HasDecoder);
    // MPEG-4's own library was kept, so it is chosen for both decoding and encoding even though
    // the shared library is also loaded.
    EXPECT_EQ(mpeg4.DecoderLibrary, "libTVN32CodecMPEG4.so");
    EXPECT_TRUE(mpeg4.HasEncoder);
    EXPECT_EQ(mpeg4.EncoderLibrary, "libTVN32CodecMPEG4.so");
    const auto enc = VideoEncoderEntryPoints(bvcMPEG4);
    EXPECT_NE(enc.CreateEncoder, nullptr);
    EXPECT_NE(enc.SetGeneralEncodingParameters, nullptr);
    EXPECT_NE(enc.EncodeData, nullptr);
    EXPECT_NE(enc.GetEncodedData, nullptr);
    EXPECT_NE(enc.FreeEncoder, nullptr);

    EXPECT_TRUE(CodecProviders(bvcH263).HasDecoder); // the shared library decodes H.263 too
    EXPECT_EQ(CodecProviders(bvcH263).DecoderLibrary, "libTVNDecoders.so");
    EXPECT_FALSE(CodecProviders(bvcH263).HasEncoder);
}

TEST_F(NativeBindingsTest, LibrariesAreAskedForByTheirFileNames)
{
    TFakeLibrarySource& src = Src;
    // The fake source is empty, so every open fails, but each requested file name is recorded in
    // order.
    LoadNativeLibraries(src);
    const std::vector<String> expected = {
        "libIJL15fix.so", "libTVN32CodecH263.so", "libTVN32CodecH264.so", "libTVN32CodecMPEG4.so",
        "libTVNDecoders.so", "libTVN32Codecs.so", "libTVN32SpeechCodecs.so", "libTVN32CodecAAC.so",
        "Fisheye/32bit/libTVN32DewarpACTi1.so", "Fisheye/32bit/libTVN32DewarpAxis1.so",
        "Fisheye/32bit/libTVN32DewarpAxis2.so", "libTVN32DewarpDynacolor1.so",
        "Fisheye/32bit/libTVN32DewarpGrandEye1.so", "Fisheye/32bit/libTVN32DewarpImmervision1.so",
        "Fisheye/32bit/libTVN32DewarpOptera1.so", "Fisheye/32bit/libTVN32DewarpSamsung1.so",
        "Fisheye/32bit/libTVN32DewarpVivotek1.so", "libnvml.so", "libTVN32QuickSync.so",
        "libTVN32CodecMxPEG.so"};
    EXPECT_EQ(src.Asked, expected); // the SRTP library waits for library start-up
    // nlNVML is not looked up in the application directory, and the AAC codec is opened with the
    // FPU control word masked.
    EXPECT_FALSE(NativeLibraryDescription(nlNVML).FromAppDir);
    EXPECT_TRUE(NativeLibraryDescription(nlCodecAAC).MaskFPU);
}

TEST_F(NativeBindingsTest, DewarpLibrariesNeedTheirEntryPointsOrNothing)
{
    TFakeLibrarySource& src = Src;
    src.Libraries["Fisheye/32bit/libTVN32DewarpACTi1.so"] = {{"FishEye_OpenInterface", Fn(&Answer<0>)}};
    src.Libraries["Fisheye/32bit/libTVN32DewarpAxis1.so"] = {{"Dewarp", Fn(&Answer<0>)}};
    TLibraryEntries dyna;
    for (const auto& n : NativeLibraryDescription(nlDewarpDynacolor1).EntryPoints) dyna[n] = Fn(&Answer<0>);
    src.Libraries["libTVN32DewarpDynacolor1.so"] = dyna;
    // nvmlInit alone does not keep that library.
    src.Libraries["libnvml.so"] = {{"nvmlInit", Fn(&Answer<0>)}};
    LoadNativeLibraries(src);
    EXPECT_FALSE(NativeLibraryBinding(nlDewarpACTi1).Loaded()); // all eight required
    EXPECT_TRUE(NativeLibraryBinding(nlDewarpAxis1).Loaded());  // always kept
    EXPECT_TRUE(NativeLibraryBinding(nlDewarpDynacolor1).Loaded());
    EXPECT_FALSE(NativeLibraryBinding(nlNVML).Loaded()); // needs nvmlShutdown too
}

TEST_F(NativeBindingsTest, IJLPresentWritesTheProcessorLevel)
{
    TFakeLibrarySource& src = Src;
    // An empty table is enough to keep the IJL library, and keeping it writes the USECPU value.
    src.Libraries["libIJL15fix.so"] = {};
    LoadNativeLibraries(src);
    EXPECT_TRUE(NativeLibraryBinding(nlIJL).Loaded());
    const auto level = TRegistryStore::Default().ReadDWord(THive::LocalMachine,
                                                           "SOFTWARE\\Intel Corporation\\PLSuite\\IJLib", "USECPU");
    ASSERT_TRUE(level.has_value());
    // The stored level must equal what ReadIJLProcessorLevel computes for this machine.
    EXPECT_EQ(static_cast<int32_t>(*level), ReadIJLProcessorLevel());
#if defined(__x86_64__)
    EXPECT_EQ(*level, 6u); // every x86-64 processor has SSE2
#endif
}

TEST(UNativeBindings, IJLProcessorLevelTable)
{
    // These are the CPUID EDX feature bits passed in as Edx.
    constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26;
    struct Case {
        const char* Vendor;
        uint32_t Family, Model, Edx;
        int32_t Level;
    } cases[] = {
        {"GenuineIntel", 5, 0, 0, 1},
        {"GenuineIntel", 6, 1, 0, 2},
        {"GenuineIntel", 6, 2, 0, 4},
        {"GenuineIntel", 6, 9, MMX, 4}, // MMX only lifts a level below 3
        {"GenuineIntel", 15, 2, 0, 0},
        {"AuthenticAMD", 6, 9, 0, 0},
        {"AuthenticAMD", 6, 9, MMX, 3},
        {"AuthenticAMD", 6, 9, SSE, 5},
        {"AuthenticAMD", 6, 9, MMX | SSE | SSE2, 6},
        {"GenuineIntel", 6, 9, SSE2, 6},
    };
    // The cases trace how the level is chosen. Intel family 6 model 1 maps to 2, and model 9 maps
    // to 4 with or without MMX. Intel family 15 without features maps to 0. AMD family 6 maps to 0
    // without features, 3 with MMX, 5 with SSE and 6 with SSE2.
    for (const auto& c : cases)
        EXPECT_EQ(IJLProcessorLevel(c.Vendor, c.Family, c.Model, c.Edx), c.Level)
            << c.Vendor << ' ' << c.Family << ' ' << c.Model << ' ' << std::hex << c.Edx;
}

TEST_F(NativeBindingsTest, SRTPIsKeptOnlyWhenCompleteAndInitialized)
{
    struct Case {
        const char* Name;
        void* Init;
        bool DropOne;
        bool Kept;
    } cases[] = {
        {"complete, init 0", Fn(&Answer<0>), false, true},
        {"init fails", Fn(&Answer<1>), false, false},
        {"one entry point missing", Fn(&Answer<0>), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeLibrarySource src; // StopSRTPBinding below releases what was bound from it
        TLibraryEntries lib;
        for (const auto& n : NativeLibraryDescription(nlSRTP).EntryPoints) lib[n] = Fn(&Answer<0>);
        // The SRTP description lists 48 entry points, and each one gets a fake.
        EXPECT_EQ(lib.size(), 48u);
        // srtp_init's result decides whether the library is kept: 0 keeps it and 1 refuses it.
        lib["srtp_init"] = c.Init;
        lib["srtp_shutdown"] = Fn(&SRTPShutdown);
        // Dropping one required entry point refuses the library.
        if (c.DropOne) lib.erase("srtp_get_stream_roc");
        src.Libraries["libTVN32SRTP.so"] = lib;

        gSRTPShutdowns = 0;
        StartSRTPBinding(src);
        EXPECT_EQ(NativeLibraryBinding(nlSRTP).Loaded(), c.Kept);
        // The source is asked again only when the first start was refused, giving one recorded
        // name when kept and two when not.
        StartSRTPBinding(src); // already bound: not loaded again
        EXPECT_EQ(src.Asked.size(), c.Kept ? 1u : 2u);
        StopSRTPBinding();
        EXPECT_FALSE(NativeLibraryBinding(nlSRTP).Loaded());
        // srtp_shutdown runs on stop only for a library that was kept.
        EXPECT_EQ(gSRTPShutdowns, c.Kept ? 1 : 0);
    }
}

TEST_F(NativeBindingsTest, CodecStartProceduresChooseProvidersAtLibraryStartUp)
{
    const test::TSavedLibraryTables tables;
    TFakeLibrarySource& src = Src;
    src.Libraries["libTVN32CodecH263.so"] = FullLibrary(nlCodecH263, Fn(&Answer<1>), Fn(&Answer<0>));
    LoadNativeLibraries(src);
    // InitUNativeBindings registers the start and stop procedures. Loading alone does not choose
    // providers.
    InitUNativeBindings();
    EXPECT_FALSE(CodecProviders(bvcH263).HasDecoder); // nothing chosen before library start-up
    // Running every start procedure plays the part of library start-up: it chooses providers and
    // tries SRTP, which the fake source lacks.
    for (auto& p : StartProcs()) p();
    EXPECT_TRUE(CodecProviders(bvcH263).HasDecoder);
    EXPECT_EQ(CodecProviders(bvcH263).DecoderLibrary, "libTVN32CodecH263.so");
    EXPECT_FALSE(NativeLibraryBinding(nlSRTP).Loaded()); // no SRTP library on disk
    // The stop procedures undo what start-up did.
    for (auto& p : StopProcs()) p();
}
