// Starts each real service and, logged in as an administrator, sends it a command with a bytes parameter of every
// length around the page multiples where a block that a frame's load makes counts as whole pages: the service
// takes each frame and answers the request after it, and stops in order at the end.
#include "ServiceProcessTestSupport.h"
#include "UAdminClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

struct TLengthService {
    const char* Name;
    TService Service;
};

void PrintTo(const TLengthService& c, std::ostream* out)
{
    *out << c.Name;
}

// Below and past 128 KiB, 132 KiB and 1 MiB: a frame's parameter, its copy and its load's blocks land on each side.
std::vector<size_t> Lengths()
{
    std::vector<size_t> lengths;
    for (const auto& [first, last] : {std::pair<size_t, size_t>{131040, 131080}, {135140, 135170}, {1048550, 1048580}})
        for (size_t n = first; n <= last; ++n) lengths.push_back(n);
    return lengths;
}

class BytesParameterLengths : public ::testing::TestWithParam<TLengthService> {
protected:
    TServiceSandbox Sandbox{"fc-bytes-lengths-e2e"};
};

} // namespace

TEST_P(BytesParameterLengths, EveryLengthAroundAPageMultipleLeavesTheServiceAnswering)
{
    const auto server = Sandbox.Start(GetParam().Service);
    ASSERT_FALSE(HasFailure());
    TAdminClient client;
    client.Connect("127.0.0.1", server->AdminPort, false);
    ASSERT_TRUE(client.Login(""));
    TAdminOperations operations(client);
    for (const size_t length : Lengths()) {
        TCommParams params;
        params.CreateBytesParam("Data", TBytes(length, 0x5A));
        try {
            // A name no family registers, as fc-admin --raw-name sends it: the frame is decoded and let go.
            client.Send("AnyCommand", &params);
            ASSERT_FALSE(operations.Run("config get").Command.empty()) << "no answer after " << length << " bytes";
        } catch (const EAdminClientError& e) {
            server->ReadAvailable(std::chrono::seconds(1));
            FAIL() << "after " << length << " bytes: " << e.what() << "\n" << server->Err;
        }
        server->ReadAvailable();
    }
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

INSTANTIATE_TEST_SUITE_P(Services, BytesParameterLengths,
                         ::testing::Values(TLengthService{"Streaming", TService::Streaming},
                                           TLengthService{"Control", TService::Control}),
                         [](const ::testing::TestParamInfo<TLengthService>& info) { return String(info.param.Name); });
