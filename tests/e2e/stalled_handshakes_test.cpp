// TLS clients that stall in their handshake, on the real FieldCasterServer's HTTP TLS port: inside their ClientHello
// or after a whole one, each waits as a state of the service's loops and holds no thread, and a client of another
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

// Few enough for a test's 1,024 open files.
constexpr int StalledHandshakes = 200;
// What the service's own threads may add meanwhile (a worker for the request asked, the store's): far below one a stall.
constexpr int ThreadsOverBase = 16;

class TSockets {
public:
    ~TSockets()
    {
        for (const int fd : Fds) ::close(fd);
    }
    std::vector<int> Fds;
};

} // namespace

struct TStallCase {
    const char* Name;
    bool WholeHello;  // else its first byte alone
};

class StalledHandshakesE2E : public ::testing::TestWithParam<TStallCase> {};

TEST_P(StalledHandshakesE2E, HoldNoThreadWhileAnotherAddressIsAnswered)
{
    // The service with TLS on its HTTP port, its certificate beside it.
    TBenchService service(false, "", true);
    ASSERT_TRUE(service.Start()) << service.Error;
    const pid_t pid = service.Pid();
    const uint16_t port = service.HTTPTLSPort;
    const int base = ProcessThreads(pid);
    const std::string hello = ClientHelloBytes();
    ASSERT_FALSE(hello.empty());
    const size_t sent = GetParam().WholeHello ? hello.size() : 1;

    // From one address, and nothing more.
    TSockets stalled;
    for (int i = 0; i < StalledHandshakes; ++i) {
        const int fd = ConnectLoopback(port, "127.0.0.2");
        ASSERT_GE(fd, 0) << "connection " << i;
        stalled.Fds.push_back(fd);
        ASSERT_EQ(::send(fd, hello.data(), sent, MSG_NOSIGNAL), static_cast<ssize_t>(sent));
    }
    ASSERT_TRUE(SpinUntil([&] { return AllReadByTheService(stalled.Fds); })) << "bytes left unread";
    EXPECT_EQ(HTTPSStatus(port, "/Interface/Network/GetStatus", "127.0.0.1"), 200);
    const int held = ProcessThreads(pid);
    EXPECT_LE(held, base + ThreadsOverBase) << StalledHandshakes << " stalled handshakes over " << base;
    EXPECT_EQ(service.Process->Stop(SIGTERM), 0) << service.Process->Err;
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledHandshakesE2E,
                         ::testing::Values(TStallCase{"FirstByte", false}, TStallCase{"WholeClientHello", true}),
                         [](const auto& info) { return std::string(info.param.Name); });
