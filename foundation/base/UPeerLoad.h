// What decoding one input a peer sent may cost, charged to the bytes that carried it.
//
// A load opens a TPeerLoad with the bytes that arrived (a frame, the compressed blob a list travels in): its
// allowance follows the bytes (PeerLoadAllowance). A load opened while another is open on the thread joins it,
// since the outer bytes carried the inner ones. While a load is open, every block its thread takes from the heap
// or gives back is counted into it: the global operator new and delete and the C library's malloc family (every
// form, defined in UPeerLoad.cpp, which every program that opens a load links), so what the C libraries a load
// runs take is counted too (libjpeg's buffers, the runtime's exceptions). Under a sanitizer, whose allocator
// defines the malloc family itself, only operator new and PeerHeapAlloc (the allocator handed to the inflate) are
// counted; a C library's large buffers are still checked before they are made, from what a header announces (a
// picture's decoder). So what a load is charged is what it holds, whatever shape it builds: texts, byte fields,
// nodes, parsed forms, pictures and containers alike. Outside any load nothing is counted, and a block costs one
// thread-local read more.
//
// A block counts as the chunk the allocator's arithmetic makes of its request, and from 128 KiB on as the whole
// pages it would be mapped as: the same figure in every process, whatever the allocator did before (a sender's
// read-back and the receiver's load run in different processes, and must agree on a frame near its bound). A
// block holds at least the bytes asked for, and code run inside a load uses only those, never up to
// malloc_usable_size: where glibc gives a chunk larger than the figure, the block's last word carries the
// difference, and a block written over it gives back more than it took when freed.
//
// The count never raises: a block is taken where a raise is not allowed (noexcept code, destructors, a free), so
// a block past the allowance only marks the load refused. The refusal is raised at the check points, where the
// codecs already turn EPeerLoadExceeded into a load that answers false: Need, before a block that a count or a
// length announces is made (so a forged count is refused before its block exists), and Check, between the items
// and parameters a load makes. Every large block is checked before it is made, so what a load can make past its
// allowance before the next check refuses it is one item's small blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

// Whether the heap is glibc's own: a sanitizer brings an allocator of its own, with its own block layout.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FC_PEER_HEAP_IS_GLIBC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define FC_PEER_HEAP_IS_GLIBC 0
#endif
#endif
#ifndef FC_PEER_HEAP_IS_GLIBC
#define FC_PEER_HEAP_IS_GLIBC 1
#endif

namespace fc {

// What a load may cost: kPeerBoundPerByte bytes of memory per byte that carried it, and kPeerBoundFloor
// whatever the bytes. Its allowance is all of that but kPeerLoadUncounted, what the count does not see of the
// real peak: the allocator's rounding to pages, the free room it keeps, the stack.
constexpr uint64_t kPeerBoundPerByte = 64;
constexpr uint64_t kPeerBoundFloor = uint64_t(64) << 20;
constexpr uint64_t kPeerLoadUncounted = uint64_t(2) << 20;

// The allowance of a load carried by that many bytes.
constexpr uint64_t PeerLoadAllowance(uint64_t bytes)
{
    constexpr uint64_t floor = kPeerBoundFloor - kPeerLoadUncounted;
    return bytes > (UINT64_MAX - floor) / kPeerBoundPerByte ? UINT64_MAX : kPeerBoundPerByte * bytes + floor;
}

// What the open load cannot take.
class EPeerLoadExceeded : public std::runtime_error {
public:
    EPeerLoadExceeded() : std::runtime_error("Input costs more memory than the bytes that carried it allow") {}
};

class TPeerLoad {
public:
    // Joins the load open on this thread, or opens one carried by bytes.
    explicit TPeerLoad(size_t bytes);
    // A load of its own with that allowance, whatever is open (a save reading back what it wrote as the other
    // side would); the load it hides is back when it closes.
    static TPeerLoad Apart(uint64_t allowance) { return TPeerLoad(allowance, true); }
    ~TPeerLoad();
    TPeerLoad(const TPeerLoad&) = delete;
    TPeerLoad& operator=(const TPeerLoad&) = delete;

    // Whether a load is open on this thread.
    static bool Open();
    // What the open load may still take; UINT64_MAX outside a load, 0 past its allowance.
    static uint64_t Left();
    // Whether the open load can take bytes more than it holds, and has never held more than its allowance:
    // false marks it refused. True outside a load.
    static bool Afford(uint64_t bytes);
    // Afford, raising EPeerLoadExceeded where it answers false: before a block of bytes is made.
    static void Need(uint64_t bytes);
    // Need(0): between the items of a load, where what the last one made may have passed the allowance.
    static void Check() { Need(0); }
    // Whether the open load was refused: a check refused it, or it once held more than its allowance.
    static bool Refused();
    // The most the open load has held at once (0 outside a load).
    static uint64_t Peak();
    // What the open load holds now (0 outside a load, and where it gave back more than it took).
    static uint64_t Held();

    // Keeps what the load made and is done with (a list's parsed form) until the load closes. Freed at once, its
    // blocks would stay with the allocator as a hole that the load's next large blocks (the next form it
    // inflates) do not fit, so the system would hold both while the count held one. Freed at once outside a load.
    template <class T>
    static void KeepUntilClosed(std::unique_ptr<T> kept)
    {
        Keep(std::shared_ptr<void>(std::move(kept)));
    }

    // What the operators count into (UPeerLoad.cpp).
    struct TState {
        uint64_t Allowance = 0;
        int64_t Held = 0; // blocks taken less blocks given back: below 0 when older blocks were freed
        int64_t Peak = 0;
        bool Refused = false;
        std::vector<std::shared_ptr<void>> Kept;
    };

private:
    TPeerLoad(uint64_t allowance, bool apart);
    static void Keep(std::shared_ptr<void> kept);

    TState FState;
    bool FOpened = false;
    TState* FHidden = nullptr; // the load an apart one hides
};

// malloc and free counted into the load open on the thread: what operator new and the malloc family use, and the
// allocator handed to a C library that takes one.
void* PeerHeapAlloc(size_t bytes) noexcept;
void* PeerHeapAlignedAlloc(size_t alignment, size_t bytes) noexcept;
void PeerHeapFree(void* block) noexcept;

} // namespace fc
