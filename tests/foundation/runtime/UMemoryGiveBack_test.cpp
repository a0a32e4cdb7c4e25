#include "UMemoryGiveBack.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;

namespace {

struct TPaceCase {
    const char* Name;
    size_t Gone;              // how many fewer than the peak call for one
    std::vector<size_t> Live; // the live connections told one after another
    std::vector<bool> Due;    // whether each called for a give-back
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
