// Starts the real FieldCasterServer on free loopback ports with a throw-away registry file, streams a
// simulated phone to it while HTTP clients watch its frames and events, pushes audio back, administers it
// over its administration port, feeds every port bad input, and stops it with a signal.
#include "HTTPTestClient.h"
#include "FrameCostTestSupport.h"
#include "HostileRecordFrames.h"
#include "RecordFamilyWireNames.h"
#include "ServicePhoneTestSupport.h"
#include "FullStoreTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"
#include "UAdminClient.h"
#include "UCustomTervalonProtocolServer.h"
#include "UDescriptorShortage.h"
#include "UFieldCasterLogConfig.h"
#include "UFieldCasterServerConfig.h"
#include "UMemoryLimit.h"
#include "UPhoneSimulator.h"
#include "URegistryStore.h"
#include "UStreamProtocol.h"
#include "UStreamServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


using namespace fc;
using namespace fc::test;

namespace {

constexpr const char* Password = "secret";
constexpr const char* AppKey = "e2e-application-key";
// More than one, so every test runs phones on receive threads of their own.
constexpr int ReceiveThreads = 3;

// ---- A raw loopback TCP client

class TRawClient {
public:
    explicit TRawClient(uint16_t port)
    {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Ok = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TRawClient() { Close(); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Ok = false;

    bool Send(const void* data, size_t len)
    {
        const char* p = static_cast<const char*>(data);
        while (len > 0) {
            const ssize_t n = ::send(FFd, p, len, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const std::string& s) { return Send(s.data(), s.size()); }
    bool Send(const TBytes& b) { return Send(b.data(), b.size()); }

    // Reads until at least n bytes are held; false at the close or the deadline.
    bool ReadAtLeast(size_t n, std::chrono::milliseconds timeout = Deadline)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (In.size() < n)
            if (ReadMore(end) <= 0) return false;
        return true;
    }
    // Reads (and drops) until the peer closes; false when it stays open until the deadline.
    bool WaitClosed(std::chrono::milliseconds timeout = Deadline)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const int r = ReadMore(end);
            if (r == 0) return true;
            if (r < 0) return false;
        }
    }
    // Ends both directions, so a thread blocked in a read returns.
    void Shutdown()
    {
        if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
    }
    void Close()
    {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

    // 1 data, 0 closed (or reset), -1 deadline.
    int ReadMore(std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0) return -1;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
        char buf[65536];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        In.append(buf, static_cast<size_t>(n));
        return 1;
    }

    std::string In;

private:
    int FFd = -1;
};

// ---- A multipart stream read on its own thread (GetStream, MonitorEvents)

struct TPart {
    std::string ContentType;
    std::string Body;
};

class TMultipartReader {
public:
    TMultipartReader(uint16_t port, const std::string& target) : FClient(port)
    {
        FClient.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
        FThread = std::thread([this] { Read(); });
    }
    ~TMultipartReader()
    {
        FClient.Shutdown();
        FThread.join();
    }

    // Waits until the parts received satisfy the condition; false at the deadline.
    bool WaitFor(const std::function<bool(const std::vector<TPart>&)>& condition,
                 std::chrono::milliseconds timeout = Deadline)
    {
        std::unique_lock l(FLock);
        return FChanged.wait_for(l, timeout, [&] { return condition(FParts); });
    }
    std::vector<TPart> Parts()
    {
        std::lock_guard g(FLock);
        return FParts;
    }
    std::string Head()
    {
        std::lock_guard g(FLock);
        return FHead;
    }

private:
    void Read()
    {
        std::string buffer;
        bool headDone = false;
        for (;;) {
            if (FClient.ReadMore(std::chrono::steady_clock::now() + std::chrono::seconds(60)) <= 0) break;
            buffer += FClient.In;
            FClient.In.clear();
            if (!headDone) {
                const size_t end = buffer.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                std::lock_guard g(FLock);
                FHead = buffer.substr(0, end);
                buffer.erase(0, end + 4);
                headDone = true;
            }
            // Each part: a boundary line, its Content-Type and Content-Length lines, a blank line, the body.
            for (;;) {
                const size_t partHeadEnd = buffer.find("\r\n\r\n");
                if (partHeadEnd == std::string::npos) break;
                const std::string head = buffer.substr(0, partHeadEnd);
                const size_t lenAt = head.find("Content-Length: ");
                if (lenAt == std::string::npos) {
                    buffer.erase(0, partHeadEnd + 4);
                    continue;
                }
                const size_t len = std::stoul(head.substr(lenAt + 16));
                if (buffer.size() < partHeadEnd + 4 + len) break;
                TPart part;
                const size_t typeAt = head.find("Content-Type: ");
                if (typeAt != std::string::npos)
                    part.ContentType = head.substr(typeAt + 14, head.find("\r\n", typeAt) - typeAt - 14);
                part.Body = buffer.substr(partHeadEnd + 4, len);
                buffer.erase(0, partHeadEnd + 4 + len);
                std::lock_guard g(FLock);
                FParts.push_back(std::move(part));
                FChanged.notify_all();
            }
        }
        std::lock_guard g(FLock);
        FClosed = true;
        FChanged.notify_all();
    }

    TRawClient FClient;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TPart> FParts;
    std::string FHead;
    bool FClosed = false;
};

bool HasEvent(const std::vector<TPart>& parts, const std::string& type)
{
    for (const TPart& p : parts)
        if (p.Body.find("EventType=" + type) != std::string::npos) return true;
    return false;
}

// The phone's frames among the parts (the waiting picture carries no stamp).
std::vector<const TPart*> StampedFrames(const std::vector<TPart>& parts)
{
    std::vector<const TPart*> out;
    TPhoneStamp stamp;
    for (const TPart& p : parts)
        if (ReadStamp(reinterpret_cast<const uint8_t*>(p.Body.data()), p.Body.size(), stamp)) out.push_back(&p);
    return out;
}

// ---- A simulated phone of this installation

class TPhone : public TServicePhone {
public:
    explicit TPhone(uint16_t port, uint64_t frames = 0, const String& appKey = AppKey)
        : TServicePhone(port, appKey, frames)
    {
    }
};

// ---- The fixture: a throw-away registry and log folder, the server started on free ports

class StreamingServerE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        TRegistryStore::Default().SetPath(Registry);
        TFieldCasterServerConfigData config;
        config.General.AdminPassword = Password;
        ASSERT_TRUE(WriteFieldCasterServerConfig(config));
        // The device settings are the administrator's, written straight into the registry.
        TRegistryStore& reg = TRegistryStore::Default();
        ASSERT_TRUE(reg.OpenKey(THive::LocalMachine, StreamKey, true));
        ASSERT_TRUE(reg.WriteDWord(THive::LocalMachine, StreamKey, "DeviceSlots", 4));
        ASSERT_TRUE(reg.WriteString(THive::LocalMachine, StreamKey, "ApplicationKey", AppKey));
        ASSERT_TRUE(reg.WriteDWord(THive::LocalMachine, StreamKey, "ReceiveThreads", ReceiveThreads));
        TFieldCasterServerLogConfigData log;
        log.Directory = Dir + "/";
        ASSERT_TRUE(WriteFieldCasterLogConfig(log));
        TRegistryStore::Default().SetPath({});
        Start();
    }
    void Start()
    {
        Server = Sandbox.Start(TService::Streaming);
        ASSERT_FALSE(HasFailure());
    }

    std::vector<String> LogLines()
    {
        std::vector<String> lines;
        for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
            if (entry.path().filename().string().rfind("LogFC_", 0) != 0) continue;
            std::ifstream in(entry.path());
            for (String line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    // A logged-in administration client.
    std::unique_ptr<TAdminClient> Admin()
    {
        auto client = std::make_unique<TAdminClient>();
        client->Connect("127.0.0.1", Server->AdminPort, false);
        if (!client->Login(Password)) return nullptr;
        return client;
    }

    // How many device connections the status answer lists.
    int StatusConnections(TAdminClient& client)
    {
        TAdminOperations ops(client);
        TAdminFrame frame = ops.Run("status");
        if (frame.Command != "TCommCommandFCSStatus") return -1;
        TCommCommandFCSStatus status;
        status.LoadParams(*frame.Params);
        return status.DeviceConnections.Count();
    }

    // The same once it reaches n, or at the deadline: a refused phone leaves the server's list a moment after the
    // phone reads the refusal.
    int StatusConnectionsOnceAt(TAdminClient& client, int n)
    {
        const auto end = std::chrono::steady_clock::now() + Deadline;
        int count = StatusConnections(client);
        while (count != n && std::chrono::steady_clock::now() < end) count = StatusConnections(client);
        return count;
    }

    // The server still takes a phone from start to end and answers HTTP.
    void ExpectServesAFreshPhone()
    {
        TPhone phone(Server->StreamPort, 3);
        EXPECT_EQ(phone.Result(), psxOK);
        const THTTPTestResponse status = HTTPGet(Server->HTTPPort, "/Interface/Network/GetStatus");
        EXPECT_EQ(status.Status, 200);
        EXPECT_NE(status.Body.find("STREAM_SERVER_ACTIVE=TRUE"), String::npos) << status.Body;
    }

    static constexpr const char* StreamKey = "Software\\Tervalon Field Caster Server\\Config\\Stream";
    TServiceSandbox Sandbox{"fc-streaming-e2e"};
    const String& Dir = Sandbox.Dir.Path;
    const String& Registry = Sandbox.Registry;
    std::unique_ptr<TServiceProcess> Server;
};

// ---- The road of a live stream

// The names of the server's threads, from the process's task list.
std::vector<std::string> ThreadNames(pid_t pid)
{
    std::vector<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name)) names.push_back(name);
    }
    return names;
}

TEST_F(StreamingServerE2E, PhoneFramesEventsPositionAndAudioTravelEndToEnd)
{
    // The phones are received on the configured number of threads.
    const std::vector<std::string> names = ThreadNames(Server->Pid());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("Stream Recv #", 0) == 0; }),
              ReceiveThreads);
    const uint16_t http = Server->HTTPPort;
    TMultipartReader events(http, "/Interface/Devices/MonitorEvents?Device=DEVICE_1");
    ASSERT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "KEEP_ALIVE"); }));
    TMultipartReader viewer(http, "/Interface/Stream/GetStream?Device=DEVICE_1");

    auto phone = std::make_unique<TPhone>(Server->StreamPort);
    // The phone got the first slot: its description raised the start of streaming there.
    ASSERT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "START_STREAMING"); }));
    ASSERT_TRUE(viewer.WaitFor([](const auto& parts) { return StampedFrames(parts).size() >= 5; }))
        << viewer.Head();
    EXPECT_NE(viewer.Head().find("multipart/x-mixed-replace"), std::string::npos) << viewer.Head();

    // Byte for byte what the phone sent: the same picture re-encoded with the stamp the part carries.
    TTestFrameEncoder encoder(phone->Options.Width, phone->Options.Height, phone->Options.Quality);
    const std::vector<TPart> parts = viewer.Parts();
    uint32_t lastFrame = 0;
    bool first = true;
    for (const TPart* part : StampedFrames(parts)) {
        TPhoneStamp stamp;
        ASSERT_TRUE(ReadStamp(reinterpret_cast<const uint8_t*>(part->Body.data()), part->Body.size(), stamp));
        const TBytes expected = InsertStamp(encoder.Encode(stamp.FrameNumber), stamp);
        EXPECT_EQ(part->Body, std::string(expected.begin(), expected.end())) << "frame " << stamp.FrameNumber;
        EXPECT_EQ(part->ContentType, "image/jpeg");
        if (!first) {
            EXPECT_GT(stamp.FrameNumber, lastFrame) << "frames out of order";
        }
        lastFrame = stamp.FrameNumber;
        first = false;
    }

    // The start event carries the phone's description and position; GetGPS answers the same position.
    const std::vector<TPart> eventParts = events.Parts();
    const auto start = std::find_if(eventParts.begin(), eventParts.end(),
                                    [](const TPart& p) { return p.Body.find("START_STREAMING") != std::string::npos; });
    ASSERT_NE(start, eventParts.end());
    EXPECT_NE(start->Body.find("Phone Simulator"), std::string::npos) << start->Body;
    EXPECT_NE(start->Body.find("DeviceLatitude"), std::string::npos) << start->Body;
    const THTTPTestResponse gps = HTTPGet(http, "/Interface/Devices/GetGPS?Device=DEVICE_1");
    EXPECT_EQ(gps.Status, 200);
    EXPECT_NE(gps.Body.find("GET_GPS=TRUE"), std::string::npos) << gps.Body;
    EXPECT_NE(gps.Body.find("DEVICE_1_LAT=-23.55"), std::string::npos) << gps.Body;
    EXPECT_NE(gps.Body.find("DEVICE_1_LONG=-46.63"), std::string::npos) << gps.Body;
    // A free slot has no position.
    EXPECT_NE(HTTPGet(http, "/Interface/Devices/GetGPS?Device=DEVICE_2").Body.find("GET_GPS=FALSE"), std::string::npos);

    // Audio pushed over HTTP reaches the phone unchanged.
    std::string pcm(1600, '\0');
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    TRawClient post(http);
    ASSERT_TRUE(post.Send("POST /Interface/Stream/SendAudioStream?Device=DEVICE_1 HTTP/1.1\r\nHost: t\r\n"
                          "Content-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(pcm.size()) + "\r\n\r\n" + pcm));
    ASSERT_TRUE(post.ReadAtLeast(12));
    EXPECT_EQ(post.In.substr(9, 3), "200") << post.In;
    ASSERT_TRUE(phone->WaitAudio(pcm.size()));
    EXPECT_EQ(phone->Audio(), pcm);

    // The phone ends its stream: the end of streaming reaches the watcher and the slot is free again.
    phone->Stop();
    EXPECT_EQ(phone->Result(), psxOK);
    phone.reset();
    EXPECT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "END_STREAMING"); }));
    EXPECT_EQ(HTTPGet(http, "/Interface/Devices/GetGPS?Device=DEVICE_1").Body.find("GET_GPS=TRUE"), std::string::npos);

    // A second phone takes the freed first slot.
    TMultipartReader again(http, "/Interface/Devices/MonitorEvents?Device=DEVICE_1");
    ASSERT_TRUE(again.WaitFor([](const auto& parts) { return HasEvent(parts, "KEEP_ALIVE"); }));
    TPhone second(Server->StreamPort, 2);
    EXPECT_EQ(second.Result(), psxOK);
    EXPECT_TRUE(again.WaitFor([](const auto& parts) { return HasEvent(parts, "START_STREAMING"); }));
}

TEST_F(StreamingServerE2E, HTTPRoutesListSlotsAndListenersAndRefuseBadRequests)
{
    const uint16_t http = Server->HTTPPort;
    const THTTPTestResponse devices = HTTPGet(http, "/Interface/Stream/GetAvailableDevices?ResponseFormat=HTTP");
    EXPECT_EQ(devices.Status, 200);
    EXPECT_NE(devices.Body.find("TOTAL_DEVICE=4"), std::string::npos) << devices.Body;
    EXPECT_NE(devices.Body.find("DEVICE_4_SERVER_PORT=" + std::to_string(Server->StreamPort)), std::string::npos)
        << devices.Body;

    const THTTPTestResponse status = HTTPGet(http, "/Interface/Network/GetStatus");
    EXPECT_EQ(status.Status, 200);
    for (const std::string& line : std::vector<std::string>{
             "ADMIN_SERVER_PORT=" + std::to_string(Server->AdminPort), "ADMIN_SERVER_ACTIVE=TRUE",
          "HTTP_SERVER_PORT=" + std::to_string(http), "HTTP_SERVER_ACTIVE=TRUE",
          "STREAM_SERVER_PORT=" + std::to_string(Server->StreamPort), "STREAM_SERVER_ACTIVE=TRUE"})
        EXPECT_NE(status.Body.find(line), std::string::npos) << line << "\n" << status.Body;

    struct TCase {
        const char* Target;
        int Status;
    };
    for (const TCase& c : {TCase{"/Interface/Devices/GetGPS", 400}, TCase{"/Interface/Stream/GetStream", 400},
                           TCase{"/Interface/Nothing/Here", 404}, TCase{"/Other", 404}})
        EXPECT_EQ(HTTPGet(http, c.Target).Status, c.Status) << c.Target;
}

TEST_F(StreamingServerE2E, AnEmptySlotShowsTheWaitingPicture)
{
    // The waiting picture is offered at once to a viewer of a slot without video: a real JPEG, not an empty part.
    TMultipartReader viewer(Server->HTTPPort, "/Interface/Stream/GetStream?Device=DEVICE_2");
    ASSERT_TRUE(viewer.WaitFor([](const auto& parts) { return !parts.empty(); }));
    const TPart first = viewer.Parts().front();
    EXPECT_EQ(first.ContentType, "image/jpeg");
    ASSERT_GT(first.Body.size(), 1000u);
    EXPECT_EQ(static_cast<uint8_t>(first.Body[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(first.Body[1]), 0xD8);
}

// ---- The administration road

TEST_F(StreamingServerE2E, AdministratorLogsInReadsStatusAndConfigAndDisconnectsAPhone)
{
    std::unique_ptr<TAdminClient> admin = Admin();
    ASSERT_TRUE(admin);
    TAdminOperations ops(*admin);
    EXPECT_EQ(StatusConnections(*admin), 0);

    TMultipartReader events(Server->HTTPPort, "/Interface/Devices/MonitorEvents?Device=DEVICE_1");
    ASSERT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "KEEP_ALIVE"); }));
    TPhone phone(Server->StreamPort);
    ASSERT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "START_STREAMING"); }));
    EXPECT_EQ(StatusConnections(*admin), 1);

    // Reading the configuration reloads it; with the ports unchanged the phone stays connected.
    const String settings = FormatSettings(ops.GetSettings("config"));
    EXPECT_NE(settings.find("Network.StreamPort"), String::npos) << settings;
    EXPECT_EQ(StatusConnections(*admin), 1);
    EXPECT_FALSE(HasEvent(events.Parts(), "END_STREAMING"));

    // The administrator ends the phone's session.
    ops.RunWith("disconnect", "DEVICE_1");
    EXPECT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "END_STREAMING"); }));
    EXPECT_NE(phone.Result(), -1);
    EXPECT_EQ(StatusConnections(*admin), 0);

    // A wrong password is refused.
    TAdminClient intruder;
    intruder.Connect("127.0.0.1", Server->AdminPort, false);
    EXPECT_FALSE(intruder.Login("wrong"));
}

// With its disk full, a configuration or log configuration set is refused with the reason and changes neither
// what is served nor the store; after a restart both are as they were.
TEST_F(StreamingServerE2E, OnAFullDiskAConfigurationSetIsRefusedAndNothingIsLost)
{
    const auto served = [&] {
        return RunFcAdmin(Server->AdminPort, Password, {"config", "get"}).Out +
               RunFcAdmin(Server->AdminPort, Password, {"log-config", "get"}).Out;
    };
    const String before = served();
    const String stored = DumpRegistry(Registry);
    ASSERT_TRUE(FillDiskOf(Server->Pid()));
    const std::vector<String> sets[] = {
        {"config", "set", "CipherList=HIGH", "CryptoGroups=X25519", "WaitingInputMessage=false"},
        {"log-config", "set", "TotalDays=3", "Directory=" + Dir + "/elsewhere/"},
    };
    for (const auto& args : sets) {
        SCOPED_TRACE(args[0]);
        const TProgramResult r = RunFcAdmin(Server->AdminPort, Password, args);
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_NE(r.Err.find("refused the change"), String::npos) << r.Err;
        EXPECT_EQ(served(), before);
    }
    EXPECT_EQ(Server->Stop(), 0) << Server->Err;
    EXPECT_EQ(DumpRegistry(Registry), stored);
    Start();
    EXPECT_EQ(served(), before);
}

// ---- Bad input on every port

TEST_F(StreamingServerE2E, BadInputOnEveryPortClosesOnlyThatConnection)
{
    // A watcher and a phone that stay through it all.
    TMultipartReader events(Server->HTTPPort, "/Interface/Devices/MonitorEvents?Device=DEVICE_1");
    ASSERT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "KEEP_ALIVE"); }));
    TPhone steady(Server->StreamPort);
    ASSERT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "START_STREAMING"); }));

    // A slow HTTP client holds half a request open while everything else goes on.
    TRawClient slow(Server->HTTPPort);
    ASSERT_TRUE(slow.Send("GET /Interface/Network/GetSt"));

    const auto header = [](uint32_t length, uint8_t type) {
        TBytes h(TKRXProtocolHeader::Size);
        TKRXProtocolHeader head;
        head.Length = length;
        head.PacketType = type;
        head.Write(h.data());
        return h;
    };
    struct TStreamCase {
        const char* Name;
        TBytes Data;
        bool MustClose;  // the server drops the connection on its own
    };
    const std::vector<TStreamCase> streamCases = {
        {"garbage", TBytes(300, 0x5A), true},
        {"length below the header", header(3, KRXPacketMedia), true},
        {"oversized packet",
         [&] {
             TBytes b = header(0xFFFFFFF0u, KRXPacketMedia);
             b.resize(StreamMaxBufferedBytes + 65536, 7);
             return b;
         }(),
         true},
        // Skipped, not fatal.
        {"unknown packet type", [&] { TBytes b = header(12, 77); b.resize(12); return b; }(), false},
        {"truncated media packet", [&] { TBytes b = header(5000, KRXPacketMedia); b.resize(200, 1); return b; }(), false},
        {"media before authentication",
         [] {
             const uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
             return BuildMediaPacket("x", KRXMediaVideo, KRXVideoJPEG, jpeg, 4);
         }(),
         true},
    };
    for (const TStreamCase& c : streamCases) {
        SCOPED_TRACE(c.Name);
        TRawClient client(Server->StreamPort);
        ASSERT_TRUE(client.Ok);
        // The challenge comes first.
        ASSERT_TRUE(client.ReadAtLeast(TKRXProtocolHeader::Size));
        client.Send(c.Data);
        if (c.MustClose) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }
    // A wrong answer to the challenge is refused with its result code.
    {
        TRawClient client(Server->StreamPort);
        ASSERT_TRUE(client.ReadAtLeast(TKRXProtocolHeader::Size));
        TAuthBytes wrong{};
        client.Send(BuildAuthAnswerPacket("intruder", wrong));
        TPhoneStreamReader reader;
        int result = -1;
        reader.OnResult = [&](uint8_t, uint8_t code) { result = code; };
        // The challenge, then the result; then the server closes.
        EXPECT_TRUE(client.WaitClosed());
        reader.InputData(reinterpret_cast<const uint8_t*>(client.In.data()), client.In.size());
        EXPECT_EQ(result, KRXResultAuthFailed);
    }

    struct TTextCase {
        const char* Name;
        std::string Data;
        bool MustClose;
    };
    const std::vector<TTextCase> adminCases = {
        {"garbage", std::string(500, '\x7F'), true},
        {"oversized frame", std::string("\xFF\xFF\xFF\x7F", 4) + std::string(64, 'A'), true},
        {"truncated frame", std::string("\x00\x00\x10\x00", 4) + "abc", false},
    };
    for (const TTextCase& c : adminCases) {
        SCOPED_TRACE(std::string("admin ") + c.Name);
        TRawClient client(Server->AdminPort);
        ASSERT_TRUE(client.Ok);
        client.Send(c.Data);
        if (c.MustClose) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }

    const std::vector<TTextCase> httpCases = {
        {"garbage", std::string(2000, '\x01') + "\r\n\r\n", true},
        {"bad request line", "NONSENSE\r\n\r\n", true},
        {"oversized header", "GET / HTTP/1.1\r\nX-Big: " + std::string(256 * 1024, 'b') + "\r\n\r\n", true},
        {"oversized body", "POST /Interface/Stream/SendAudioStream?Device=DEVICE_1 HTTP/1.1\r\nHost: t\r\n"
                           "Content-Length: 999999999999\r\n\r\nabc", true},
        {"truncated body", "POST /Interface/Stream/SendAudioStream?Device=DEVICE_1 HTTP/1.1\r\nHost: t\r\n"
                           "Content-Length: 100\r\n\r\nabc", false},
    };
    for (const TTextCase& c : httpCases) {
        SCOPED_TRACE(std::string("http ") + c.Name);
        TRawClient client(Server->HTTPPort);
        ASSERT_TRUE(client.Ok);
        client.Send(c.Data);
        if (c.MustClose) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }

    // A phone that does not know this installation's application key is refused.
    {
        TPhone stranger(Server->StreamPort, 0, PhoneSimDefaultAppKey);
        EXPECT_EQ(stranger.Result(), psxAuthFailed);
    }

    // Only the offending connections went: the steady phone still streams, and a fresh one is served.
    EXPECT_FALSE(HasEvent(events.Parts(), "END_STREAMING"));
    std::unique_ptr<TAdminClient> admin = Admin();
    ASSERT_TRUE(admin);
    EXPECT_EQ(StatusConnectionsOnceAt(*admin, 1), 1);
    ExpectServesAFreshPhone();

    // The slow client finishes its request and is answered.
    ASSERT_TRUE(slow.Send("atus HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(slow.ReadAtLeast(12));
    EXPECT_EQ(slow.In.substr(9, 3), "200") << slow.In;
}

// ---- Stopping

// Both programs get the same hostile frames: they reach every record family, under names the families use.
TEST(HostileRecordFrames, ReachEveryRecordFamily)
{
    const std::vector<THostileFrame> frames = HostileRecordFrames();
    std::set<String> sent;
    for (const THostileFrame& f : frames) sent.insert(f.Command);
    std::set<String> known;
    for (const TWireNameFamily& family : RecordFamilyWireNames()) {
        bool reached = false;
        for (const char* name : family.Names) {
            known.insert(name);
            reached = reached || sent.count(name);
        }
        EXPECT_TRUE(reached) << "no hostile frame for the " << family.Family << " family";
    }
    for (const String& name : sent) EXPECT_TRUE(known.count(name)) << name << " is no record-family command";
}

TEST_F(StreamingServerE2E, HostileRecordFramesBeforeAndAfterLoginLeaveItAnsweringWithMemoryBounded)
{
    const long before = ResidentKilobytes(Server->Pid());
    ASSERT_GT(before, 0);
    TAdminClient client(HostileFramesAnswerWait);
    client.Connect("127.0.0.1", Server->AdminPort, false);
    // Before the login those that fit its bound are decoded and dropped; the connection stays and the login
    // goes through.
    SendHostileRecordFrames(client, 3, MaxAdminFrameSizeBeforeLogin);
    ASSERT_TRUE(client.Login(Password));
    // After it they are built and refused one by one.
    SendHostileRecordFrames(client, 3);
    EXPECT_EQ(StatusConnections(client), 0);
    std::unique_ptr<TAdminClient> other = Admin();
    ASSERT_TRUE(other);
    EXPECT_EQ(StatusConnections(*other), 0);
    const long after = ResidentKilobytes(Server->Pid());
    EXPECT_LT(after - before, 64 * 1024) << before << " kB -> " << after << " kB";
}

// The costliest frames a peer can write (a 98 KB frame whose "Data" inflates to 64 MiB of six-byte parameters,
// plate pictures whose progressive files make the decoder hold hundreds of times their bytes) are paid for by
// their own bytes: the service's peak memory and CPU time grow by at most what those bytes pay for, and a status
// asked for after each is still answered.
TEST_F(StreamingServerE2E, CostlyFramesCostOnlyWhatTheirBytesPayFor)
{
    std::unique_ptr<TAdminClient> client = Admin();
    ASSERT_TRUE(client);
    ExpectCostlyFramesPaidForByTheirBytes(
        Server->Pid(), [&](const String& command, TCommParams& params) { client->Send(command, &params); },
        [&] { EXPECT_EQ(StatusConnections(*client), 0); });
}

TEST_F(StreamingServerE2E, StopSignalsEndTheServiceInOrderWithStatusZero)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        if (!Server) Start();
        // Running work does not hold the stop: a streaming phone and watchers of its frames and events.
        TMultipartReader events(Server->HTTPPort, "/Interface/Devices/MonitorEvents?Device=DEVICE_1");
        ASSERT_TRUE(events.WaitFor([](const auto& parts) { return HasEvent(parts, "KEEP_ALIVE"); }));
        TMultipartReader viewer(Server->HTTPPort, "/Interface/Stream/GetStream?Device=DEVICE_1");
        TPhone phone(Server->StreamPort);
        ASSERT_TRUE(viewer.WaitFor([](const auto& parts) { return !StampedFrames(parts).empty(); }));

        EXPECT_EQ(Server->Stop(signal), 0) << Server->Err;
        EXPECT_NE(phone.Result(), -1);
        Server.reset();

        const std::vector<String> lines = LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("COD:0 "), String::npos) << lines.back();
        EXPECT_NE(lines.back().find("Service finalized"), String::npos) << lines.back();
        const auto started = std::find_if(lines.begin(), lines.end(),
                                          [](const String& l) { return l.find("Service started") != String::npos; });
        ASSERT_NE(started, lines.end());
        EXPECT_NE(started->find("COD:0 "), String::npos);
        // The session lines sit between the start and the end.
        EXPECT_TRUE(std::any_of(started, lines.end(),
                                [](const String& l) { return l.find("Device session started") != String::npos; }));
    }
}

// At start the log tells the HTTP places the open files and the memory allow, and keeps the fewer, within the
// port's 8,192; the service runs in this process's control group, under the same limits.
TEST_F(StreamingServerE2E, TheStartLineTellsTheHTTPPlacesEachLimitAllows)
{
    EXPECT_EQ(Server->Stop(), 0) << Server->Err;
    Server.reset();
    const std::vector<String> lines = LogLines();
    const auto told = std::find_if(lines.begin(), lines.end(),
                                   [](const String& l) { return l.find("HTTP places: ") != String::npos; });
    ASSERT_NE(told, lines.end());
    const std::regex shape("HTTP places: ([0-9,]+) by the open files limit ([0-9]+|unlimited), "
                           "(?:([0-9,]+) by the memory limit ([^;]+)|no memory limit); keeping ([0-9,]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*told, m, shape)) << *told;
    const auto number = [](String text) {
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        return std::stoll(text);
    };
    EXPECT_EQ(m[2].str(), OpenFilesLimitText(OpenFilesLimit().Hard)) << *told;
    const std::optional<uint64_t> memory = MemoryLimit();
    EXPECT_EQ(m[3].matched, memory.has_value()) << *told;
    long long kept = std::min(number(m[1]), 8192LL);
    if (memory) {
        EXPECT_EQ(m[4].str(), MemoryText(*memory)) << *told;
        kept = std::min(kept, number(m[3]));
    }
    EXPECT_EQ(number(m[5]), kept) << *told;
}

// A second server on the ports of a running one opens nothing: it names each listener with the reason and
// exits 1, so a service manager sees the failure. With one port free it serves there and names the others.
TEST_F(StreamingServerE2E, ASecondInstanceOnBusyPortsExitsWithOneAndSaysWhy)
{
    const String admin = std::to_string(Server->AdminPort), http = std::to_string(Server->HTTPPort),
                 stream = std::to_string(Server->StreamPort);
    TServiceProcess second(TService::Streaming,
                           {"--registry", Registry, "--admin-port", admin, "--http-port", http, "--stream-port", stream});
    EXPECT_EQ(second.WaitExit(), 1);
    for (const String& listener : {"administration listener 0.0.0.0 port " + admin, "HTTP listener port " + http,
                                   "stream listener 0.0.0.0 port " + stream})
        EXPECT_NE(second.Err.find("FieldCasterServer: " + listener + " not open: "), String::npos) << second.Err;
    EXPECT_NE(second.Err.find("Address already in use"), String::npos) << second.Err;
    EXPECT_NE(second.Err.find("FieldCasterServer: start-up failed: not one listener is open\n"), String::npos);
    EXPECT_EQ(second.Out, "");

    TServiceProcess partial(TService::Streaming,
                            {"--registry", Registry, "--admin-port", admin, "--http-port", "0", "--stream-port", stream});
    ASSERT_TRUE(partial.WaitStarted()) << partial.Err;
    EXPECT_EQ(HTTPGet(partial.HTTPPort, "/Interface/Network/GetStatus").Status, 200);
    EXPECT_EQ(partial.Stop(), 0);
    EXPECT_NE(partial.Err.find("administration listener 0.0.0.0 port " + admin + " not open"), String::npos);
    EXPECT_NE(partial.Err.find("stream listener 0.0.0.0 port " + stream + " not open"), String::npos);
    EXPECT_EQ(partial.Err.find("HTTP listener"), String::npos) << partial.Err;
    EXPECT_EQ(partial.Err.find("start-up failed"), String::npos) << partial.Err;

    // The first server never noticed.
    ExpectServesAFreshPhone();
}

TEST_F(StreamingServerE2E, BadOptionIsAUsageError)
{
    Server.reset();
    TServiceProcess usage(TService::Streaming, {"--stream-port", "70000"});
    EXPECT_EQ(usage.WaitExit(), 2);
    EXPECT_NE(usage.Err.find("bad port"), String::npos) << usage.Err;
}

} // namespace
