// Viewers of a live stream that stop reading, on the real FieldCasterServer while a phone streams: each waits as a
// state of the service's loops, holding no thread and none of the frames it missed beyond the newest, while a viewer
// that keeps reading gets its frames and another client is answered.
#include "IdleViewersTestSupport.h"
#include "ProcessStatTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"
#include "UPhoneSimulator.h"

#include <gtest/gtest.h>

#include <thread>

using namespace fc;
using namespace fc::test;

namespace {

constexpr int StalledViewers = 300;
// The workers that ran their requests (at most 64 at once) and a few of the service's own; one a viewer before.
constexpr int ViewerThreadsOverBase = 64 + 16;
// Frames of about 20 KB at 25 a second: what a viewer that stopped reading left unread is many frames' worth.
constexpr int StreamedSide = 256;

} // namespace

TEST(StalledViewersE2E, HoldNoThreadWhileOthersAreServed)
{
    TServiceSandbox sandbox("fc-stalled-viewers-e2e");
    const auto server = sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    const pid_t pid = server->Pid();

    TPhoneSimOptions options;
    options.Port = server->StreamPort;
    options.Fps = 25;
    options.Width = options.Height = StreamedSide;
    options.Quality = 95;
    options.TimeoutMs = static_cast<int>(Deadline.count());
    TPhoneSimulator phone(options);
    std::thread streaming([&phone] { phone.Run(); });
    ASSERT_TRUE(SpinUntil([&] { return phone.Stats().FramesSent > 0; }));
    const int base = ProcessThreads(pid);

    // Viewers with a small receive buffer that take the answer's head and then read nothing.
    TIdleViewers stalled;
    ASSERT_TRUE(stalled.Open(server->HTTPPort, "/Interface/Stream/GetStream?Device=DEVICE_1&Media=Video", StalledViewers));
    ASSERT_TRUE(stalled.ReadHeads(Deadline));
    TIdleViewers reading;
    ASSERT_TRUE(reading.Open(server->HTTPPort, "/Interface/Stream/GetStream?Device=DEVICE_1&Media=Video", 1));
    ASSERT_TRUE(reading.ReadHeads(Deadline));

    // The stalled ones' sockets fill while frames keep coming; a viewer that reads gets them all the while.
    const size_t read = reading.ReadFor(std::chrono::seconds(2));
    RecordProperty("read_bytes", static_cast<int>(read));
    EXPECT_GT(read, 100u * 1000u) << "the reading viewer got few frames";
    EXPECT_LE(ProcessThreads(pid), base + ViewerThreadsOverBase) << StalledViewers << " stalled viewers";
    EXPECT_EQ(stalled.ClosedWithin(std::chrono::milliseconds(0)), 0);
    TIdleViewers asked;
    ASSERT_TRUE(asked.Open(server->HTTPPort, "/Interface/Stream/GetAvailableDevices?ResponseFormat=HTTP", 1));
    EXPECT_TRUE(asked.ReadHeads(Deadline)) << "another client was not answered";

    phone.Stop();
    streaming.join();
    EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err;
}
