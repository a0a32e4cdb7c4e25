// Starts the real FieldCasterServer and has many HTTP clients follow one phone whose description runs to
// megabytes: some read its event stream, some never read it, others ask its position all at once. What the
// service pays must be a few copies of the description in all, not one or more per client, and it must give
// the memory back once everyone has gone.
#include "DeviceEventLoadSupport.h"
#include "ProcessStatTestSupport.h"
#include "ServiceProcessTestSupport.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

TEST(SharedDeviceEvents, ManyClientsOfALargeDescriptionCostAFewCopiesOfIt)
{
    constexpr size_t Description = 4 * 1024 * 1024;
    constexpr int Reading = 40;
    constexpr int Stalled = 10;
    constexpr int Asking = 40;
    constexpr long CopyEachKB = static_cast<long>(Description / 1024) * (Reading + Stalled + Asking);
    TServiceSandbox sandbox("fc-shared-events");
    std::unique_ptr<TServiceProcess> server = sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    const int pid = server->Pid();
    const long idle = ResidentKilobytes(pid);
    ASSERT_GT(idle, 0);
    ASSERT_TRUE(ResetPeakResident(pid));
    {
        TEventWatchers reading(server->HTTPPort, "DEVICE_1", Reading, true);
        TEventWatchers stalled(server->HTTPPort, "DEVICE_1", Stalled, false);
        ASSERT_TRUE(reading.Ok && stalled.Ok);
        ASSERT_TRUE(reading.WaitEach([](const TEventWatchers::TSeen& s) { return s.Parts > 0; }));
        {
            TDescribedPhone phone(server->StreamPort, Description);
            // The stalled watchers' writes block on the start event; the others still get it whole.
            ASSERT_TRUE(reading.WaitEach([](const TEventWatchers::TSeen& s) { return s.Starts == 1; }));
            EXPECT_EQ(ParallelPositionRequests(server->HTTPPort, "DEVICE_1", Asking, 3), Asking * 3);
            const long grown = PeakResidentKilobytes(pid) - idle;
            RecordProperty("peak_growth_kB", static_cast<int>(grown));
            EXPECT_LT(grown, CopyEachKB / 4) << "a copy per client would be " << CopyEachKB << " kB";
        }
        EXPECT_TRUE(reading.WaitEach([](const TEventWatchers::TSeen& s) { return s.Ends == 1; }));
    }
    // Everyone has gone: the stalled watchers' connections were reset, which ends their blocked writes.
    EXPECT_TRUE(SpinUntil([&] { return ResidentKilobytes(pid) < idle + 50 * 1024; }))
        << idle << " kB idle, " << ResidentKilobytes(pid) << " kB after";
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}
