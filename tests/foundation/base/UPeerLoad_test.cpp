#include "UPeerLoad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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

// Every form a block is taken and given back in is counted at the block's real size, and given back whole.
TEST(PeerLoad, EveryFormOfTheHeapIsCountedAtTheBlocksRealSize)
{
    constexpr size_t kBytes = 1000;
    const struct {
        const char* What;
        std::function<void*()> Take;
        std::function<void(void*)> Give;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TPeerLoad load = TPeerLoad::Apart(kRoomy);
        void* block = c.Take();
        ASSERT_NE(block, nullptr);
        EXPECT_GE(TPeerLoad::Held(), kBytes);
        // The allocator's rounding and header, and an aligned block's slack.
        EXPECT_LE(TPeerLoad::Held(), kBytes + 512);
        c.Give(block);
        EXPECT_EQ(TPeerLoad::Held(), 0u);
        EXPECT_GE(TPeerLoad::Peak(), kBytes);
    }
    // malloc itself is not counted: a C library that takes no allocator is not a load's.
    const TPeerLoad load = TPeerLoad::Apart(kRoomy);
    void* plain = std::malloc(kBytes);
    EXPECT_EQ(TPeerLoad::Held(), 0u);
    std::free(plain);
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
