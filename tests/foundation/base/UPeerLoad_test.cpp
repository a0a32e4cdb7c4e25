#include "UPeerLoad.h"

#include <gtest/gtest.h>

using namespace fc;

namespace {

constexpr uint64_t kSent = 1000;

TEST(PeerLoad, OutsideALoadNothingIsCharged)
{
    EXPECT_EQ(TPeerLoad::Left(), UINT64_MAX);
    EXPECT_TRUE(TPeerLoad::Charge(UINT64_MAX));
    EXPECT_NO_THROW(TPeerLoad::Pay(UINT64_MAX));
    EXPECT_FALSE(TPeerLoad::Refused());
}

TEST(PeerLoad, TheBytesThatCarriedItPayAndWhatIsPastTheAllowanceIsRefused)
{
    const TPeerLoad load(kSent);
    // The whole bound but what no charge covers.
    const uint64_t floor = kPeerBoundFloor - kPeerLoadUncharged;
    EXPECT_EQ(TPeerLoad::Left(), kPeerBoundPerByte * kSent + floor);
    EXPECT_TRUE(TPeerLoad::Charge(floor));
    EXPECT_EQ(TPeerLoad::Left(), kPeerBoundPerByte * kSent);
    // A refused charge takes nothing, and the load remembers it.
    EXPECT_FALSE(TPeerLoad::Charge(TPeerLoad::Left() + 1));
    EXPECT_EQ(TPeerLoad::Left(), kPeerBoundPerByte * kSent);
    EXPECT_TRUE(TPeerLoad::Refused());
    EXPECT_THROW(TPeerLoad::Pay(TPeerLoad::Left() + 1), EPeerLoadExceeded);
    EXPECT_TRUE(TPeerLoad::Charge(TPeerLoad::Left()));
    EXPECT_EQ(TPeerLoad::Left(), 0u);
}

TEST(PeerLoad, AnInnerLoadJoinsTheOuterOneAndAnApartOneHidesIt)
{
    {
        const TPeerLoad frame(kSent);
        ASSERT_TRUE(TPeerLoad::Charge(100));
        {
            // The compressed blob inside the frame: its bytes were the frame's, so the frame pays.
            const TPeerLoad blob(1);
            EXPECT_EQ(TPeerLoad::Left(), PeerLoadAllowance(kSent) - 100);
            ASSERT_TRUE(TPeerLoad::Charge(100));
            {
                const TPeerLoad apart = TPeerLoad::Apart(50);
                EXPECT_EQ(TPeerLoad::Left(), 50u);
                EXPECT_FALSE(TPeerLoad::Charge(51));
                EXPECT_TRUE(TPeerLoad::Refused());
            }
            // What the apart load refused is not the frame's.
            EXPECT_FALSE(TPeerLoad::Refused());
        }
        EXPECT_EQ(TPeerLoad::Left(), PeerLoadAllowance(kSent) - 200);
    }
    EXPECT_EQ(TPeerLoad::Left(), UINT64_MAX);
}

TEST(PeerCharge, GivesBackOnlyToTheLoadItWasTakenFrom)
{
    TPeerCharge kept;
    {
        const TPeerLoad load(kSent);
        const uint64_t full = TPeerLoad::Left();
        {
            TPeerCharge held;
            held.Pay(300);
            held.Pay(200);
            EXPECT_EQ(TPeerLoad::Left(), full - 500);
        }
        EXPECT_EQ(TPeerLoad::Left(), full);
        kept.Pay(400);
        EXPECT_THROW(kept.Pay(full), EPeerLoadExceeded);
        EXPECT_EQ(TPeerLoad::Left(), full - 400);
        {
            // Released while another load is open, it gives nothing back to that one.
            const TPeerLoad apart = TPeerLoad::Apart(1000);
            TPeerLoad::Charge(10);
            kept.Release();
            EXPECT_EQ(TPeerLoad::Left(), 990u);
        }
        EXPECT_EQ(TPeerLoad::Left(), full - 400);
        kept.Pay(400);
    }
    // The load is gone: the holder outlives it and releases nothing.
    const TPeerLoad next(kSent);
    const uint64_t full = TPeerLoad::Left();
    kept.Release();
    EXPECT_EQ(TPeerLoad::Left(), full);
}

TEST(PeerLoad, APackedFormLoadsBackUnlessItsReaderRunsPastWhatTheFrameLeavesIt)
{
    const uint64_t packed = 10000;
    // What a frame carrying the packed bytes leaves for them: its allowance less its copy of them and a margin.
    const uint64_t left = PeerLoadAllowance(packed) - PackedFormHeldByFrame(packed);
    EXPECT_GT(left, PeerLoadAllowance(packed) - packed - (uint64_t(1) << 20));
    struct TCase {
        const char* What;
        uint64_t Charged;
        bool Raises;
        bool LoadsBack;
    } cases[] = {
        {"within", left, false, true},
        {"one byte past", left + 1, false, false},
        {"past, and the reader raises", left + 1, true, false},
        {"within, and the reader raises for its own reason", 0, true, true},
    };
    const TPeerLoad frame(1);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(PackedFormLoadsBack(packed, [&] {
                      TPeerLoad::Charge(c.Charged);
                      if (c.Raises) throw std::runtime_error("reader");
                  }),
                  c.LoadsBack);
        // The check is paid apart from the load around it.
        EXPECT_EQ(TPeerLoad::Left(), PeerLoadAllowance(1));
        EXPECT_FALSE(TPeerLoad::Refused());
    }
}

} // namespace
