// TLS clients that stall inside their ClientHello, on the real FieldCasterServer's HTTP TLS port: each holds one
// thread of the service, the one that reads the record and would run the handshake, and a client of another
// address is answered meanwhile.
#include "BenchServiceSupport.h"
#include "ProcessStatTestSupport.h"
#include "TLSClientTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Few enough for a test's 1,024 open files. A handshake that held a second thread, joined by its connection's,
// made 400 threads of them; the bound leaves 40 for the service's own threads coming and going.
constexpr int StalledHandshakes = 200;
constexpr int MostThreadsOverBase = StalledHandshakes * 6 / 5;

class TSockets {
public:
    ~TSockets()
    {
        for (const int fd : Fds) ::close(fd);
    }
    std::vector<int> Fds;
};

} // namespace

TEST(StalledHandshakesE2E, HoldOneThreadEachWhileAnotherAddressIsAnswered)
{
    // The service with TLS on its HTTP port, its certificate beside it.
    TBenchService service(false, "", true);
    ASSERT_TRUE(service.Start()) << service.Error;
    const pid_t pid = service.Pid();
    const uint16_t port = service.HTTPTLSPort;
    const int base = ProcessThreads(pid);
    const std::string hello = ClientHelloBytes();
    ASSERT_FALSE(hello.empty());

    // From one address, the first byte of a ClientHello each, and nothing more.
    TSockets stalled;
    for (int i = 0; i < StalledHandshakes; ++i) {
        const int fd = ConnectLoopback(port, "127.0.0.2");
        ASSERT_GE(fd, 0) << "connection " << i;
        stalled.Fds.push_back(fd);
        ASSERT_EQ(::send(fd, hello.data(), 1, MSG_NOSIGNAL), 1);
    }
    // Each waits on its thread once the service has accepted every connection and read its byte.
    ASSERT_TRUE(SpinUntil([&] { return AllReadByTheService(stalled.Fds); })) << "bytes left unread";
    const int held = ProcessThreads(pid);
    EXPECT_GE(held, base + StalledHandshakes);
    EXPECT_LE(held, base + MostThreadsOverBase) << StalledHandshakes << " stalled handshakes over " << base;

    EXPECT_EQ(HTTPSStatus(port, "/Interface/Network/GetStatus", "127.0.0.1"), 200);

    // Their clients gone, their threads end with their handshakes (the room is for the service's own threads).
    for (const int fd : stalled.Fds) ::close(fd);
    stalled.Fds.clear();
    EXPECT_TRUE(SpinUntil([&] { return ProcessThreads(pid) <= base + StalledHandshakes / 10; }))
        << ProcessThreads(pid) << " threads, " << base << " before";
    EXPECT_EQ(service.Process->Stop(SIGTERM), 0) << service.Process->Err;
}
