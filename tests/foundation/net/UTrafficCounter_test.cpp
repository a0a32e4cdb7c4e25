#include "UTrafficCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace fc;

namespace {

// The counter's clock, moved by the tests.
uint32_t gNow = 0;
uint32_t FakeTick() { return gNow; }

class TrafficCounterTest : public ::testing::Test {
protected:
    explicit TrafficCounterTest(uint32_t start = 100000) { gNow = start; }
};

TEST_F(TrafficCounterTest, NewCounterReportsZeroWithinItsFirstSecond)
{
    TTrafficCounter c(FakeTick);
    c.AddTraffic(5000);
    gNow += 500;
    EXPECT_EQ(c.GetBytesPerSecond(), 0);
    gNow += 500; // 1000 ms: still no new sample
    EXPECT_EQ(c.GetBytesPerSecond(), 0);
    gNow += 1; // 1001 ms
    EXPECT_EQ(c.GetBytesPerSecond(), 4995); // 5000 * 1000 / 1001, truncated
}

TEST_F(TrafficCounterTest, RateIsResampledOnlyAfterASecond)
{
    TTrafficCounter c(FakeTick);
    c.AddTraffic(5000);
    gNow += 2000;
    EXPECT_EQ(c.GetBytesPerSecond(), 2500);
    gNow += 500;
    EXPECT_EQ(c.GetBytesPerSecond(), 2500);
    gNow += 1500; // 2000 ms after the sample, nothing added
    EXPECT_EQ(c.GetBytesPerSecond(), 0);
}

TEST_F(TrafficCounterTest, BytesAddedBetweenSamplesCountInTheNextOne)
{
    TTrafficCounter c(FakeTick);
    c.AddTraffic(5000);
    gNow += 2000;
    EXPECT_EQ(c.GetBytesPerSecond(), 2500);
    c.AddTraffic(100000); // inside the next second: the stored rate stands
    gNow += 500;
    EXPECT_EQ(c.GetBytesPerSecond(), 2500);
    gNow += 1500; // 2000 ms since the sample, 100000 bytes since
    EXPECT_EQ(c.GetBytesPerSecond(), 50000);
    gNow += 60000;
    c.AddTraffic(60000);
    EXPECT_EQ(c.GetBytesPerSecond(), 1000); // the average of the whole minute
}

TEST_F(TrafficCounterTest, TotalIsSixtyFourBits)
{
    TTrafficCounter c(FakeTick);
    c.AddTraffic(0xFFFFFFFFu);
    c.AddTraffic(0xFFFFFFFFu);
    c.AddTraffic(2);
    EXPECT_EQ(c.Total(), 0x200000000ull);
}

TEST_F(TrafficCounterTest, RateBeyondIntegerRangeSaturates)
{
    TTrafficCounter c(FakeTick);
    for (int i = 0; i < 3; ++i) c.AddTraffic(0xFFFFFFFFu);
    gNow += 1001;
    EXPECT_EQ(c.GetBytesPerSecond(), std::numeric_limits<int32_t>::max());
}

class WrappingTrafficCounterTest : public TrafficCounterTest {
protected:
    WrappingTrafficCounterTest() : TrafficCounterTest(0xFFFFFF00u) {}
};

TEST_F(WrappingTrafficCounterTest, TickWrapKeepsTheElapsedTimeShort)
{
    TTrafficCounter c(FakeTick);
    c.AddTraffic(4000);
    gNow += 2000; // wraps past zero; the tick difference reads 1999 once wrapped
    EXPECT_EQ(c.GetBytesPerSecond(), 2001);
    gNow += 500;
    EXPECT_EQ(c.GetBytesPerSecond(), 2001);
}

TEST(TrafficCounter, SystemClockCounterStartsAtZero)
{
    TTrafficCounter c;
    c.AddTraffic(1000);
    EXPECT_EQ(c.Total(), 1000u);
    // 0 unless the machine stalled for a second; never more than the bytes counted.
    const int32_t rate = c.GetBytesPerSecond();
    EXPECT_GE(rate, 0);
    EXPECT_LE(rate, 1000);
}

} // namespace
