#include "UJPEGImage.h"

#include <algorithm>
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
    std::longjmp(reinterpret_cast<TErrorManager*>(Info->err)->Jump, 1);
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
    try {
        TFastDIB decoded(static_cast<int32_t>(w), -static_cast<int32_t>(h));
        if (!ReadRows(state, decoded)) return state.Error.Stop;
        Picture = std::move(decoded);
        return TJPEGDecodeResult::Decoded;
    } catch (...) {
        return TJPEGDecodeResult::Failed;
    }
}

} // namespace fc
