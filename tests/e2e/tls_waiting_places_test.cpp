// Silent connections from one address on the real services' TLS administration and stream ports: each counts
// among the connections that wait for a login or a challenge from its accept, as on the plain twin, so the
// service closes all but the port's places at once, holds few descriptors and little memory meanwhile, and a TLS
// client of another address is served.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
#include "MachineTestSupport.h"
#include "ProcessStatTestSupport.h"
#include "ThreadTestSupport.h"
#include "UAdminClient.h"
#include "UDescriptorShortage.h"
#include "UFieldCasterServerLibrary.h"
#include "UPhoneSimulator.h"
#include "UStreamServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Past the port's places.
constexpr int Silent = 1000;
// What a thousand silent connections held by a service that counts none of them cost: 150 KB each.
constexpr long MostGrowthKiB = 32 * 1024;

struct TTLSPortCase {
    const char* Name;
    bool Control;
    bool Stream; // else the administration port
    int Slots;   // the stream port's, kept besides its waiting places
};

void PrintTo(const TTLSPortCase& c, std::ostream* out)
{
    *out << c.Name;
}

class TLSWaitingPlaces : public ::testing::TestWithParam<TTLSPortCase> {};

bool TLSClientServed(const TTLSPortCase& c, uint16_t port)
{
    if (c.Stream) {
        TPhoneSimOptions options;
        options.Port = port;
        options.Tls = true;
        options.Frames = 1;
        options.Width = options.Height = PhoneSimMinSide;
        options.TimeoutMs = static_cast<int>(Deadline.count());
        TPhoneSimulator phone(options);
        phone.Run();
        return phone.Stats().ResultCode == KRXResultAccepted;
    }
    try {
        TAdminClient client(Deadline);
        client.Connect("127.0.0.1", port, true);
        return client.Login("");
    } catch (const EAdminClientError&) {
        return false;
    }
}

} // namespace

TEST_P(TLSWaitingPlaces, SilentConnectionsOfOneAddressCountFromTheirAccept)
{
    const TTLSPortCase& c = GetParam();
    // The service raises its limit of open files to the hard one it inherits, and its places grow with it.
    const int places = c.Slots + WaitingPlacesFor(OpenFilesLimit().Hard);
    const int silentCount = places + Silent;
    const TOpenFiles files(silentCount + 512);
    if (!files.Enough()) GTEST_SKIP() << files.Lacking();
    TBenchService service(c.Control, "", false);
    service.TLSOnEveryPort = true;
    ASSERT_TRUE(service.Start()) << service.Error;
    const pid_t pid = service.Pid();
    const uint16_t port = c.Stream ? service.StreamTLSPort : service.AdminTLSPort;
    const long before = ResidentKilobytes(pid);
    const int descriptors = ProcessDescriptors(pid);

    std::vector<int> silent;
    for (int i = 0; i < silentCount; ++i) {
        const int fd = ConnectLoopback(port, "127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    EXPECT_TRUE(SpinUntil([&] { return ClosedByTheServer(silent) == Silent; }))
        << ClosedByTheServer(silent) << " of " << silentCount << " closed";
    // Its places, and as many closed for room whose receive thread has not closed them yet.
    EXPECT_LE(ProcessDescriptors(pid), descriptors + 2 * places + 16);
    EXPECT_LE(ResidentKilobytes(pid) - before, MostGrowthKiB);
    EXPECT_TRUE(TLSClientServed(c, port));
    for (const int fd : silent) ::close(fd);
    EXPECT_EQ(service.Process->Stop(SIGTERM), 0) << service.Process->Err;
}

INSTANTIATE_TEST_SUITE_P(
    Ports, TLSWaitingPlaces,
    ::testing::Values(
        TTLSPortCase{"StreamingAdministration", false, false, 0},
        TTLSPortCase{"Stream", false, true, DefaultDeviceSlots},
        TTLSPortCase{"ControlAdministration", true, false, 0}),
    [](const ::testing::TestParamInfo<TTLSPortCase>& info) { return String(info.param.Name); });
