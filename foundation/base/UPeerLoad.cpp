#include "UPeerLoad.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if FC_PEER_HEAP_IS_GLIBC
// glibc's own allocator, whose chunks the figures read and to which the malloc family below forwards.
extern "C" {
void* __libc_malloc(size_t bytes) noexcept;
void __libc_free(void* block) noexcept;
void* __libc_calloc(size_t count, size_t bytes) noexcept;
void* __libc_realloc(void* block, size_t bytes) noexcept;
void* __libc_memalign(size_t alignment, size_t bytes) noexcept;
}
#endif

namespace fc {

namespace {

// The load the thread's blocks are counted into. Constant-initialised, so reading it costs one access to the
// thread's block, with no initialisation check: the whole cost of the count outside a load.
constinit thread_local TPeerLoad::TState* gOpenPeerLoad = nullptr;

// ---- What a block costs: a figure of its request, the same in every process
//
// glibc gives a request a chunk of the request and the chunk's 8-byte size field, rounded up to 16 bytes (32 at
// the least): that chunk is a block's figure. What the allocator really gives depends on what the process did
// before, in two ways, and the count follows the request instead:
// - A chunk near 128 KiB or more is mapped from the system (whole pages) or carved from a heap, as the mapping
//   threshold rises to the largest mapped block freed. Such a block counts as the fewest pages that hold it
//   mapped, and a load asks for the most those pages hold (PeerRequest), which a heap then gives to within its
//   16-byte grain.
// - A free chunk at most 32 bytes larger than asked for is given whole. The block then carries its figure in its
//   last word, past what was asked for: the chunk less the figure, added to a key of the block's address that
//   data cannot forge by chance. Every other block counted gets that word cleared.
// A free reads the chunk and that word, so it gives back what the allocation added, with or without its size.
size_t PeerPageBytes() noexcept
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

#if FC_PEER_HEAP_IS_GLIBC
constexpr size_t kChunkGrain = 16;
constexpr size_t kSmallestChunk = 32;
constexpr size_t kPagedChunk = 128 * 1024; // glibc's first mapping threshold

constexpr size_t RoundedUp(size_t bytes, size_t grain) { return (bytes + grain - 1) & ~(grain - 1); }

// The chunk's size word: its size and three flag bits, of which bit 1 marks a mapped chunk.
size_t PeerChunkWord(const void* block) noexcept { return static_cast<const size_t*>(block)[-1]; }
size_t PeerChunkBytes(const void* block) noexcept { return PeerChunkWord(block) & ~size_t(7); }
bool PeerBlockMapped(const void* block) noexcept { return PeerChunkWord(block) & 2; }
// A heap block also holds the first word of the chunk after it; a mapped one has two header words.
size_t PeerBlockUsable(const void* block) noexcept
{
    return PeerChunkBytes(block) - (PeerBlockMapped(block) ? 2 : 1) * sizeof(size_t);
}

// A chunk's figure: its size, and within a grain of kPagedChunk or above, its whole pages.
size_t PeerChunkFigure(size_t chunk) noexcept
{
    return chunk + kChunkGrain < kPagedChunk ? chunk : RoundedUp(chunk, PeerPageBytes());
}

// What a paged figure holds besides the request: a mapping spends two words on its header, and the largest chunk
// that maps to those pages is a grain short of them, with one word of it the chunk's size.
constexpr size_t kPagedOverhead = 3 * sizeof(size_t);

// A paged figure is the fewest pages that hold the request and kPagedOverhead. The pages of the request's chunk
// alone may hold up to 16 bytes less, and glibc would then be asked for less than the caller writes.
size_t PeerRequestFigure(size_t bytes) noexcept
{
    const size_t chunk = std::max(kSmallestChunk, RoundedUp(bytes + sizeof(size_t), kChunkGrain));
    return chunk + kChunkGrain < kPagedChunk ? chunk : RoundedUp(bytes + kPagedOverhead, PeerPageBytes());
}

// From kPagedChunk on, the most a paged figure holds, never less than bytes: mapped, the chunk is those pages;
// carved from a heap, a grain short of them or those pages whole, which count as those pages either way.
size_t PeerRequest(size_t bytes) noexcept
{
    if (bytes > SIZE_MAX / 2) return bytes;
    const size_t figure = PeerRequestFigure(bytes);
    return figure < kPagedChunk ? bytes : figure - kPagedOverhead;
}

uint64_t* PeerBlockTail(void* block) noexcept
{
    return reinterpret_cast<uint64_t*>(static_cast<char*>(block) + PeerBlockUsable(block) - sizeof(uint64_t));
}

uint64_t PeerTailSecret() noexcept
{
    uint64_t secret = 0;
    if (getrandom(&secret, sizeof secret, GRND_NONBLOCK) != ssize_t(sizeof secret))
        secret = uint64_t(reinterpret_cast<uintptr_t>(&secret)) ^ uint64_t(getpid()) << 32;
    return secret | 1;
}

uint64_t PeerTailKey(const void* block) noexcept
{
    static const uint64_t secret = PeerTailSecret();
    return (uint64_t(reinterpret_cast<uintptr_t>(block)) ^ secret) * 0x9E3779B97F4A7C15ull;
}

// The figure of a block just taken for bytes, marked in its last word where the chunk is larger.
size_t MarkPeerBlock(void* block, size_t bytes) noexcept
{
    const size_t figure = PeerRequestFigure(bytes);
    const size_t found = PeerChunkFigure(PeerChunkBytes(block));
    uint64_t* tail = PeerBlockTail(block);
    if (found > figure && reinterpret_cast<char*>(tail) >= static_cast<char*>(block) + bytes) {
        *tail = PeerTailKey(block) + (found - figure);
        return figure;
    }
    *tail = 0;
    return found;
}

// The figure of a block about to be freed: what MarkPeerBlock answered for it.
size_t PeerBlockFigure(void* block) noexcept
{
    const size_t found = PeerChunkFigure(PeerChunkBytes(block));
    const uint64_t mark = *PeerBlockTail(block) - PeerTailKey(block);
    return mark != 0 && mark % kChunkGrain == 0 && mark + kSmallestChunk <= found ? found - mark : found;
}

void* RawPeerBlock(size_t bytes) noexcept { return __libc_malloc(bytes); }
void* RawAlignedPeerBlock(size_t alignment, size_t bytes) noexcept { return __libc_memalign(alignment, bytes); }
void RawFreePeerBlock(void* block) noexcept { __libc_free(block); }
#else
// A sanitizer's allocator keeps blocks of its own layout, and a figure need not follow the request there: a block
// costs what it holds and a header.
bool PeerBlockMapped(const void*) noexcept { return false; }
size_t PeerBlockUsable(const void* block) noexcept { return malloc_usable_size(const_cast<void*>(block)); }
size_t PeerRequest(size_t bytes) noexcept { return bytes; }
size_t MarkPeerBlock(void* block, size_t) noexcept { return PeerBlockUsable(block) + sizeof(size_t); }
size_t PeerBlockFigure(void* block) noexcept { return PeerBlockUsable(block) + sizeof(size_t); }

void* RawPeerBlock(size_t bytes) noexcept { return std::malloc(bytes); }
void* RawAlignedPeerBlock(size_t alignment, size_t bytes) noexcept
{
    void* block = nullptr;
    return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}
void RawFreePeerBlock(void* block) noexcept { std::free(block); }
#endif

// A block this large that a load frees gives its pages back to the system. Left in the heap, it is a hole that
// the load's next large blocks may not fit, and the system would hold both: the real peak would pass what the
// count saw. Smaller blocks are taken again by the load's next ones of their kind. The cost is a call per
// megabyte at the most (each asks every processor the process ran on to forget the pages), so it follows the
// bytes the load made, never the heap around it. A mapped block goes back whole when freed.
constexpr size_t kReleasedFrom = 1024 * 1024;
// The allocator keeps its free lists in a free block's first bytes and its neighbour's size in its last.
constexpr size_t kAllocatorHead = 64;
constexpr size_t kAllocatorTail = 16;

void ReleasePeerBlockPages(void* block, size_t usable) noexcept
{
    const uintptr_t page = PeerPageBytes();
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kAllocatorHead + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + usable - kAllocatorTail) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void CountPeerBlock(TPeerLoad::TState& load, void* block, size_t bytes) noexcept
{
    load.Held += static_cast<int64_t>(MarkPeerBlock(block, bytes));
    load.Peak = std::max(load.Peak, load.Held);
}

void UncountPeerBlock(TPeerLoad::TState& load, void* block) noexcept
{
    load.Held -= static_cast<int64_t>(PeerBlockFigure(block));
    if (PeerBlockMapped(block)) return;
    const size_t usable = PeerBlockUsable(block);
    if (usable >= kReleasedFrom) ReleasePeerBlockPages(block, usable);
}

} // namespace

// ---- Taking and giving back, counted while a load is open
//
// Outside a load each costs the thread-local read and a jump to the allocator's own; the count sits in functions
// of its own, so that path stays that short.

namespace {

[[gnu::noinline]] void* CountedPeerBlock(TPeerLoad::TState& load, size_t bytes) noexcept
{
    void* block = RawPeerBlock(PeerRequest(bytes));
    if (block) CountPeerBlock(load, block, bytes);
    return block;
}

[[gnu::noinline]] void* CountedAlignedPeerBlock(TPeerLoad::TState& load, size_t alignment, size_t bytes) noexcept
{
    void* block = RawAlignedPeerBlock(alignment, PeerRequest(bytes));
    if (block) CountPeerBlock(load, block, bytes);
    return block;
}

[[gnu::noinline]] void CountedPeerFree(TPeerLoad::TState& load, void* block) noexcept
{
    UncountPeerBlock(load, block);
    RawFreePeerBlock(block);
}

} // namespace

void* PeerHeapAlloc(size_t bytes) noexcept
{
    if (TPeerLoad::TState* load = gOpenPeerLoad) return CountedPeerBlock(*load, bytes);
    return RawPeerBlock(bytes);
}

void* PeerHeapAlignedAlloc(size_t alignment, size_t bytes) noexcept
{
    if (TPeerLoad::TState* load = gOpenPeerLoad) return CountedAlignedPeerBlock(*load, alignment, bytes);
    return RawAlignedPeerBlock(alignment, bytes);
}

void PeerHeapFree(void* block) noexcept
{
    if (TPeerLoad::TState* load = gOpenPeerLoad; load && block) return CountedPeerFree(*load, block);
    RawFreePeerBlock(block);
}

#if FC_PEER_HEAP_IS_GLIBC
namespace {

void* PeerZeroedBlock(size_t count, size_t bytes) noexcept
{
    TPeerLoad::TState* load = gOpenPeerLoad;
    if (!load) return __libc_calloc(count, bytes);
    size_t total = 0;
    if (__builtin_mul_overflow(count, bytes, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = __libc_calloc(1, PeerRequest(total));
    if (block) CountPeerBlock(*load, block, total);
    return block;
}

// Inside a load a block always moves to one of its new figure, which glibc would not ask where it grows or
// shrinks in place: both figures follow the requests, and the load holds both for a moment, as it may.
void* PeerResizedBlock(void* block, size_t bytes) noexcept
{
    if (!gOpenPeerLoad) return __libc_realloc(block, bytes);
    if (!block) return PeerHeapAlloc(bytes);
    if (bytes == 0) {
        PeerHeapFree(block);
        return nullptr;
    }
    void* moved = PeerHeapAlloc(bytes);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(bytes, PeerBlockUsable(block)));
    PeerHeapFree(block);
    return moved;
}

} // namespace
#endif

// ---- The load

TPeerLoad::TPeerLoad(size_t bytes)
{
    if (gOpenPeerLoad) return;
    FState.Allowance = PeerLoadAllowance(bytes);
    FOpened = true;
    gOpenPeerLoad = &FState;
}

TPeerLoad::TPeerLoad(uint64_t allowance, bool)
{
    FState.Allowance = allowance;
    FOpened = true;
    FHidden = gOpenPeerLoad;
    gOpenPeerLoad = &FState;
}

TPeerLoad::~TPeerLoad()
{
    if (!FOpened) return;
    // Freed while the load is open, so the large blocks among them go back to the system.
    std::vector<std::shared_ptr<void>>().swap(FState.Kept);
    gOpenPeerLoad = FHidden;
}

void TPeerLoad::Keep(std::shared_ptr<void> kept)
{
    if (TState* load = gOpenPeerLoad) load->Kept.push_back(std::move(kept));
}

bool TPeerLoad::Open() { return gOpenPeerLoad != nullptr; }

uint64_t TPeerLoad::Left()
{
    const TState* load = gOpenPeerLoad;
    if (!load) return UINT64_MAX;
    if (load->Held < 0) {
        const uint64_t freed = uint64_t(-load->Held);
        return load->Allowance > UINT64_MAX - freed ? UINT64_MAX : load->Allowance + freed;
    }
    return uint64_t(load->Held) >= load->Allowance ? 0 : load->Allowance - uint64_t(load->Held);
}

bool TPeerLoad::Afford(uint64_t bytes)
{
    TState* load = gOpenPeerLoad;
    if (!load) return true;
    if (!load->Refused && uint64_t(load->Peak) <= load->Allowance && bytes <= Left()) return true;
    load->Refused = true;
    return false;
}

void TPeerLoad::Need(uint64_t bytes)
{
    if (!Afford(bytes)) throw EPeerLoadExceeded();
}

bool TPeerLoad::Refused()
{
    const TState* load = gOpenPeerLoad;
    return load && (load->Refused || uint64_t(load->Peak) > load->Allowance);
}

uint64_t TPeerLoad::Peak() { return gOpenPeerLoad ? uint64_t(gOpenPeerLoad->Peak) : 0; }

uint64_t TPeerLoad::Held() { return gOpenPeerLoad && gOpenPeerLoad->Held > 0 ? uint64_t(gOpenPeerLoad->Held) : 0; }

} // namespace fc

// ---- The heap of every thread, through the loads' count ----------------------------------------------------
// Defined beside the loads' own code: a program that opens a load links this file, and with it these operators
// and the malloc family, so what the C libraries a load runs take (libjpeg's buffers) is counted as any block.
// Each costs the library's own call and one thread-local read; inside a load, the block's figure.

namespace {

[[noreturn]] void PeerHeapExhausted() { throw std::bad_alloc(); }

// As the library's own operator new: malloc, and while it fails the new-handler, then bad_alloc.
void* PeerCountedNew(std::size_t size, std::size_t align)
{
    if (size == 0) size = 1;
    for (;;) {
        void* block =
            align <= alignof(std::max_align_t) ? fc::PeerHeapAlloc(size) : fc::PeerHeapAlignedAlloc(align, size);
        if (block) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) PeerHeapExhausted();
        handler();
    }
}

void* PeerCountedNewOrNull(std::size_t size, std::size_t align) noexcept
{
    try {
        return PeerCountedNew(size, align);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void* operator new(std::size_t size) { return PeerCountedNew(size, 0); }
void* operator new[](std::size_t size) { return PeerCountedNew(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) { return PeerCountedNew(size, std::size_t(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return PeerCountedNew(size, std::size_t(align)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return PeerCountedNewOrNull(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return PeerCountedNewOrNull(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return PeerCountedNewOrNull(size, std::size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return PeerCountedNewOrNull(size, std::size_t(align));
}
void operator delete(void* block) noexcept { fc::PeerHeapFree(block); }
void operator delete[](void* block) noexcept { fc::PeerHeapFree(block); }
void operator delete(void* block, std::size_t) noexcept { fc::PeerHeapFree(block); }
void operator delete[](void* block, std::size_t) noexcept { fc::PeerHeapFree(block); }
void operator delete(void* block, std::align_val_t) noexcept { fc::PeerHeapFree(block); }
void operator delete[](void* block, std::align_val_t) noexcept { fc::PeerHeapFree(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { fc::PeerHeapFree(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { fc::PeerHeapFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { fc::PeerHeapFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { fc::PeerHeapFree(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { fc::PeerHeapFree(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { fc::PeerHeapFree(block); }

#if FC_PEER_HEAP_IS_GLIBC
// glibc's manual lets a program define the malloc family; every function of it is here, forwarding to glibc's own.
extern "C" {
void* malloc(size_t bytes) noexcept { return fc::PeerHeapAlloc(bytes); }
void free(void* block) noexcept { fc::PeerHeapFree(block); }
void* calloc(size_t count, size_t bytes) noexcept { return fc::PeerZeroedBlock(count, bytes); }
void* realloc(void* block, size_t bytes) noexcept { return fc::PeerResizedBlock(block, bytes); }
void* memalign(size_t alignment, size_t bytes) noexcept { return fc::PeerHeapAlignedAlloc(alignment, bytes); }
void* aligned_alloc(size_t alignment, size_t bytes) noexcept { return fc::PeerHeapAlignedAlloc(alignment, bytes); }
int posix_memalign(void** block, size_t alignment, size_t bytes) noexcept
{
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* taken = fc::PeerHeapAlignedAlloc(alignment, bytes);
    if (!taken) return ENOMEM;
    *block = taken;
    return 0;
}
void* valloc(size_t bytes) noexcept { return fc::PeerHeapAlignedAlloc(fc::PeerPageBytes(), bytes); }
void* pvalloc(size_t bytes) noexcept
{
    const size_t page = fc::PeerPageBytes();
    if (bytes > SIZE_MAX - page) {
        errno = ENOMEM;
        return nullptr;
    }
    return fc::PeerHeapAlignedAlloc(page, (bytes + page - 1) & ~(page - 1));
}
}
#endif
