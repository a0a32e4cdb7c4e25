#include "UPeerLoad.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace fc {

namespace {

// The load the thread's blocks are counted into. Constant-initialised, so reading it costs one access to the
// thread's block, with no initialisation check: the whole cost of the count outside a load.
constinit thread_local TPeerLoad::TState* gOpenPeerLoad = nullptr;

// What a block really takes of the heap: what it holds and the allocator's header in front of it.
size_t PeerBlockBytes(size_t usable) noexcept { return usable + sizeof(size_t); }

// A block this large that a load frees gives its pages back to the system. Left in the heap, it is a hole that
// the load's next large blocks may not fit, and the system would hold both: the real peak would pass what the
// count saw. Smaller blocks are taken again by the load's next ones of their kind. The cost is a call per
// megabyte at the most (each asks every processor the process ran on to forget the pages), so it follows the
// bytes the load made, never the heap around it.
constexpr size_t kReleasedFrom = 1024 * 1024;
// The allocator keeps its free lists in a free block's first bytes and its neighbour's size in its last.
constexpr size_t kAllocatorHead = 64;
constexpr size_t kAllocatorTail = 16;

void ReleasePeerBlockPages(void* block, size_t usable) noexcept
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kAllocatorHead + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + usable - kAllocatorTail) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void CountPeerBlock(TPeerLoad::TState& load, void* block) noexcept
{
    load.Held += static_cast<int64_t>(PeerBlockBytes(malloc_usable_size(block)));
    load.Peak = std::max(load.Peak, load.Held);
}

} // namespace

void* PeerHeapAlloc(size_t bytes) noexcept
{
    void* block = std::malloc(bytes ? bytes : 1);
    if (block && gOpenPeerLoad) CountPeerBlock(*gOpenPeerLoad, block);
    return block;
}

void PeerHeapFree(void* block) noexcept
{
    if (!block) return;
    if (TPeerLoad::TState* load = gOpenPeerLoad) {
        const size_t usable = malloc_usable_size(block);
        load->Held -= static_cast<int64_t>(PeerBlockBytes(usable));
        if (usable >= kReleasedFrom) ReleasePeerBlockPages(block, usable);
    }
    std::free(block);
}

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
// Defined beside the loads' own code: a program that opens a load links this file, and with it these operators.
// Each costs the library's own malloc and free and one thread-local read; inside a load, a block's real size.

namespace {

[[noreturn]] void PeerHeapExhausted() { throw std::bad_alloc(); }

// As the library's own operator new: malloc, and while it fails the new-handler, then bad_alloc.
void* PeerCountedNew(std::size_t size, std::size_t align)
{
    if (size == 0) size = 1;
    for (;;) {
        void* block = nullptr;
        if (align <= alignof(std::max_align_t))
            block = std::malloc(size);
        else if (posix_memalign(&block, align, size) != 0)
            block = nullptr;
        if (block) {
            if (fc::TPeerLoad::TState* load = fc::gOpenPeerLoad) fc::CountPeerBlock(*load, block);
            return block;
        }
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
