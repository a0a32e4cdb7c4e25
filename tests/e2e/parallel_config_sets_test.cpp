// Starts each real service and has six to eight administrators set its configuration at once, each a field of its own
// in the whole configuration it fetched. Every set is acknowledged, and the registry file and what the service
// serves, before and after a restart, are one acknowledged configuration whole: the last set wins, never a mix.
#include "ParallelConfigSetsSupport.h"
#include "ServiceProcessTestSupport.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

class ParallelConfigSets : public ::testing::TestWithParam<TParallelSetsService> {
protected:
    TService Service() const { return GetParam().Control ? TService::Control : TService::Streaming; }

    TServiceSandbox Sandbox{"fc-parallel-sets-e2e"};
};

} // namespace

namespace fc::test {
void PrintTo(const TParallelSetsService& c, std::ostream* out)
{
    *out << c.Name;
}
} // namespace fc::test

TEST_P(ParallelConfigSets, AllAtOnceStoreOneAcknowledgedConfigurationWhole)
{
    auto server = Sandbox.Start(Service());
    ASSERT_NE(server->AdminPort, 0);
    TParallelConfigSets sets(GetParam(), server->AdminPort, Sandbox.Registry);
    ASSERT_TRUE(sets.Run()) << sets.Error;

    EXPECT_EQ(sets.AcknowledgedCount(), GetParam().Fields.size());
    EXPECT_EQ(sets.Check(sets.Served, sets.Stored), "");
    // Each client sent its own field over what it fetched.
    for (size_t i = 0; i < sets.Sets.size(); ++i) EXPECT_TRUE(Holds(sets.Sets[i].Sent, GetParam().Fields[i])) << i;

    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(sets.StoredNow(), sets.Stored);
    server = Sandbox.Start(Service());
    ASSERT_NE(server->AdminPort, 0);
    TParallelConfigSets again(GetParam(), server->AdminPort, Sandbox.Registry);
    EXPECT_EQ(again.ServedNow(), sets.Served);
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

INSTANTIATE_TEST_SUITE_P(Services, ParallelConfigSets, ::testing::ValuesIn(ParallelSetsServices()),
                         [](const ::testing::TestParamInfo<TParallelSetsService>& info) {
                             return String(info.param.Name);
                         });
