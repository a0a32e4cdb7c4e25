/*
 * Builds one description per TNativeLibrary and a process-lifetime array of bindings indexed by
 * the same enum. LoadNativeLibraries binds each in enum order except SRTP, taking the JPEG codec
 * and image library from in-process tables and the rest from the given disk source; SRTP is bound
 * and shut down by its own start and stop procedures. SelectCodec then records, per video codec,
 * which binding decodes and which encodes, and the decoder and encoder lookups read only those
 * records, so they must be chosen again after bindings change. The IJL processor level is derived
 * from CPUID and written to configuration.
 */
#include "UNativeBindings.h"

#include "ULibrary.h"
#include "UTConfig.h"

#include <array>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace fc {
namespace {

using TNames = std::vector<String>;

// Appends the three version names at the end: {A, B} becomes {A, B, GetMajorVersion,
// GetMinorVersion, GetBugfixVersion}.
TNames WithVersion(TNames Names)
{
    for (const char* v : kVersionEntryPoints) Names.emplace_back(v);
    return Names;
}

// Concatenates in the given order and keeps duplicates; a binding's lookup would answer the first.
TNames Join(std::initializer_list<TNames> Parts)
{
    TNames all;
    for (const auto& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each list is shared by a codec's own library and the shared decoder library, so one lookup name
// works whichever provider is selected.
const TNames kH263Decoder = {"H263CreateDecoder", "H263FreeDecoder", "H263DecodeData", "H263GetVideoParameters"};
const TNames kH264Decoder = {"H264CreateDecoder", "H264FreeDecoder", "H264DecodeData", "H264GetVideoParameters",
                             "H264ChangeVideoDecodingSpeed"};
const TNames kMPEG4Decoder = {"MPEG4CreateDecoder", "MPEG4FreeDecoder", "MPEG4DecodeData",
                              "MPEG4GetVideoParameters"};
const TNames kH264Encoder = {"H264CreateEncoder", "H264FreeEncoder", "H264SetGeneralEncodingParameters",
                             "H264EncodeData", "H264GetEncodedData"};
const TNames kMPEG4Encoder = {"MPEG4CreateEncoder", "MPEG4FreeEncoder", "MPEG4SetGeneralEncodingParameters",
                              "MPEG4EncodeData", "MPEG4GetEncodedData"};

const TNames kSRTPEntryPoints = {
    "srtp_init", "srtp_shutdown", "srtp_protect", "srtp_protect_mki", "srtp_unprotect", "srtp_unprotect_mki",
    "srtp_create", "srtp_add_stream", "srtp_remove_stream", "srtp_update", "srtp_update_stream",
    "srtp_crypto_policy_set_rtp_default", "srtp_crypto_policy_set_rtcp_default",
    "srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32", "srtp_crypto_policy_set_aes_cm_128_null_auth",
    "srtp_crypto_policy_set_null_cipher_hmac_sha1_80", "srtp_crypto_policy_set_null_cipher_hmac_null",
    "srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80", "srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32",
    "srtp_crypto_policy_set_aes_cm_256_null_auth", "srtp_crypto_policy_set_aes_gcm_128_8_auth",
    "srtp_crypto_policy_set_aes_gcm_256_8_auth", "srtp_crypto_policy_set_aes_gcm_128_8_only_auth",
    "srtp_crypto_policy_set_aes_gcm_256_8_only_auth", "srtp_crypto_policy_set_aes_gcm_128_16_auth",
    "srtp_crypto_policy_set_aes_gcm_256_16_auth", "srtp_dealloc", "srtp_crypto_policy_set_from_profile_for_rtp",
    "srtp_crypto_policy_set_from_profile_for_rtcp", "srtp_profile_get_master_key_length",
    "srtp_profile_get_master_salt_length", "srtp_append_salt_to_key", "srtp_protect_rtcp",
    "srtp_protect_rtcp_mki", "srtp_unprotect_rtcp", "srtp_unprotect_rtcp_mki", "srtp_set_user_data",
    "srtp_get_user_data", "srtp_install_event_handler", "srtp_get_version_string", "srtp_get_version",
    "srtp_set_debug_module", "srtp_list_debug_modules", "srtp_install_log_handler",
    "srtp_get_protect_trailer_length", "srtp_get_protect_rtcp_trailer_length", "srtp_set_stream_roc",
    "srtp_get_stream_roc"};

using TSRTPStatusFunc = int32_t (*)();

// AllEntryPointsCheck runs first, which guarantees srtp_init is non-null before it is called. A
// kept binding has therefore already run srtp_init and returned 0; StopSRTPBinding pairs it with
// srtp_shutdown.
bool SRTPCheck(const TLibraryBinding& B)
{
    if (!AllEntryPointsCheck()(B)) return false;
    return B.EntryPointAs<TSRTPStatusFunc>("srtp_init")() == 0;
}

// FromAppDir keeps its default of true; callers change it afterwards when needed.
TLibraryDescription Describe(String FileName, TNames EntryPoints, TLibraryCheck Check, bool MaskFPU = false)
{
    TLibraryDescription s;
    s.FileName = std::move(FileName);
    s.EntryPoints = std::move(EntryPoints);
    s.Check = std::move(Check);
    s.MaskFPU = MaskFPU;
    return s;
}

const char* const kDewarpFolder = "Fisheye/32bit/";

// Each slot is assigned by its enum value; every TNativeLibrary value up to nlCount gets one
// description.
std::array<TLibraryDescription, nlCount> MakeDescriptions()
{
    std::array<TLibraryDescription, nlCount> d;
    // Passes with the built-in table: GetMajorVersion answers 1 and GetMinorVersion 2, and 2 ≥ 2.
    d[nlImageUtils] = Describe("libTVN32ImageUtils.so",
                               WithVersion({"ResizeRGB24Nearest", "ResizeRGB24Linear", "ConvertYUV420ToBGR",
                                            "ConvertYUV420ToRGB", "ConvertYCbCr420ToBGR", "ConvertYCbCr420ToRGB"}),
                               VersionCheckWhenPresent(1, 2));
    // A null check becomes an empty std::function, so the library is kept whenever it opens.
    d[nlIJL] = Describe("libIJL15fix.so", {"ijlInit", "ijlFree", "ijlRead", "ijlWrite"}, nullptr);
    d[nlCodecH263] = Describe("libTVN32CodecH263.so", WithVersion(kH263Decoder), VersionCheck(1, 0));
    // Thirteen names: five decoder, five encoder and three version entry points; the library must
    // report major 1 and minor at least 1.
    d[nlCodecH264] =
        Describe("libTVN32CodecH264.so", WithVersion(Join({kH264Decoder, kH264Encoder})), VersionCheck(1, 1));
    d[nlCodecMPEG4] =
        Describe("libTVN32CodecMPEG4.so", WithVersion(Join({kMPEG4Decoder, kMPEG4Encoder})), VersionCheck(1, 1));
    // The shared decoder library carries all three decoders' names and must report major 4.
    d[nlDecoders] = Describe("libTVNDecoders.so", WithVersion(Join({kMPEG4Decoder, kH263Decoder, kH264Decoder})),
                             VersionCheck(4, 1));
    d[nlCodecs] = Describe("libTVN32Codecs.so",
                           WithVersion({"GetDataPointerCount", "CreateVideoDecoder", "DecodeVideoPacket",
                                        "CreateAudioDecoder", "DecodeAudioPacket", "CreateAudioEncoder",
                                        "EncodeAudioPacket", "GetAVFrameData", "FreeAVFrame", "FreeAVCodec"}),
                           VersionCheck(4, 0));
    d[nlSpeechCodecs] =
        Describe("libTVN32SpeechCodecs.so",
                 WithVersion({"CreateSpeechDecoder", "FreeSpeechDecoder", "InitSpeechDecoder", "SpeechDecodeData",
                              "CreateSpeechEncoder", "FreeSpeechEncoder", "InitSpeechEncoder", "SpeechEncodeData"}),
                 VersionCheck(1, 0));
    // The trailing true opens this library with the x87 exceptions masked.
    d[nlCodecAAC] = Describe(
        "libTVN32CodecAAC.so",
        WithVersion({"AACCreateDecoder", "AACFreeDecoder", "AACInitDecoder", "AACDecodeData", "AACGetAudioParameters",
                     "AACCreateEncoder", "AACFreeEncoder", "AACInitEncoder", "AACEncodeData"}),
        VersionCheck(2, 0), true);
    // Described here so the table is complete, but LoadNativeLibraries skips it; StartSRTPBinding
    // binds it.
    d[nlSRTP] = Describe("libTVN32SRTP.so", kSRTPEntryPoints, SRTPCheck);
    d[nlDewarpACTi1] =
        Describe(String(kDewarpFolder) + "libTVN32DewarpACTi1.so",
                 {"FishEye_OpenInterface", "FishEye_Initial", "FishEye_Transform", "FishEye_Release",
                  "FishEye_GetCoordinate", "FishEye_GetCircle", "FishEye_UserSetCircle", "FishEye_CloseInterface"},
                 AllEntryPointsCheck(), true);
    d[nlDewarpAxis1] =
        Describe(String(kDewarpFolder) + "libTVN32DewarpAxis1.so",
                 {"CreateInstance", "ReleaseInstance", "SetAbsolutePosition", "SetRelativePosition", "GetPTZPosition",
                  "Dewarp", "SetLensProfile", "SetTiltOrientation", "GetTiltOrientation"},
                 nullptr);
    d[nlDewarpAxis2] = Describe(String(kDewarpFolder) + "libTVN32DewarpAxis2.so",
                                {"CreateInstance", "ReleaseInstance", "SetAbsolutePosition", "SetRelativePosition",
                                 "GetPTZPosition", "Dewarp", "SetTiltOrientation", "GetTiltOrientation", "SetViewType",
                                 "GetViewType", "CheckDewarpCapabilities", "AdjustOutputBuffer"},
                                nullptr);
    d[nlDewarpDynacolor1] =
        Describe("libTVN32DewarpDynacolor1.so",
                 {"NewObj", "Free", "SetParameters", "Dewarp", "GetPTFromOutImg", "GetPTValue", "F360Standard",
                  "F360StandardGetOutImgW", "F360StandardGetOutImgH", "FWall180Panorama", "FWallDewarp"},
                 AllEntryPointsCheck());
    d[nlDewarpGrandEye1] = Describe(
        String(kDewarpFolder) + "libTVN32DewarpGrandEye1.so",
        {"APICreate", "APIFree", "APIReturnBuffer", "APIReturnBufferV", "APIReturnBufferA", "APIGetBuffer",
         "APIGetBufferV", "APISetPlaySpeed", "APIAddView", "APIRemoveView", "APISetSaturation", "APISetQuality",
         "APIEnableLargeTextureSupport", "APIGetCurrentTimestamp", "APIGetCurrentTimestampV", "APISetWallAngle",
         "APIGetWallAngle", "APIReturnBufferRGB", "APIReturnBufferJPEG", "APISetPixelInterpolation",
         "APISetAutoSaturation", "APISetAutoContrast", "ViewCreate", "ViewFree", "ViewAttach", "ViewDetach",
         "ViewMouseMoved", "ViewLMBChanged", "ViewRMBChanged", "ViewMouseFocusChanged", "ViewMouseWheelScroll",
         "ViewAnaloguePTZ", "ViewRelativePTZ", "ViewAbsolutePTZ", "ViewSetManualColourBalance", "ViewUseAutoWB",
         "ViewSetBrightness", "ViewSetViewType", "ViewGetViewType", "ViewRenderFrame", "ViewRenderFrameGIV",
         "ViewCheckOpenGLVersion", "ViewPaint", "ViewGetPTZ"},
        AllEntryPointsCheck(), true);
    d[nlDewarpImmervision1] =
        Describe(String(kDewarpFolder) + "libTVN32DewarpImmervision1.so",
                 {"NewInterface", "DeleteInterface", "SetVideoParams", "SetViewType", "SetPosition",
                  "SetCameraPosition", "SetZoomLimits", "Update", "GetPosition", "SetLens", "GetLensDescriptionCount",
                  "GetLensDescription", "GetErrorString", "SetFiltering", "SetProjectionType",
                  "GetPositionFromOutputVideoPoint", "GetPositionFromOutputVideoPolygon_1"},
                 nullptr, true);
    d[nlDewarpOptera1] = Describe(String(kDewarpFolder) + "libTVN32DewarpOptera1.so",
                                  {"CreateInstance", "ReleaseInstance", "GetPTZPosition", "SetPTZValues",
                                   "SetDewarpConfig", "SetOptimizedMode", "SetViewType", "Dewarp"},
                                  nullptr);
    d[nlDewarpSamsung1] =
        Describe(String(kDewarpFolder) + "libTVN32DewarpSamsung1.so",
                 {"APICreate", "APIFree", "SetCameraPosition", "SetViewType", "SetPtzPosition", "GetPtzPosition",
                  "SetInputParams", "SetOutputParams", "Update", "SetViewQuality", "Initialize", "Release"},
                 nullptr);
    d[nlDewarpVivotek1] = Describe(String(kDewarpFolder) + "libTVN32DewarpVivotek1.so",
                                   {"Fisheye_Initial", "Fisheye_Release", "Fisheye_OneFrame", "Fisheye_SetOption",
                                    "Fisheye_SetPanTiltZoom", "Fisheye_GetPanTiltZoom", "Fisheye_SetFilterType"},
                                   nullptr);
    // The built-in source supplies only the encoder names, so the decoder names resolve to
    // nullptr; VersionCheck looks only at versions, and the built-in table reports 1.0.
    d[nlCodecJPEG] = Describe("libTVN32CodecJPEG.so",
                              WithVersion({"JPEGCreateDecoder", "JPEGFreeDecoder", "JPEGRead", "JPEGDecode",
                                           "JPEGCreateEncoder", "JPEGFreeEncoder", "JPEGEncode"}),
                              VersionCheck(1, 0));
    // Only nvmlInit and nvmlShutdown must exist; the other names may resolve to nullptr.
    d[nlNVML] = Describe("libnvml.so",
                         {"nvmlInit", "nvmlShutdown", "nvmlDeviceGetCount", "nvmlDeviceGetHandleByIndex",
                          "nvmlDeviceGetUtilizationRates", "nvmlDeviceGetMemoryInfo", "nvmlDeviceGetTemperature",
                          "nvmlDeviceGetClockInfo", "nvmlDeviceGetFanSpeed", "nvmlDeviceGetDecoderUtilization"},
                         EntryPointsCheck({"nvmlInit", "nvmlShutdown"}));
    // Found by name through the system's search, not below the program folder.
    d[nlNVML].FromAppDir = false;
    d[nlQuickSync] =
        Describe("libTVN32QuickSync.so", WithVersion({"CreateVideoDecoder", "FreeVideoDecoder", "DecodeVideoFrame"}),
                 VersionCheck(1, 1));
    d[nlCodecMxPEG] =
        Describe("libTVN32CodecMxPEG.so",
                 WithVersion({"MxPEGCreateDecoder", "MxPEGFreeDecoder", "MxPEGDecodeData", "MxPEGGetVideoParameters"}),
                 VersionCheck(1, 0));
    return d;
}

const std::array<TLibraryDescription, nlCount>& Descriptions()
{
    // Built once on first call and returned by reference afterwards.
    static const auto descriptions = MakeDescriptions();
    return descriptions;
}

// Heap-allocated once and indexed by TNativeLibrary.
std::array<TLibraryBinding, nlCount>& Bindings()
{
    // Never destroyed: a binding left bound at exit would otherwise call into library sources that static
    // destruction has already freed. ReleaseNativeLibraries is the orderly way out.
    static auto* bindings = new std::array<TLibraryBinding, nlCount>;
    return *bindings;
}

// Our own code as the JPEG codec library (version 1.0) and the image library (version 1.2).
int32_t Version0() { return 0; }
int32_t Version1() { return 1; }
int32_t Version2() { return 2; }

// Converts a function pointer for the built-in tables; EntryPointAs casts it back to the function
// type.
template <class F>
void* Entry(F* Function)
{
    return reinterpret_cast<void*>(Function);
}

// Version 1.0 through Version1 and Version0; only the three encoder names and the version names
// are present.
TLibrarySource& BuiltInJPEGCodec()
{
    static TBuiltInLibrarySource source({{"JPEGCreateEncoder", Entry(&JPEGCreateEncoder)},
                                         {"JPEGEncode", Entry(&JPEGEncode)},
                                         {"JPEGFreeEncoder", Entry(&JPEGFreeEncoder)},
                                         {"GetMajorVersion", Entry(&Version1)},
                                         {"GetMinorVersion", Entry(&Version0)},
                                         {"GetBugfixVersion", Entry(&Version0)}});
    return source;
}

TLibrarySource& BuiltInImageUtils()
{
    static TBuiltInLibrarySource source({{"ResizeRGB24Nearest", Entry(&ResizeRGB24Nearest)},
                                         {"ResizeRGB24Linear", Entry(&ResizeRGB24Linear)},
                                         {"GetMajorVersion", Entry(&Version1)},
                                         {"GetMinorVersion", Entry(&Version2)},
                                         {"GetBugfixVersion", Entry(&Version0)}});
    return source;
}

// The pointers refer into Bindings(), which is never destroyed; Providers copies the file names at
// selection time.
struct TCodecSelection {
    TCodecProviders Providers;
    const TLibraryBinding* Decoder = nullptr;
    const TLibraryBinding* Encoder = nullptr;
};

std::array<TCodecSelection, 3>& Selections()
{
    static std::array<TCodecSelection, 3> selections;
    return selections;
}

// Indexed by TBoundVideoCodec, so its order must follow bvcH263, bvcH264, bvcMPEG4.
constexpr TNativeLibrary kOwnLibrary[] = {nlCodecH263, nlCodecH264, nlCodecMPEG4};

// For example, with the H.264 library missing and the shared decoder library loaded, H.264 decodes
// through the shared one and has no encoder. H.263 never gets an encoder, even from its own
// library.
void SelectCodec(TBoundVideoCodec Codec)
{
    TCodecSelection sel;
    const TLibraryBinding& own = Bindings()[kOwnLibrary[Codec]];
    const TLibraryBinding& shared = Bindings()[nlDecoders];
    if (own.Loaded())
        sel.Decoder = &own;
    else if (shared.Loaded())
        sel.Decoder = &shared;
    if (sel.Decoder) {
        sel.Providers.HasDecoder = true;
        sel.Providers.DecoderLibrary = sel.Decoder->FileName();
    }
    if (Codec != bvcH263 && own.Loaded()) {
        sel.Encoder = &own;
        sel.Providers.HasEncoder = true;
        sel.Providers.EncoderLibrary = own.FileName();
    }
    // The whole record is replaced, so a choice made earlier does not survive a change in which
    // bindings are loaded.
    Selections()[Codec] = std::move(sel);
}

} // namespace

const TLibraryDescription& NativeLibraryDescription(TNativeLibrary Library)
{
    return Descriptions()[Library];
}

TLibraryBinding& NativeLibraryBinding(TNativeLibrary Library)
{
    return Bindings()[Library];
}

void LoadNativeLibraries()
{
    LoadNativeLibraries(DllLibrarySource());
}

void LoadNativeLibraries(TLibrarySource& DiskSource)
{
    for (int i = 0; i < nlCount; ++i) {
        const auto lib = static_cast<TNativeLibrary>(i);
        if (lib == nlSRTP) continue; // bound at library start-up
        // DiskSource is never used for these two; they come from the built-in tables.
        TLibrarySource& source = lib == nlCodecJPEG    ? BuiltInJPEGCodec()
                                 : lib == nlImageUtils ? BuiltInImageUtils()
                                                       : DiskSource;
        const bool bound = Bindings()[lib].Bind(Descriptions()[lib], source);
        // The processor level is written only after the IJL library is kept.
        if (bound && lib == nlIJL) WriteIJLProcessorLevel(ReadIJLProcessorLevel());
    }
}

void InitUNativeBindings()
{
    // The codec choices are registered before the SRTP start, and only the SRTP binding gets a
    // stop procedure.
    RegisterStartProc([] { SelectCodec(bvcH263); });
    RegisterStartProc([] { SelectCodec(bvcH264); });
    RegisterStartProc([] { SelectCodec(bvcMPEG4); });
    RegisterStartProc([] { StartSRTPBinding(DllLibrarySource()); });
    RegisterStopProc(StopSRTPBinding);
}

void ReleaseNativeLibraries()
{
    // SRTP is shut down while still mapped, and the selections are cleared before the bindings are
    // released, so no decoder or encoder pointer refers to a released binding.
    StopSRTPBinding();
    Selections() = {};
    for (auto& b : Bindings()) b.Release();
}

void StartSRTPBinding(TLibrarySource& Source)
{
    TLibraryBinding& srtp = Bindings()[nlSRTP];
    // An already loaded binding is kept, so a repeated start does not reload or reinitialize it.
    if (!srtp.Loaded()) srtp.Bind(Descriptions()[nlSRTP], Source);
}

void StopSRTPBinding()
{
    TLibraryBinding& srtp = Bindings()[nlSRTP];
    if (!srtp.Loaded()) return;
    // srtp_shutdown is called before Release, while the library is still loaded.
    if (auto shutdown = srtp.EntryPointAs<TSRTPStatusFunc>("srtp_shutdown")) shutdown();
    srtp.Release();
}

TJPEGEncoderEntryPoints JPEGEncoderEntryPoints()
{
    const TLibraryBinding& b = Bindings()[nlCodecJPEG];
    // Each pointer is nullptr when the binding is not loaded or lacks that name.
    return {b.EntryPointAs<TJPEGCreateEncoderFunc>("JPEGCreateEncoder"), b.EntryPointAs<TJPEGEncodeFunc>("JPEGEncode"),
            b.EntryPointAs<TJPEGFreeEncoderFunc>("JPEGFreeEncoder")};
}

bool IsImageUtilsLoaded()
{
    return Bindings()[nlImageUtils].Loaded();
}

TImageUtilsEntryPoints ImageUtilsEntryPoints()
{
    const TLibraryBinding& b = Bindings()[nlImageUtils];
    return {b.EntryPointAs<TResizeRGB24Func>("ResizeRGB24Nearest"),
            b.EntryPointAs<TResizeRGB24Func>("ResizeRGB24Linear")};
}

// Reads the current Loaded states, so it is meaningful only after LoadNativeLibraries.
void SelectCodecProviders()
{
    SelectCodec(bvcH263);
    SelectCodec(bvcH264);
    SelectCodec(bvcMPEG4);
}

const TCodecProviders& CodecProviders(TBoundVideoCodec Codec)
{
    // The reference stays valid, but its contents change when a codec is selected again.
    return Selections()[Codec].Providers;
}

void* CodecDecoderEntryPoint(TBoundVideoCodec Codec, std::string_view Name)
{
    // nullptr when no decoder was chosen, for example before selection or after release.
    const TLibraryBinding* d = Selections()[Codec].Decoder;
    return d ? d->EntryPoint(Name) : nullptr;
}

TVideoEncoderEntryPoints VideoEncoderEntryPoints(TBoundVideoCodec Codec)
{
    const TLibraryBinding* e = Selections()[Codec].Encoder;
    if (!e) return {};
    // The prefix forms the names: for bvcMPEG4, "MPEG4CreateEncoder" and so on. H.263 never
    // reaches here, as its Encoder stays nullptr.
    const String p = Codec == bvcH264 ? "H264" : "MPEG4";
    return {e->EntryPointAs<TVideoCreateEncoderFunc>(p + "CreateEncoder"),
            e->EntryPointAs<TVideoFreeEncoderFunc>(p + "FreeEncoder"),
            e->EntryPointAs<TVideoSetGeneralEncodingParametersFunc>(p + "SetGeneralEncodingParameters"),
            e->EntryPointAs<TVideoEncodeDataFunc>(p + "EncodeData"),
            e->EntryPointAs<TVideoGetEncodedDataFunc>(p + "GetEncodedData")};
}

// Vendor and family give a base level, and the feature bits only raise it. For example, an Intel
// family 6 model 1 with MMX gives 2, then 3; with SSE it becomes 5, with SSE2 6. A non-Intel CPU
// without these bits gives 0.
int32_t IJLProcessorLevel(std::string_view Vendor, uint32_t Family, uint32_t Model, uint32_t FeaturesEDX)
{
    constexpr uint32_t kMMX = 1u << 23, kSSE = 1u << 25, kSSE2 = 1u << 26;
    int32_t level = 0;
    if (Vendor == "GenuineIntel") {
        if (Family == 5) level = 1;
        if (Family == 6) level = Model < 2 ? 2 : 4;
    }
    if ((FeaturesEDX & kMMX) && level < 3) level = 3;
    if (FeaturesEDX & kSSE) level = 5;
    if (FeaturesEDX & kSSE2) level = 6;
    return level;
}

int32_t ReadIJLProcessorLevel()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0 puts the 12-character vendor string in EBX, EDX, ECX, in that order; it has no
    // terminating zero and is passed with an explicit length.
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return 0;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    // Without leaf 1 only the vendor is known, and family 0 gives level 0.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return IJLProcessorLevel({vendor, 12}, 0, 0, 0);
    // Family is bits 8 to 11 and model bits 4 to 7 of EAX; extended family and model are not
    // added.
    return IJLProcessorLevel({vendor, 12}, (eax >> 8) & 15, (eax >> 4) & 15, edx);
#else
    // Other architectures always report level 0.
    return 0;
#endif
}

void WriteIJLProcessorLevel(int32_t Level)
{
    TConfig config(ctRegistry);
    // The integer is written only when the key opens.
    if (config.Open("SOFTWARE\\Intel Corporation\\PLSuite\\IJLib", true)) config.WriteInteger("USECPU", Level);
}

} // namespace fc
