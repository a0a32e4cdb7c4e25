/*
 * Keeps JPEG encoders in a process-wide table keyed by 32-bit handles. Each encoder holds a
 * libjpeg compress object, its error manager and a destination that writes into the caller's
 * memory. JPEGEncode looks the handle up under the table lock, then holds that encoder's own lock
 * for the whole compress, so calls on one handle run one after another while different handles can
 * run in parallel. JPEGFreeEncoder only removes the table entry; the shared_ptr's deleter destroys
 * the libjpeg object once the last holder, which may be a running encode, lets go. libjpeg errors
 * longjmp back to the setjmp in Compress or in creation.
 */
#include "UJPEGCodec.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <jpeglib.h>

namespace fc {
namespace {

struct TEncodeErrors {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

// Writes into the caller's buffer; once it is full the rest goes to a scratch area and the encode fails.
struct TDestination {
    jpeg_destination_mgr Base;
    uint8_t* Start;
    size_t Capacity;
    bool Overflow;
    // Every byte past the capacity lands here, and the area is reused for as long as the encode
    // goes on.
    uint8_t Scratch[4096];
};

struct TJPEGEncoder {
    std::mutex Lock;
    jpeg_compress_struct Info{};
    TEncodeErrors Error{};
    TDestination Dest{};
};

void EncodeErrorExit(j_common_ptr Info)
{
    // libjpeg's error_exit must not return, so it jumps back to the setjmp of whichever call is
    // running.
    std::longjmp(reinterpret_cast<TEncodeErrors*>(Info->err)->Jump, 1);
}

void EncodeSilentMessage(j_common_ptr) {}

void InitDestination(j_compress_ptr Info)
{
    auto* d = reinterpret_cast<TDestination*>(Info->dest);
    // jpeg_start_compress calls this on every encode, which clears an Overflow left over from an
    // earlier encode.
    d->Base.next_output_byte = d->Start;
    d->Base.free_in_buffer = d->Capacity;
    d->Overflow = false;
}

boolean EmptyOutputBuffer(j_compress_ptr Info)
{
    auto* d = reinterpret_cast<TDestination*>(Info->dest);
    // Answering TRUE with the scratch area lets libjpeg finish normally; the overflow is only
    // reported once jpeg_finish_compress returns.
    d->Overflow = true;
    d->Base.next_output_byte = d->Scratch;
    d->Base.free_in_buffer = sizeof(d->Scratch);
    return TRUE;
}

void TermDestination(j_compress_ptr) {}

struct TEncoderTable {
    std::mutex Lock;
    uint32_t NextHandle = 1;
    std::unordered_map<uint32_t, std::shared_ptr<TJPEGEncoder>> Encoders;
};

TEncoderTable& Table()
{
    static TEncoderTable table;
    return table;
}

std::shared_ptr<TJPEGEncoder> FindEncoder(uint32_t Handle)
{
    auto& t = Table();
    std::lock_guard g(t.Lock);
    auto it = t.Encoders.find(Handle);
    // Handing back a copy of the shared_ptr keeps the encoder alive even if it is freed while this
    // caller still uses it.
    return it == t.Encoders.end() ? nullptr : it->second;
}

void DestroyEncoder(TJPEGEncoder* E)
{
    jpeg_destroy_compress(&E->Info);
    delete E;
}

// Nothing with a destructor may live in this frame: libjpeg reports errors by longjmp.
int32_t Compress(TJPEGEncoder& E, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Quality,
                 uint8_t* Output, int32_t* Size)
{
    jpeg_compress_struct& info = E.Info;
    E.Dest.Start = Output;
    E.Dest.Capacity = static_cast<size_t>(*Size);
    // After a libjpeg error, aborting returns the object to its idle state so the same handle can
    // encode again.
    if (setjmp(E.Error.Jump)) {
        jpeg_abort_compress(&info);
        return 0;
    }
    info.image_width = static_cast<JDIMENSION>(Width);
    info.image_height = static_cast<JDIMENSION>(Height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, Quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Rows are padded to 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const size_t stride = (static_cast<size_t>(Width) * 3 + 3) & ~static_cast<size_t>(3);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(Pixels + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // On overflow *Size is left as the capacity it came in with.
    if (E.Dest.Overflow) return 0;
    *Size = static_cast<int32_t>(E.Dest.Capacity - E.Dest.Base.free_in_buffer);
    return 1;
}

} // namespace

uint32_t JPEGCreateEncoder()
{
    // The deleter destroys the libjpeg object before freeing the encoder.
    std::shared_ptr<TJPEGEncoder> e(new TJPEGEncoder, DestroyEncoder);
    e->Info.err = jpeg_std_error(&e->Error.Base);
    e->Error.Base.error_exit = EncodeErrorExit;
    e->Error.Base.output_message = EncodeSilentMessage;
    if (setjmp(e->Error.Jump)) return 0;
    jpeg_create_compress(&e->Info);
    e->Dest.Base.init_destination = InitDestination;
    e->Dest.Base.empty_output_buffer = EmptyOutputBuffer;
    e->Dest.Base.term_destination = TermDestination;
    e->Info.dest = &e->Dest.Base;

    auto& t = Table();
    std::lock_guard g(t.Lock);
    // Handle 0 and handles in use are skipped, so after the counter wraps past its maximum,
    // numbering starts again at 1.
    uint32_t handle = t.NextHandle;
    while (handle == 0 || t.Encoders.count(handle)) ++handle;
    t.NextHandle = handle + 1;
    t.Encoders.emplace(handle, std::move(e));
    return handle;
}

int32_t JPEGEncode(uint32_t Handle, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Layout,
                   int32_t Quality, uint8_t* Output, int32_t* Size)
{
    if (!Pixels || !Output || !Size || *Size <= 0) return 0;
    if (Width <= 0 || Height <= 0 || Width > JPEG_MAX_DIMENSION || Height > JPEG_MAX_DIMENSION) return 0;
    if (Layout != kJPEGLayoutBGR24) return 0;
    auto encoder = FindEncoder(Handle);
    if (!encoder) return 0;
    std::lock_guard g(encoder->Lock);
    // Quality is clamped, for example 150 to 100 and -5 to 0.
    return Compress(*encoder, Pixels, Width, Height, Quality < 0 ? 0 : Quality > 100 ? 100 : Quality, Output, Size);
}

void JPEGFreeEncoder(uint32_t Handle)
{
    // Declared before the lock guard, so it is destroyed after the guard unlocks, and tearing down
    // the encoder never holds the table lock.
    std::shared_ptr<TJPEGEncoder> released;
    auto& t = Table();
    std::lock_guard g(t.Lock);
    auto it = t.Encoders.find(Handle);
    if (it == t.Encoders.end()) return;
    released = std::move(it->second);
    t.Encoders.erase(it);
}

} // namespace fc
