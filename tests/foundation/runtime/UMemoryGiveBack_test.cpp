#include "UMemoryGiveBack.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;
using namespace std::chrono_literals;

namespace {

struct TPaceCase {
    const char* Name;
    size_t Gone;              // how many fewer than the peak call for one
    std::vector<size_t> Live; // the live connections told one after another
    std::vector<bool> Due;    // whether each called for a give-back
};

struct TTimedStep {
    std::chrono::milliseconds At; // after the first
    size_t Live;
    bool Due;
};

struct TFollowUpCase {
    const char* Name;
    size_t Gone;
    std::vector<TTimedStep> Steps;
};

struct THoldOffCase {
    const char* Name;
    std::chrono::nanoseconds Took;
    int64_t GaveBack;
    std::chrono::nanoseconds HoldOff;
};

} // namespace

// A give-back is due once a thousand connections and more (or the port's own count) have gone from the most there
// were, leaving at most half; the count then starts over from those left, so the next needs as many gone again.
TEST(MemoryGiveBack, IsDueWhenAThousandConnectionsHaveGoneFromThePeak)
{
    const TPaceCase cases[] = {
        {"a port that never held many", 1024, {10, 100, 1, 0}, {false, false, false, false}},
        {"a thousand gone, half left", 1024, {2048, 1024}, {false, true}},
        {"a thousand gone but more than half left", 1024, {3000, 1976, 1500}, {false, false, true}},
        {"fewer than a thousand gone", 1024, {1000, 0}, {false, false}},
        {"counted again from those left", 1024, {2048, 1024, 1024, 0, 2100, 1000}, {false, true, false, true, false, true}},
        {"a port whose connections hold more calls for one sooner", 256, {1000, 800, 400, 0}, {false, false, true, true}},
    };
    for (const TPaceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGiveBackPace pace(c.Gone);
        for (size_t i = 0; i < c.Live.size(); ++i) EXPECT_EQ(pace.Due(c.Live[i]), c.Due[i]) << i;
    }
}

// After a give-back, the connections still closing free more: once a further eighth of Gone has gone and the
// count has held for a quiet second, another is due, and so on while they keep falling; a count that holds, rises
// or falls by less calls for none.
TEST(MemoryGiveBack, FollowsUpOnceTheCountStopsFalling)
{
    const TFollowUpCase cases[] = {
        {"the rest close, then all is quiet",
         1024,
         {{0ms, 8000, false}, {250ms, 4000, true}, {500ms, 3000, false}, {750ms, 2200, false}, {1500ms, 2200, false},
          {1750ms, 2200, true}, {5000ms, 2200, false}}},
        {"no quiet second while they keep falling",
         1024,
         {{0ms, 4000, false}, {100ms, 2000, true}, {900ms, 1700, false}, {1800ms, 1400, false}, {2700ms, 1200, false},
          {3600ms, 1200, false}, {3700ms, 1200, true}}},
        {"a quiet second mid-way, then more close",
         1024,
         {{0ms, 4000, false}, {100ms, 2000, true}, {200ms, 1000, false}, {1200ms, 1000, true}, {1300ms, 0, false},
          {2300ms, 0, true}}},
        {"fewer than an eighth of Gone fall after it",
         1024,
         {{0ms, 4000, false}, {100ms, 2000, true}, {200ms, 1900, false}, {5000ms, 1900, false}}},
        {"a count that rises again after falling far enough",
         1024,
         {{0ms, 4000, false}, {100ms, 2000, true}, {200ms, 1800, false}, {700ms, 2500, false}, {1200ms, 2500, true}}},
        {"a port with a smaller count follows up on fewer",
         256,
         {{0ms, 600, false}, {100ms, 300, true}, {200ms, 260, false}, {1200ms, 260, true}}},
        {"nothing before a first give-back",
         1024,
         {{0ms, 1000, false}, {100ms, 800, false}, {1500ms, 800, false}}},
    };
    for (const TFollowUpCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGiveBackPace pace(c.Gone);
        const TGiveBackClock::time_point start = TGiveBackClock::now();
        for (const TTimedStep& s : c.Steps)
            EXPECT_EQ(pace.Due(s.Live, start + s.At), s.Due) << s.At.count() << " ms, " << s.Live << " live";
    }
}

// The next give-back waits 99 times the last one's length, at most 10 s, and at most a quiet second after one
// that gave 16 MiB or more back.
TEST(MemoryGiveBack, HoldsTheNextOffByTheLastOnesLengthWithinABound)
{
    constexpr int64_t MiB = 1 << 20;
    const THoldOffCase cases[] = {
        {"a short walk that found little", 1ms, 0, 99ms},
        {"a long walk that found little", 500ms, MiB, 10s},
        {"just under the bound", 100ms, 15 * MiB, 9900ms},
        {"a long walk that found much", 800ms, 300 * MiB, 1s},
        {"a short walk that found much", 2ms, 16 * MiB, 198ms},
        {"just under much", 800ms, 16 * MiB - 1, 10s},
        {"memory that grew meanwhile", 5ms, -40 * MiB, 495ms},
    };
    for (const THoldOffCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(GiveBackHoldOff(c.Took, c.GaveBack), c.HoldOff);
    }
}
