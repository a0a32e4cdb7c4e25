#include "UJPEGImage.h"

#include "UPeerLoad.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace fc {
namespace {

struct TErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    TJPEGDecodeResult Stop; // why decoding was stopped from inside libjpeg, when it was
};

void ErrorExit(j_common_ptr Info)
{
    auto* e = reinterpret_cast<TErrorManager*>(Info->err);
    // libjpeg's whole-picture buffers would pass what the peer load left them (max_memory_to_use).
    if (e->Base.msg_code == JERR_NO_BACKING_STORE) e->Stop = TJPEGDecodeResult::OverAllowance;
    std::longjmp(e->Jump, 1);
}

void SilentMessage(j_common_ptr) {}

// Other warnings are ignored, but past a premature end libjpeg would go on inventing rows for as long as the
// header's size asks: stop at the first one.
void NoteWarning(j_common_ptr Info, int Level)
{
    auto* e = reinterpret_cast<TErrorManager*>(Info->err);
    if (Level < 0 && (e->Base.msg_code == JWRN_JPEG_EOF || e->Base.msg_code == JWRN_HIT_MARKER)) {
        e->Stop = TJPEGDecodeResult::Truncated;
        std::longjmp(e->Jump, 1);
    }
}

// Called while libjpeg takes in the scans of a multi-scan file.
void LimitScans(j_common_ptr Info)
{
    if (!Info->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(Info)->input_scan_number <= kMaxJPEGDecodeScans) return;
    auto* e = reinterpret_cast<TErrorManager*>(Info->err);
    e->Stop = TJPEGDecodeResult::TooManyScans;
    std::longjmp(e->Jump, 1);
}

void InstallErrorManager(TErrorManager& Error)
{
    jpeg_std_error(&Error.Base);
    Error.Base.error_exit = ErrorExit;
    Error.Base.output_message = SilentMessage;
    Error.Base.emit_message = NoteWarning;
    Error.Stop = TJPEGDecodeResult::Failed;
}

// Nothing with a destructor may live in the frames below: libjpeg reports errors by longjmp.
bool CompressRows(const TFastDIB& Picture, int32_t Quality, unsigned char** Out, unsigned long* OutLen)
{
    jpeg_compress_struct info{};
    TErrorManager error{};
    InstallErrorManager(error);
    info.err = &error.Base;
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, Out, OutLen);
    info.image_width = static_cast<JDIMENSION>(Picture.Width());
    info.image_height = static_cast<JDIMENSION>(Picture.AbsHeight());
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, Quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(Picture.Scanline(static_cast<int32_t>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

struct TDecodeState {
    jpeg_decompress_struct Info{};
    TErrorManager Error{};
    jpeg_progress_mgr Progress{};
};

bool CreateDecoder(TDecodeState& S)
{
    if (setjmp(S.Error.Jump)) return false;
    jpeg_create_decompress(&S.Info);
    return true;
}

bool ReadHeader(TDecodeState& S, const uint8_t* Data, size_t Len, bool BestSpeed)
{
    if (setjmp(S.Error.Jump)) return false;
    jpeg_mem_src(&S.Info, Data, static_cast<unsigned long>(Len));
    if (jpeg_read_header(&S.Info, TRUE) != JPEG_HEADER_OK) return false;
    S.Info.out_color_space = JCS_EXT_BGR;
    S.Info.dct_method = BestSpeed ? JDCT_IFAST : JDCT_ISLOW;
    S.Info.do_fancy_upsampling = BestSpeed ? FALSE : TRUE;
    jpeg_calc_output_dimensions(&S.Info);
    return true;
}

// libjpeg keeps the strips of rows it upsamples and converts, a few rows of 8-pixel blocks of every component, and
// its tables beside them.
constexpr uint64_t kDecoderStrips = 2;
constexpr uint64_t kDecoderTables = 64 * 1024;

uint64_t BlocksRoundedUp(JDIMENSION Blocks, int Sampling)
{
    return (uint64_t(Blocks) + uint64_t(Sampling) - 1) / uint64_t(Sampling) * uint64_t(Sampling);
}

// What decoding the picture a header announces holds at once: our picture's rows, padded to 4 bytes, and
// libjpeg's buffers. A file of several scans (progressive, or components in scans of their own) keeps every
// component's coefficients of the whole picture until its last scan: 64 of 2 bytes for every block of 8 x 8 of
// the component's pixels, in whole groups of its sampling, as libjpeg sizes them.
uint64_t DecodeCost(jpeg_decompress_struct& Info)
{
    const uint64_t rows = (uint64_t(Info.output_width) * 3 + 3) / 4 * 4 * Info.output_height;
    const bool wholePicture = jpeg_has_multiple_scans(&Info);
    uint64_t coefficients = 0, strips = 0;
    for (int c = 0; c < Info.num_components; ++c) {
        const jpeg_component_info& k = Info.comp_info[c];
        const uint64_t across = BlocksRoundedUp(k.width_in_blocks, k.h_samp_factor);
        const uint64_t down = BlocksRoundedUp(k.height_in_blocks, k.v_samp_factor);
        if (wholePicture) coefficients += across * down * sizeof(JBLOCK);
        strips += across * DCTSIZE * uint64_t(Info.max_v_samp_factor) * DCTSIZE;
    }
    return rows + coefficients + kDecoderStrips * strips + kDecoderTables;
}

bool ReadRows(TDecodeState& S, TFastDIB& Picture)
{
    if (setjmp(S.Error.Jump)) return false;
    jpeg_start_decompress(&S.Info);
    while (S.Info.output_scanline < S.Info.output_height) {
        JSAMPROW row = Picture.Scanline(static_cast<int32_t>(S.Info.output_scanline));
        if (jpeg_read_scanlines(&S.Info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&S.Info);
    return true;
}

// Frees the decoder on every way out, an exception included.
struct TDecoderGuard {
    jpeg_decompress_struct* Info;
    ~TDecoderGuard() { jpeg_destroy_decompress(Info); }
};

} // namespace

bool TJPEGImage::Compress(const TFastDIB& Picture, TBytes& Output) const
{
    if (Picture.Empty()) return false;
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    const bool ok = CompressRows(Picture, std::clamp(CompressionQuality, 0, 100), &out, &outLen);
    if (ok && out) Output.assign(out, out + outLen);
    std::free(out);
    return ok && out;
}

TJPEGDecodeResult TJPEGImage::Decode(const uint8_t* Data, size_t Len, TFastDIB& Picture) const
{
    if (!Data || Len == 0) return TJPEGDecodeResult::NotJPEG;
    TDecodeState state;
    InstallErrorManager(state.Error);
    state.Info.err = &state.Error.Base;
    // Destroying a decoder whose creation failed is harmless.
    TDecoderGuard guard{&state.Info};
    if (!CreateDecoder(state)) return TJPEGDecodeResult::Failed;
    state.Progress.progress_monitor = LimitScans;
    state.Info.progress = &state.Progress;
    if (!ReadHeader(state, Data, Len, Performance == TJPEGPerformance::BestSpeed)) {
        const bool truncated = state.Error.Stop == TJPEGDecodeResult::Truncated;
        return truncated ? TJPEGDecodeResult::Truncated : TJPEGDecodeResult::NotJPEG;
    }
    const int64_t w = state.Info.output_width, h = state.Info.output_height;
    if (w <= 0 || h <= 0 || state.Info.output_components != 3) return TJPEGDecodeResult::NotJPEG;
    if (w > kMaxJPEGDecodeDimension || h > kMaxJPEGDecodeDimension || w * h > kMaxJPEGDecodePixels)
        return TJPEGDecodeResult::TooLarge;
    // A peer's picture is paid for before any of it is made. libjpeg's own buffers are also held to what the load
    // leaves them beside our rows, should they ever pass what the header announced.
    if (!TPeerLoad::Afford(DecodeCost(state.Info))) return TJPEGDecodeResult::OverAllowance;
    if (TPeerLoad::Open()) {
        const uint64_t rows = uint64_t((w * 3 + 3) / 4 * 4) * uint64_t(h);
        const uint64_t left = TPeerLoad::Left() - rows;
        state.Info.mem->max_memory_to_use = static_cast<long>(std::clamp<uint64_t>(left, 1, LONG_MAX));
    }
    try {
        TFastDIB decoded(static_cast<int32_t>(w), -static_cast<int32_t>(h));
        if (!ReadRows(state, decoded)) {
            if (state.Error.Stop == TJPEGDecodeResult::OverAllowance) TPeerLoad::Afford(UINT64_MAX); // refuses it
            return state.Error.Stop;
        }
        Picture.TakePixels(decoded);
        return TJPEGDecodeResult::Decoded;
    } catch (...) {
        return TJPEGDecodeResult::Failed;
    }
}

} // namespace fc
