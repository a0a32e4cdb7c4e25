// Starts the real services on free loopback ports and holds a hundred HTTP requests on each, every one
// announcing the largest body its route takes and sending a few bytes of it: the service grows by the
// bytes that came, not by the lengths announced. A whole body sent meanwhile still arrives as it was sent.
#include "HTTPTestClient.h"
#include "HostileRecordFrames.h"
#include "ServicePhoneTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace fc;
using namespace fc::test;

// Named: the end-to-end files may be built as one.
namespace http_bodies {

constexpr int Held = 100;
constexpr long MaxGrowthKilobytes = 20 * 1024;
constexpr size_t AudioLimit = 10 * 1024 * 1024;
constexpr size_t DefaultLimit = 1024 * 1024;
constexpr const char* AppKey = "http-bodies-e2e-key";
constexpr const char* AudioTarget = "/Interface/Stream/SendAudioStream?Device=DEVICE_1";
constexpr const char* LocationTarget = "/Interface/StartStreamingSession?Lat=0&Lng=0";

std::string PostHead(const std::string& target, size_t length, bool chunked, bool expectContinue)
{
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\n" +
           (chunked ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + std::to_string(length) + "\r\n") +
           (expectContinue ? "Expect: 100-continue\r\n" : "") + "\r\n";
}

// Bytes that change from place to place, so a piece out of place shows.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
    return bytes;
}

// The audio route's largest body, byte for byte at a phone in the first slot.
void AudioArrivesWhole(const TServiceProcess& server)
{
    TServicePhone phone(server.StreamPort, AppKey);
    ASSERT_TRUE(SpinUntil([&] {
        return HTTPGet(server.HTTPPort, "/Interface/Devices/GetGPS?Device=DEVICE_1").Body.find("GET_GPS=TRUE") !=
               std::string::npos;
    }));
    const std::string pcm = Pattern(AudioLimit);
    THTTPTestConnection post(server.HTTPPort);
    ASSERT_TRUE(post.SendRaw(PostHead(AudioTarget, pcm.size(), false, false) + pcm));
    EXPECT_EQ(post.ReadResponse().Status, 200);
    ASSERT_TRUE(phone.WaitAudio(pcm.size()));
    EXPECT_TRUE(phone.Audio() == pcm) << phone.Audio().size() << " bytes";
}

// The location route's largest body in chunks, then a request on the same connection: both answered, so the
// body was taken to its last byte and no further.
void LocationBodyArrivesWhole(const TServiceProcess& server)
{
    const std::string body = Pattern(DefaultLimit);
    std::string chunks;
    for (size_t at = 0; at < body.size(); at += 100000) {
        const std::string piece = body.substr(at, 100000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunks += size + piece + "\r\n";
    }
    THTTPTestConnection post(server.HTTPPort);
    ASSERT_TRUE(post.SendRaw(PostHead(LocationTarget, 0, true, false) + chunks + "0\r\n\r\n"));
    const THTTPTestResponse answer = post.ReadResponse();
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, R"({"endpoints":[]})");
    EXPECT_EQ(post.Get(LocationTarget).Status, 200);
}

struct TBodyCase {
    const char* Name;
    TService Service;
    const char* Target;
    size_t Announced; // the route's limit
    bool Chunked;     // announced by a chunk's size line, else by Content-Length
    void (*Whole)(const TServiceProcess&);
};

void PrintTo(const TBodyCase& c, std::ostream* out)
{
    *out << c.Name;
}

class HTTPBodies : public ::testing::TestWithParam<TBodyCase> {
protected:
    void SetUp() override
    {
        TRegistryStore::Default().SetPath(Sandbox.Registry);
        TRegistryStore& reg = TRegistryStore::Default();
        const String key = "Software\\Tervalon Field Caster Server\\Config\\Stream";
        ASSERT_TRUE(reg.OpenKey(THive::LocalMachine, key, true));
        ASSERT_TRUE(reg.WriteString(THive::LocalMachine, key, "ApplicationKey", AppKey));
        ASSERT_TRUE(reg.WriteDWord(THive::LocalMachine, key, "DeviceSlots", 2));
        TRegistryStore::Default().SetPath({});
    }

    TServiceSandbox Sandbox{"fc-http-bodies-e2e"};
};

TEST_P(HTTPBodies, GrowAsTheirBytesArrive)
{
    const TBodyCase& c = GetParam();
    const auto server = Sandbox.Start(c.Service);
    ASSERT_FALSE(HasFailure());
    const long before = PeakResidentKilobytes(server->Pid());
    ASSERT_GT(before, 0);

    // Each request is held once the service waits for its body (it asked for it), with three bytes of it.
    std::vector<std::unique_ptr<THTTPTestConnection>> held;
    for (int i = 0; i < Held; ++i) {
        held.push_back(std::make_unique<THTTPTestConnection>(server->HTTPPort));
        ASSERT_TRUE(held.back()->SendRaw(PostHead(c.Target, c.Announced, c.Chunked, true)));
    }
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", c.Announced);
    for (const auto& request : held) {
        ASSERT_TRUE(request->Skip("HTTP/1.1 100 Continue\r\n\r\n"));
        ASSERT_TRUE(request->SendRaw((c.Chunked ? std::string(sizeLine) : std::string()) + "abc"));
    }
    // Answered meanwhile; by then the service has long had the held requests' bytes.
    EXPECT_NE(HTTPGet(server->HTTPPort, "/").Status, 0);
    const long growth = PeakResidentKilobytes(server->Pid()) - before;
    EXPECT_LE(growth, MaxGrowthKilobytes) << "kB";
    RecordProperty("PeakGrowthKilobytes", std::to_string(growth));
    RecordProperty("ResidentGrowthKilobytes", std::to_string(ResidentKilobytes(server->Pid()) - before));
    c.Whole(*server);
    held.clear();
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HTTPBodies,
    ::testing::Values(TBodyCase{"AudioLength", TService::Streaming, AudioTarget, AudioLimit, false, AudioArrivesWhole},
                      TBodyCase{"AudioChunk", TService::Streaming, AudioTarget, AudioLimit, true, AudioArrivesWhole},
                      TBodyCase{"LocationLength", TService::Control, LocationTarget, DefaultLimit, false,
                                LocationBodyArrivesWhole},
                      TBodyCase{"LocationChunk", TService::Control, LocationTarget, DefaultLimit, true,
                                LocationBodyArrivesWhole}),
    [](const ::testing::TestParamInfo<TBodyCase>& info) { return String(info.param.Name); });

} // namespace http_bodies
