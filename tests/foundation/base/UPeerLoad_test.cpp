#include "UPeerLoad.h"

#include "ChildProcessTestSupport.h"
#include "EnvironmentTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace fc;

namespace {

constexpr uint64_t kSent = 1000;
constexpr uint64_t kRoomy = uint64_t(1) << 30;

TEST(PeerLoad, OutsideALoadNothingIsCounted)
{
    const auto block = std::make_unique<char[]>(1000);
    EXPECT_FALSE(TPeerLoad::Open());
    EXPECT_EQ(TPeerLoad::Left(), UINT64_MAX);
    EXPECT_EQ(TPeerLoad::Peak(), 0u);
    EXPECT_TRUE(TPeerLoad::Afford(UINT64_MAX));
    EXPECT_NO_THROW(TPeerLoad::Need(UINT64_MAX));
    EXPECT_FALSE(TPeerLoad::Refused());
}

// Every form a block is taken and given back in is counted, and given back whole: the C library's too, as the
// libraries a load runs take their buffers with malloc (not under a sanitizer, whose allocator is its own).
TEST(PeerLoad, EveryFormOfTheHeapIsCountedAndGivenBackWhole)
{
    constexpr size_t kBytes = 1000;
    constexpr bool kC = FC_PEER_HEAP_IS_GLIBC;
    static const std::string text(kBytes - 1, 'x');
    const struct {
        const char* What;
        std::function<void*()> Take;
        std::function<void(void*)> Give;
        bool Counted = true;
    } cases[] = {
        {"new", [] { return ::operator new(kBytes); }, [](void* p) { ::operator delete(p); }},
        {"new[]", [] { return ::operator new[](kBytes); }, [](void* p) { ::operator delete[](p); }},
        {"sized delete", [] { return ::operator new(kBytes); }, [](void* p) { ::operator delete(p, kBytes); }},
        {"nothrow", [] { return ::operator new(kBytes, std::nothrow); },
         [](void* p) { ::operator delete(p, std::nothrow); }},
        {"aligned", [] { return ::operator new(kBytes, std::align_val_t(64)); },
         [](void* p) { ::operator delete(p, std::align_val_t(64)); }},
        {"aligned sized", [] { return ::operator new[](kBytes, std::align_val_t(256)); },
         [](void* p) { ::operator delete[](p, kBytes, std::align_val_t(256)); }},
        {"aligned nothrow", [] { return ::operator new(kBytes, std::align_val_t(128), std::nothrow); },
         [](void* p) { ::operator delete(p, std::align_val_t(128), std::nothrow); }},
        {"a C library's allocator", [] { return PeerHeapAlloc(kBytes); }, [](void* p) { PeerHeapFree(p); }},
        {"malloc", [] { return std::malloc(kBytes); }, std::free, kC},
        {"calloc", [] { return std::calloc(10, kBytes / 10); }, std::free, kC},
        {"realloc of a smaller block", [] { return std::realloc(std::malloc(10), kBytes); }, std::free, kC},
        {"posix_memalign", [] {
             void* p = nullptr;
             return posix_memalign(&p, 64, kBytes) == 0 ? p : nullptr;
         }, std::free, kC},
        {"aligned_alloc", [] { return std::aligned_alloc(256, kBytes); }, std::free, kC},
        {"memalign", [] { return memalign(128, kBytes); }, std::free, kC},
        {"strdup, inside the C library", [] { return static_cast<void*>(strdup(text.c_str())); }, std::free, kC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TPeerLoad load = TPeerLoad::Apart(kRoomy);
        void* block = c.Take();
        ASSERT_NE(block, nullptr);
        if (!c.Counted) {
            EXPECT_EQ(TPeerLoad::Peak(), 0u);
            c.Give(block);
            continue;
        }
        EXPECT_GE(TPeerLoad::Held(), kBytes);
        // The allocator's rounding and header.
        EXPECT_LE(TPeerLoad::Held(), kBytes + 16);
        c.Give(block);
        EXPECT_EQ(TPeerLoad::Held(), 0u);
        EXPECT_GE(TPeerLoad::Peak(), kBytes);
    }
}

// ---- Every path into the heap at every length around the page multiples where a block counts as pages

#if FC_PEER_HEAP_IS_GLIBC
constexpr uint8_t kOldByte = 0xA5;

size_t PageBytes() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }
size_t WholePages(size_t bytes) { return (bytes + PageBytes() - 1) / PageBytes() * PageBytes(); }

void FreeBlock(void* block) { std::free(block); }
void* PosixMemalign(size_t alignment, size_t bytes)
{
    void* block = nullptr;
    return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

// Every way a program takes a block. A realloc path resizes a block of From(bytes), filled with kOldByte; Asked is
// what the path itself asks of the heap (pvalloc rounds up to pages).
const struct {
    const char* What;
    void* (*Take)(size_t bytes) = nullptr;
    size_t Alignment = 0;
    void (*Give)(void* block) = FreeBlock;
    size_t (*From)(size_t bytes) = nullptr;
    size_t (*Asked)(size_t bytes) = [](size_t bytes) { return bytes; };
    bool Zeroed = false;
} kHeapPaths[] = {
    {.What = "malloc", .Take = [](size_t n) { return std::malloc(n); }},
    {.What = "calloc", .Take = [](size_t n) { return std::calloc(n, 1); }, .Zeroed = true},
    {.What = "realloc of none", .Take = [](size_t n) { return std::realloc(nullptr, n); }},
    {.What = "realloc growing a small block", .From = [](size_t) { return size_t(16); }},
    {.What = "realloc growing by a grain", .From = [](size_t n) { return n - 16; }},
    {.What = "realloc shrinking by a grain", .From = [](size_t n) { return n + 16; }},
    {.What = "realloc shrinking by pages", .From = [](size_t n) { return n + 3 * 4096; }},
    {.What = "memalign 32", .Take = [](size_t n) { return memalign(32, n); }, .Alignment = 32},
    {.What = "memalign 4096", .Take = [](size_t n) { return memalign(4096, n); }, .Alignment = 4096},
    {.What = "aligned_alloc 64", .Take = [](size_t n) { return std::aligned_alloc(64, n); }, .Alignment = 64},
    {.What = "posix_memalign 16", .Take = [](size_t n) { return PosixMemalign(16, n); }, .Alignment = 16},
    {.What = "posix_memalign 256", .Take = [](size_t n) { return PosixMemalign(256, n); }, .Alignment = 256},
    {.What = "valloc", .Take = [](size_t n) { return valloc(n); }, .Alignment = 4096},
    {.What = "pvalloc", .Take = [](size_t n) { return pvalloc(n); }, .Alignment = 4096, .Asked = WholePages},
    {.What = "new", .Take = [](size_t n) { return ::operator new(n); }, .Give = [](void* p) { ::operator delete(p); }},
    {.What = "new[]", .Take = [](size_t n) { return ::operator new[](n); },
     .Give = [](void* p) { ::operator delete[](p); }},
    {.What = "new aligned 64", .Take = [](size_t n) { return ::operator new(n, std::align_val_t(64)); },
     .Alignment = 64, .Give = [](void* p) { ::operator delete(p, std::align_val_t(64)); }},
    {.What = "new[] aligned 8192", .Take = [](size_t n) { return ::operator new[](n, std::align_val_t(8192)); },
     .Alignment = 8192, .Give = [](void* p) { ::operator delete[](p, std::align_val_t(8192)); }},
};

// The parts of a block of bytes that a test writes and reads: all of it, and of a block from 512 KiB only both
// ends. A block from 1 MiB freed in a load gives its pages back to the system, so the next is faulted in anew a
// page at a time (over 30 us a page on a loaded virtual machine: a minute for the table below written whole); a
// block too short shows at its end.
constexpr size_t kWrittenWholeBelow = size_t(512) << 10;
constexpr size_t kWrittenEnd = 16 << 10;

template <class F>
void ForWrittenParts(size_t bytes, F part)
{
    if (bytes < kWrittenWholeBelow) return part(0, bytes);
    part(0, kWrittenEnd);
    part(bytes - kWrittenEnd, kWrittenEnd);
}

void Fill(void* block, size_t bytes, uint8_t byte)
{
    ForWrittenParts(bytes, [&](size_t at, size_t n) { std::memset(static_cast<char*>(block) + at, byte, n); });
}

// Whether what Fill wrote of a block of written bytes, up to bytes, still holds byte.
bool Holds(const void* block, size_t bytes, uint8_t byte, size_t written)
{
    bool same = true;
    ForWrittenParts(written, [&](size_t at, size_t n) {
        if (at >= bytes) return;
        n = std::min(n, bytes - at);
        const char* from = static_cast<const char*>(block) + at;
        same = same && from[0] == char(byte) && std::memcmp(from, from + 1, n - 1) == 0;
    });
    return same;
}

// From 128 KiB on a block counts as whole pages, and the heap is asked for what those pages hold: at every length
// around each page multiple, every path gives a block that holds the bytes asked, counted as malloc's block of
// that length is, and freeing it leaves the load holding nothing.
TEST(PeerLoad, EveryPathHoldsTheBytesAskedAroundEachPageMultiple)
{
    std::vector<size_t> lengths;
    for (const size_t page : {size_t(128) << 10, size_t(132) << 10, size_t(256) << 10, size_t(1) << 20, size_t(4) << 20})
        for (size_t n = page - 32; n <= page + 8; ++n) lengths.push_back(n);
    // What malloc's block of each length counts.
    std::map<size_t, uint64_t> figures;
    const auto figureOf = [&figures](size_t bytes) {
        if (const auto known = figures.find(bytes); known != figures.end()) return known->second;
        const TPeerLoad load = TPeerLoad::Apart(kRoomy);
        void* block = std::malloc(bytes);
        const uint64_t figure = TPeerLoad::Held();
        std::free(block);
        return figures[bytes] = figure;
    };
    // Length by length, so the blocks written whole never land on pages a larger block gave back.
    for (const size_t bytes : lengths) {
        SCOPED_TRACE(bytes);
        for (const auto& path : kHeapPaths) {
            // calloc zeroes a block whole and a moving realloc copies it, so past 512 KiB they take every 8th length:
            // the steps of the figure and the lengths it once left short among them.
            const bool wholeByItself = path.Zeroed || (path.From && path.From(bytes) > kWrittenEnd);
            if (wholeByItself && bytes >= kWrittenWholeBelow && bytes % 8 != 0) continue;
            SCOPED_TRACE(path.What);
            const size_t asked = path.Asked(bytes);
            const uint64_t expected = figureOf(asked);
            const TPeerLoad load = TPeerLoad::Apart(kRoomy);
            void* block = nullptr;
            if (path.From) {
                const size_t from = path.From(bytes);
                void* old = std::malloc(from);
                ASSERT_NE(old, nullptr);
                ASSERT_GE(malloc_usable_size(old), from);
                Fill(old, from, kOldByte);
                block = std::realloc(old, bytes);
                ASSERT_NE(block, nullptr);
                EXPECT_TRUE(Holds(block, std::min(from, bytes), kOldByte, from)) << "not carried over";
            } else {
                block = path.Take(bytes);
                ASSERT_NE(block, nullptr);
            }
            if (path.Zeroed) {
                EXPECT_TRUE(Holds(block, bytes, 0, bytes)) << "not zeroed";
            }
            ASSERT_GE(malloc_usable_size(block), asked);
            if (path.Alignment) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % path.Alignment, 0u);
            }
            Fill(block, asked, 0x5A);
            EXPECT_EQ(TPeerLoad::Held(), expected);
            path.Give(block);
            ASSERT_EQ(TPeerLoad::Held(), 0u);
        }
    }
}
#endif

// ---- One block after heap histories, each in a fresh process: this program run again for this test alone, with
// the history and the block's size in kHeapHistoryVariable.

constexpr const char* kHeapHistoryVariable = "FC_PEER_LOAD_HEAP_HISTORY";

const struct {
    const char* What;
    void (*Make)(size_t bytes);
} kHeapHistories[] = {
    {"fresh", [](size_t) {}},
    {"after an 8 MiB block was freed", [](size_t) {
         const auto block = std::make_unique<char[]>(size_t(8) << 20);
         block[0] = 1;
     }},
    {"a service's threshold of 4 MiB", [](size_t) { mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024); }},
    {"a free chunk of its own size waits", [](size_t bytes) { std::free(std::malloc(bytes)); }},
    // None of its own size free, and more 16 bytes larger than the thread's cache of a size keeps, kept apart by
    // blocks in use between them.
    {"free chunks 16 bytes larger wait", [](size_t bytes) {
         std::vector<void*> held, larger;
         for (int i = 0; i < 64; ++i) held.push_back(std::malloc(bytes));
         for (int i = 0; i < 10; ++i) {
             larger.push_back(std::malloc(bytes + 16));
             held.push_back(std::malloc(16));
         }
         for (void* block : larger) std::free(block);
     }},
};

// What one block counted, what the load held once it was freed, and where the allocator put it (its usable size).
struct TBlockFigure {
    unsigned long Counted = 0;
    unsigned long AfterFree = 0;
    unsigned long Usable = 0;
};

// In the fresh process: the history, then the block inside a load.
String BlockFigureHere(size_t history, size_t bytes)
{
    kHeapHistories[history].Make(bytes);
    TBlockFigure figure;
    {
        const TPeerLoad load = TPeerLoad::Apart(kRoomy);
        char* block = new char[bytes];
        figure.Counted = TPeerLoad::Held();
        figure.Usable = malloc_usable_size(block);
        std::memset(block, 0x5A, bytes);
        delete[] block;
        figure.AfterFree = TPeerLoad::Held();
    }
    char line[128];
    std::snprintf(line, sizeof line, "figure %lu %lu %lu\n", figure.Counted, figure.AfterFree, figure.Usable);
    return line;
}

TBlockFigure BlockFigureInAFreshProcess(size_t history, size_t bytes)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    // The run again is this test alone, whatever shards or report the run it belongs to was given.
    const test::TSavedEnvironment saved(
        {kHeapHistoryVariable, "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT"});
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT"}) ::unsetenv(name);
    ::setenv(kHeapHistoryVariable, (std::to_string(history) + " " + std::to_string(bytes)).c_str(), 1);
    const String test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    test::TChildProcess child(String(self, size_t(n)), {"--gtest_filter=PeerLoad." + test});
    EXPECT_EQ(child.WaitExit(), 0) << child.Err;
    TBlockFigure figure;
    const size_t at = child.Out.find("figure ");
    EXPECT_NE(at, String::npos) << child.Out;
    if (at != String::npos)
        std::sscanf(child.Out.c_str() + at, "figure %lu %lu %lu", &figure.Counted, &figure.AfterFree, &figure.Usable);
    return figure;
}

// A block counts the same whatever the heap did before, as a sender's read-back and the receiver's load run in
// processes with different pasts: glibc maps a block of 128 KiB or more, or carves it from a heap once a larger
// mapped block was freed (the mapping threshold follows it) or where a program fixed the threshold; and it gives
// a free chunk a little larger than asked for whole.
TEST(PeerLoad, ABlockCountsTheSameWhateverTheHeapDidBefore)
{
    if (const char* asked = std::getenv(kHeapHistoryVariable)) {
        size_t history = 0, bytes = 0;
        ASSERT_EQ(std::sscanf(asked, "%zu %zu", &history, &bytes), 2);
        ASSERT_LT(history, std::size(kHeapHistories));
        std::fputs(BlockFigureHere(history, bytes).c_str(), stdout);
        return;
    }
    // Lengths well inside a figure, and lengths that the pages of their chunk alone would leave short.
    for (const size_t bytes : {size_t(1000), size_t(132) << 10, (size_t(1) << 20) + 1, size_t(5) << 20,
                               (size_t(128) << 10) - 23, (size_t(132) << 10) - 8, (size_t(1) << 20) - 16}) {
        SCOPED_TRACE(bytes);
        std::vector<TBlockFigure> figures;
        for (size_t h = 0; h < std::size(kHeapHistories); ++h) figures.push_back(BlockFigureInAFreshProcess(h, bytes));
        bool apart = false;
        for (size_t h = 0; h < figures.size(); ++h) {
            SCOPED_TRACE(kHeapHistories[h].What);
            EXPECT_EQ(figures[h].Counted, figures[0].Counted);
            EXPECT_GE(figures[h].Counted, bytes);
            EXPECT_LE(figures[h].Counted, bytes + 8192);
            EXPECT_EQ(figures[h].AfterFree, 0u);
            EXPECT_GE(figures[h].Usable, bytes);
            apart = apart || figures[h].Usable != figures[0].Usable;
        }
        EXPECT_TRUE(apart) << "every history placed the block alike";
        RecordProperty("counted_" + std::to_string(bytes), static_cast<int>(figures[0].Counted));
    }
}

// What a load builds is what it is charged, whatever its shape: the texts and nodes of a container alike.
TEST(PeerLoad, WhatALoadBuildsIsWhatItHoldsUntilItIsFreed)
{
    const TPeerLoad load = TPeerLoad::Apart(kRoomy);
    auto texts = std::make_unique<std::vector<std::string>>();
    for (int i = 0; i < 1000; ++i) texts->push_back(std::string(100, 'x'));
    const uint64_t held = TPeerLoad::Held();
    EXPECT_GE(held, 1000u * (100 + sizeof(std::string)));
    EXPECT_LE(held, 1000u * (100 + sizeof(std::string)) * 2);
    texts.reset();
    EXPECT_EQ(TPeerLoad::Held(), 0u);
    EXPECT_EQ(TPeerLoad::Peak(), held);
}

// A block past the allowance is taken (the count never raises, so no noexcept path or free is cut short); the
// load is refused from then on, and the next check raises.
TEST(PeerLoad, ABlockPastTheAllowanceIsTakenAndTheNextCheckRefuses)
{
    const TPeerLoad load = TPeerLoad::Apart(10000);
    auto within = std::make_unique<char[]>(5000);
    EXPECT_NO_THROW(TPeerLoad::Check());
    // A block announced past what is left is refused before it is made, and nothing is taken for it.
    EXPECT_THROW(TPeerLoad::Need(TPeerLoad::Left() + 1), EPeerLoadExceeded);
    EXPECT_TRUE(TPeerLoad::Refused());
    {
        const TPeerLoad fresh = TPeerLoad::Apart(10000);
        auto past = std::make_unique<char[]>(20000);
        EXPECT_TRUE(TPeerLoad::Refused());
        EXPECT_EQ(TPeerLoad::Left(), 0u);
        past.reset();
        // Given back, the load was still past its allowance once: the real peak was.
        EXPECT_TRUE(TPeerLoad::Refused());
        EXPECT_FALSE(TPeerLoad::Afford(0));
        EXPECT_THROW(TPeerLoad::Check(), EPeerLoadExceeded);
    }
}

TEST(PeerLoad, TheBytesThatCarriedItSetItsAllowance)
{
    const TPeerLoad load(kSent);
    // The whole bound but what the count does not see.
    EXPECT_EQ(TPeerLoad::Left(), kPeerBoundPerByte * kSent + kPeerBoundFloor - kPeerLoadUncounted);
    EXPECT_TRUE(TPeerLoad::Afford(TPeerLoad::Left()));
    EXPECT_FALSE(TPeerLoad::Afford(TPeerLoad::Left() + 1));
    EXPECT_EQ(PeerLoadAllowance(UINT64_MAX), UINT64_MAX);
}

TEST(PeerLoad, AnInnerLoadJoinsTheOuterOneAndAnApartOneHidesIt)
{
    {
        const TPeerLoad frame(kSent);
        auto first = std::make_unique<char[]>(1000);
        const uint64_t held = TPeerLoad::Held();
        {
            // The compressed blob inside the frame: its bytes were the frame's, so the frame counts.
            const TPeerLoad blob(1);
            EXPECT_EQ(TPeerLoad::Left(), PeerLoadAllowance(kSent) - held);
            auto second = std::make_unique<char[]>(1000);
            EXPECT_EQ(TPeerLoad::Held(), 2 * held);
            {
                const TPeerLoad apart = TPeerLoad::Apart(50);
                EXPECT_EQ(TPeerLoad::Held(), 0u);
                auto third = std::make_unique<char[]>(1000);
                EXPECT_TRUE(TPeerLoad::Refused());
            }
            // What the apart load counted and refused is not the frame's.
            EXPECT_FALSE(TPeerLoad::Refused());
            EXPECT_EQ(TPeerLoad::Held(), 2 * held);
        }
        EXPECT_EQ(TPeerLoad::Held(), held);
    }
    EXPECT_FALSE(TPeerLoad::Open());
}

// A load counts its own thread: what other threads take meanwhile is theirs.
TEST(PeerLoad, OnlyItsOwnThreadIsCounted)
{
    const TPeerLoad load = TPeerLoad::Apart(kRoomy);
    std::thread([] {
        auto elsewhere = std::make_unique<char[]>(100000);
        EXPECT_FALSE(TPeerLoad::Open());
    }).join();
    EXPECT_LT(TPeerLoad::Peak(), 100000u);
}

} // namespace
