/*
 * Tests the field caster HTTP server over real loopback sockets. A fixture starts
 * TFieldCasterServerHTTPServer on its own port and wires it to real device slots, a streamer input
 * fed by a fake waiting-picture provider, an event manager, and lambdas that report listener
 * status and record the audio sent to devices. A raw client sends requests and parses status
 * lines, headers, bodies and multipart parts, and every wait it makes has a deadline. The tests
 * cover the plain routes (slot list, status, position), audio upload limits, live media streams
 * with their MIME types and media filtering, waiting pictures, and device event streams with
 * keep-alives. They also check that inputs and subscriptions are released when a client leaves or
 * the server stops.
 */
#include "UHTTPServer.h"

#include "UAudioLibrary.h"
#include "UDeviceSessionSlots.h"
#include "UFieldCasterDeviceEventNotification.h"
#include "UFuncoes.h"
#include "UStreamInput.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// The part separator the server is expected to use: OpenStream checks that the content-type header
// names it, and ReadPart requires each part head to start with it followed by CRLF.
const std::string Boundary = "--TervalonBoundary";
// The exact body of a keep-alive event part; ReadEventPart skips parts equal to it.
const std::string KeepAlive = "EventType=KEEP_ALIVE\r\n";

// ---- A raw loopback HTTP client: plain answers and multipart streams, every wait bounded

struct TResponse {
    int Status = 0;  // 0: no answer
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string Body;

    // Returns an empty string when the header is absent, so a missing content-length makes
    // ReadResponse read the body up to the close; the name must be given in lower case.
    std::string Header(const std::string& name) const
    {
        const auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
};

// One multipart part as ReadPart parses it: ContentType is the text between "Content-Type: " and
// the CRLF before Content-Length.
struct TPart {
    std::string ContentType;
    std::string Data;
};

// A blocking IPv4 loopback socket. Received bytes accumulate in In, and each reader consumes only
// what it parsed from the front of In, so bytes that belong to the next part or answer stay for
// the next call.
class TClient {
public:
    // receiveBuffer > 0 shrinks the receive buffer, so a client that stops reading blocks the server early.
    explicit TClient(uint16_t port, int receiveBuffer = 0)
    {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, so the smaller buffer applies from the start of the connection.
        if (receiveBuffer > 0) ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // Turns off Nagle's algorithm so small request writes go out at once instead of being held
        // back.
        int one = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Ok records only whether connect succeeded; tests check it before relying on the
        // connection.
        Ok = ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TClient() { Close(); }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    void Close()
    {
        // Fd is reset to -1 so the destructor does not close a descriptor twice after an explicit
        // Close; dropping a client is how the tests make the server see a viewer leave.
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }

    bool Send(const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            // Loops over partial sends. MSG_NOSIGNAL makes a write to a connection the server
            // already closed return an error instead of raising SIGPIPE in the test process.
            const ssize_t n = ::send(Fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until pred holds on the bytes so far, the peer closes or the deadline passes.
    bool ReadUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout = Deadline)
    {
        // The deadline is fixed once, so repeated polls share one total budget and each poll waits
        // only for the time left.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred(In)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() < 0) return false;
            pollfd p{Fd, POLLIN, 0};
            // A poll timeout or error returns false without setting Closed, so callers can tell a
            // silent peer from a closed one.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[65536];
            const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
            // A recv result of zero (orderly close) or below marks the connection closed; pred
            // gets one last look because the final bytes may already satisfy it.
            if (n <= 0) {
                Closed = true;
                return pred(In);
            }
            In.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    bool WaitClosed(std::chrono::milliseconds timeout = Deadline)
    {
        // The predicate never holds, so this reads until the peer closes or the timeout passes;
        // whatever arrives meanwhile is kept in In.
        ReadUntil([](const std::string&) { return false; }, timeout);
        return Closed;
    }

    // The status line and headers; what follows stays in In.
    TResponse ReadHead()
    {
        TResponse r;
        size_t end = std::string::npos;
        // The lambda stores where the blank line was found, so that position is still known after
        // ReadUntil returns.
        if (!ReadUntil([&](const std::string& s) { return (end = s.find("\r\n\r\n")) != std::string::npos; })) return r;
        const std::string head = In.substr(0, end);
        // Drops the head and its four-byte CRLFCRLF terminator, leaving any body bytes at the
        // front of In.
        In.erase(0, end + 4);
        // The code sits at a fixed offset: in "HTTP/1.1 413 Payload Too Large" characters 9 to 11
        // are "413".
        r.Status = std::atoi(head.substr(9, 3).c_str());
        // Each pass takes the text between this CRLF and the next; the last header runs to the end
        // of head because the blank line was already cut off.
        size_t pos = head.find("\r\n");
        while (pos != std::string::npos) {
            const size_t next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                // Names are stored in lower case so that Header lookups ignore case.
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                // The value starts two characters past the colon, which assumes one space after
                // it; a repeated header keeps only its last value.
                r.Headers[name] = line.substr(colon + 2);
            }
            pos = next;
        }
        return r;
    }

    // A whole answer with a length, or up to the close without one.
    TResponse ReadResponse()
    {
        TResponse r = ReadHead();
        if (r.Status == 0) return r;
        const std::string length = r.Header("content-length");
        // Without a length the body ends at the close, so callers either send "Connection: close"
        // or expect the server to close, as after a 413.
        if (length.empty()) {
            WaitClosed();
            r.Body = std::move(In);
            In.clear();
            return r;
        }
        const size_t len = std::stoul(length);
        // On timeout the body is whatever arrived, cut to len; only the body is erased, so
        // pipelined bytes stay in In.
        ReadUntil([&](const std::string& s) { return s.size() >= len; });
        r.Body = In.substr(0, std::min(len, In.size()));
        In.erase(0, r.Body.size());
        return r;
    }

    // The next multipart part: boundary line, content type, length, empty line, then the bytes.
    bool ReadPart(TPart& part, std::chrono::milliseconds timeout = Deadline)
    {
        size_t end = std::string::npos;
        if (!ReadUntil([&](const std::string& s) { return (end = s.find("\r\n\r\n")) != std::string::npos; }, timeout))
            return false;
        const std::string head = In.substr(0, end);
        const std::string prefix = Boundary + "\r\nContent-Type: ";
        // Content-Length is expected as the second line of the part head, directly after
        // Content-Type.
        const size_t lenPos = head.find("\r\nContent-Length: ");
        // Any other head shape is reported as a test failure rather than skipped.
        if (head.rfind(prefix, 0) != 0 || lenPos == std::string::npos) {
            ADD_FAILURE() << "not a part: " << head;
            return false;
        }
        In.erase(0, end + 4);
        // With the 18-character boundary, the prefix is 34 characters long;
        // "--TervalonBoundary\r\nContent-Type: image/jpeg\r\nContent-Length: 27" yields
        // "image/jpeg".
        part.ContentType = head.substr(prefix.size(), lenPos - prefix.size());
        // 18 is the length of "\r\nContent-Length: ", so the number starts right after it.
        const size_t len = std::stoul(head.substr(lenPos + 18));
        // The data is read by length, not by searching for the boundary, so payloads that contain
        // boundary text or CRLFCRLF arrive intact; no separator is expected between these bytes
        // and the next part's boundary line.
        if (!ReadUntil([&](const std::string& s) { return s.size() >= len; }, timeout)) return false;
        part.Data = In.substr(0, len);
        In.erase(0, len);
        return true;
    }

    // The next part that is not a keep-alive.
    bool ReadEventPart(TPart& part)
    {
        // Each ReadPart gets its own full deadline, so a long run of keep-alives can stretch the
        // total wait.
        do {
            if (!ReadPart(part)) return false;
        } while (part.Data == KeepAlive);
        return true;
    }

    bool Ok = false;
    bool Closed = false;
    int Fd = -1;
    std::string In;
};

// Sent without "Connection: close", so stream routes keep the connection open.
std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

// The length header is taken from the body size; an empty body is sent as "Content-Length: 0".
std::string Post(const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- Collaborators the routes reach

class TFakePictures : public TWaitingPictureProvider {
public:
    // Wraps text naming the device between the JPEG start and end markers, so a test can tell
    // which device's waiting picture it got.
    std::shared_ptr<const TBytes> RenderWaitingImage(const String& deviceName) override
    {
        const std::string text = "\xFF\xD8waiting for " + deviceName + "\xFF\xD9";
        return std::make_shared<const TBytes>(text.begin(), text.end());
    }
};

// A copy of each SendAudioToDevice call; Data is copied into a string so the record stays valid
// after the callback returns.
struct TSentAudio {
    std::string Device;
    TPCMAudioInfo Info;
    std::string Data;
    TDateTime Timestamp = 0;
};

TMediaFrame Frame(TMediaKind kind, int frameType, const std::string& data, TDateTime timestamp)
{
    TMediaFrame f;
    // Points at the string's bytes without copying them, so the string must outlive the frame;
    // each test passes the frame straight to InputMediaFrame.
    f.Data = reinterpret_cast<const uint8_t*>(data.data());
    f.Len = static_cast<int32_t>(data.size());
    f.Timestamp = timestamp;
    f.MediaKind = kind;
    f.RawFrameType = frameType;
    return f;
}

// Distinct time stamps keep every frame its own picture.
TDateTime Stamp(int n)
{
    // TDateTime counts days, so n / 86400000 days is n milliseconds, and the factor 10 makes steps
    // of 10 ms: Stamp(1) is the base day plus 10 ms and Stamp(2) is the base plus 20 ms.
    return 45000.0 + n / 86400000.0 * 10;
}

TDeviceInfoData PhoneInfo()
{
    TDeviceInfoData info;
    info.Clear();
    info.Brand = "Acme";
    info.Model = "P1";
    info.UserName = "Jos\xC3\xA9";  // é: goes out as one Windows-1252 byte
    info.UserEmail = "jose@example.org";
    info.UserPhone = "+55 11 5555";
    // Notes carry a CRLF followed by text shaped like an event field; the event test expects the
    // CR and LF removed, so the forged text stays inside the notes line.
    info.UserNotes = "line one\r\nEventType=forged";
    info.Coordinates.Lat = -23.5f;
    info.Coordinates.Lng = -46.625f;
    info.NoLocation = false;
    return info;
}

// ---- The server on a free loopback port with real slots, media inputs and event manager

class StreamingHTTPServerTest : public ::testing::Test {
protected:
    void Start(bool withSlots = true)
    {
        // Start(false) leaves the slots uncreated, which the slot-list test expects to get 400;
        // the address and port given here are what the slot list reports.
        if (withSlots) Slots.CreateDeviceSlots({"192.0.2.10"}, 8655);
        // Routes answer 404 while slots are not running, so this must be on before any request.
        Slots.SetRunning(true);
        TFieldCasterHTTPServerLinks links;
        links.Slots = &Slots;
        links.StreamerInput = &Streamer;
        links.EventManager = &Events;
        // These lambdas read fixture state on every call, so tests can change Waiting, Admin or
        // Stream after Start; Lock guards Admin, Stream and Audio against the server's threads.
        links.WaitingInputMessage = [this] { return Waiting.load(); };
        links.AdminServerStatus = [this] {
            std::lock_guard g(Lock);
            return Admin;
        };
        links.StreamServerStatus = [this] {
            std::lock_guard g(Lock);
            return Stream;
        };
        links.SendAudioToDevice = [this](const String& device, const TPCMAudioData& pcm) {
            {
                std::lock_guard g(Lock);
                Audio.push_back({device, pcm.Info, std::string(reinterpret_cast<const char*>(pcm.Data), pcm.Len),
                                 pcm.Timestamp});
            }
            // The entry is pushed under the lock before the count rises, so a test woken by
            // AudioCount always finds it in Audio.
            AudioCount.Add();
        };
        Server = std::make_unique<TFieldCasterServerHTTPServer>(std::move(links));
        Server->SetActive(true);
        ASSERT_TRUE(Server->Active()) << Server->LastStartError();
        // The port is read after activation; tests reach the server only through it.
        Port = Server->BoundPort();
    }

    TResponse Fetch(const std::string& target)
    {
        // A new connection per request, closed by the server after its answer because of
        // "Connection: close".
        TClient c(Port);
        c.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
        return c.ReadResponse();
    }

    // Opens a stream route and reads its head; the stream's input or subscription exists once this returns.
    std::unique_ptr<TClient> OpenStream(const std::string& target, int receiveBuffer = 0)
    {
        // The count is taken before connecting, so the wait below sees this stream's own input
        // added even when other streams exist.
        const int before = Streamer.Count();
        auto c = std::make_unique<TClient>(Port, receiveBuffer);
        c->Send(Get(target));
        const TResponse head = c->ReadHead();
        EXPECT_EQ(head.Status, 200) << target;
        EXPECT_EQ(head.Header("content-type"), "multipart/x-mixed-replace; boundary=" + Boundary) << target;
        // Only GetStream routes add a streamer input; MonitorEvents adds a notificator instead,
        // which its callers check themselves.
        if (target.find("GetStream") != std::string::npos) {
            EXPECT_TRUE(SpinUntil([&] { return Streamer.Count() > before; })) << target;
        }
        return c;
    }

    // Events is declared before Slots and Pictures before Streamer, because each later member is
    // built with a pointer to the earlier one.
    TFCDeviceEventManager Events;
    // Three slots, named DEVICE_1 to DEVICE_3 in the answers the tests expect.
    TDeviceSessionSlots Slots{3, &Events};
    TFakePictures Pictures;
    TStreamerInput Streamer{&Pictures};
    std::atomic<bool> Waiting{false};
    std::mutex Lock;
    // The status test expects these as administration port 8653, TLS port 8453 and active; the
    // stream listener has port 8655, no TLS port, and is inactive.
    TListenerStatus Admin{8653, 8453, true};
    TListenerStatus Stream{8655, 0, false};
    std::vector<TSentAudio> Audio;
    TCounter AudioCount;
    // Last: stopped and freed before what its routes use.
    std::unique_ptr<TFieldCasterServerHTTPServer> Server;
    uint16_t Port = 0;
};

} // namespace

// ---- Plain answers and routing

TEST_F(StreamingHTTPServerTest, SlotListNamesEverySlotInOrderFreeOrInUse)
{
    Start();
    // Handing out DEVICE_1 puts it in use; the list still names it exactly like the free slots.
    ASSERT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    // The format value and the path compare without regard to case.
    for (const char* target : {"/Interface/Stream/GetAvailableDevices?ResponseFormat=http",
                               "/interface/STREAM/getavailabledevices?responseformat=HTTP"}) {
        const TResponse r = Fetch(target);
        EXPECT_EQ(r.Status, 200) << target;
        EXPECT_EQ(r.Header("content-type"), "text/html; charset=ISO-8859-1");
        EXPECT_EQ(r.Body, "TOTAL_DEVICE=3\r\n"
                          "DEVICE_1=1\r\nDEVICE_1_DEVICE=DEVICE_1\r\nDEVICE_1_SERVER_ADDRESS=192.0.2.10\r\nDEVICE_1_SERVER_PORT=8655\r\n"
                          "DEVICE_2=2\r\nDEVICE_2_DEVICE=DEVICE_2\r\nDEVICE_2_SERVER_ADDRESS=192.0.2.10\r\nDEVICE_2_SERVER_PORT=8655\r\n"
                          "DEVICE_3=3\r\nDEVICE_3_DEVICE=DEVICE_3\r\nDEVICE_3_SERVER_ADDRESS=192.0.2.10\r\nDEVICE_3_SERVER_PORT=8655\r\n")
            << target;
    }
}

TEST_F(StreamingHTTPServerTest, SlotListWithoutTheHTTPFormatIsTakenWithoutContent)
{
    Start();
    // Any query without ResponseFormat equal to HTTP, including an empty value or a bare name,
    // gets 200 and an empty body.
    for (const char* query : {"", "?ResponseFormat=", "?ResponseFormat", "?ResponseFormat=XML", "?Format=HTTP"}) {
        const TResponse r = Fetch(std::string("/Interface/Stream/GetAvailableDevices") + query);
        EXPECT_EQ(r.Status, 200) << query;
        EXPECT_EQ(r.Body, "") << query;
    }
}

TEST_F(StreamingHTTPServerTest, SlotListWithoutSlotsAnswers400)
{
    // No slots are created, so the list has nothing to report.
    Start(false);
    EXPECT_EQ(Fetch("/Interface/Stream/GetAvailableDevices?ResponseFormat=HTTP").Status, 400);
}

TEST_F(StreamingHTTPServerTest, UnknownRoutesAnswer404)
{
    Start();
    // Each target has a wrong or missing path segment, and the GetStreams target has a near-miss
    // route name.
    for (const char* target :
         {"/", "/Interface", "/Interface/Stream", "/Interface/Stream/GetStreams?Device=DEVICE_1",
          "/Interface/Network/GetAvailableDevices?ResponseFormat=HTTP", "/Interface/Devices/GetStatus",
          "/Interface/Other/GetGPS?Device=DEVICE_1", "/Other/Network/GetStatus", "/Stream/GetAvailableDevices"}) {
        EXPECT_EQ(Fetch(target).Status, 404) << target;
    }
}

TEST_F(StreamingHTTPServerTest, EveryRouteAnswers404WhileTheServerIsNotRunning)
{
    Start();
    const char* targets[] = {"/Interface/Network/GetStatus", "/Interface/Stream/GetAvailableDevices?ResponseFormat=HTTP",
                             "/Interface/Stream/GetStream?Device=DEVICE_1", "/Interface/Devices/GetGPS?Device=DEVICE_1",
                             "/Interface/Devices/MonitorEvents?Device=DEVICE_1"};
    // The server stays active; only the slots' running flag is cleared.
    Slots.SetRunning(false);
    for (const char* target : targets) {
        EXPECT_EQ(Fetch(target).Status, 404) << target;
    }
    {
        TClient c(Port);
        c.Send(Post("/Interface/Stream/SendAudioStream?Device=DEVICE_1", "ab"));
        EXPECT_EQ(c.ReadResponse().Status, 404);
    }
    // Refused routes create no stream input, subscription or audio delivery.
    EXPECT_EQ(Streamer.Count(), 0);
    EXPECT_EQ(Events.NotificatorCount(), 0);
    EXPECT_EQ(AudioCount.Value(), 0);

    // The same target answers again once running, so the 404s came only from the flag.
    Slots.SetRunning(true);
    EXPECT_EQ(Fetch(targets[0]).Status, 200);
}

TEST_F(StreamingHTTPServerTest, RoutesWithoutADeviceAnswer400)
{
    Start();
    // "?device_1" has no name=value pair, so it counts as no device; an audio POST with an empty
    // body is also refused.
    for (const char* target : {"/Interface/Stream/GetStream", "/Interface/Stream/GetStream?Media=Video",
                               "/Interface/Devices/GetGPS", "/Interface/Devices/MonitorEvents?device_1"}) {
        EXPECT_EQ(Fetch(target).Status, 400) << target;
    }
    const struct {
        const char* Target;
        std::string Body;
    } posts[] = {
        {"/Interface/Stream/SendAudioStream", "pcm"},
        {"/Interface/Stream/SendAudioStream?Device=DEVICE_1", ""},
    };
    for (const auto& p : posts) {
        TClient c(Port);
        c.Send(Post(p.Target, p.Body));
        EXPECT_EQ(c.ReadResponse().Status, 400) << p.Target;
    }
    EXPECT_EQ(Streamer.Count(), 0);
    EXPECT_EQ(Events.NotificatorCount(), 0);
    EXPECT_EQ(AudioCount.Value(), 0);
}

TEST_F(StreamingHTTPServerTest, StatusReportsPortsAndWhetherEachListenerListens)
{
    Start();
    // The HTTP listener reports its real bound port and is always active; the other two come from
    // the fixture's status lambdas.
    const auto expected = [&](bool adminActive, bool streamActive) {
        return "ADMIN_SERVER_PORT=8653\r\nADMIN_SERVER_PORT_SSL=8453\r\nADMIN_SERVER_ACTIVE=" +
               std::string(adminActive ? "TRUE" : "FALSE") + "\r\nHTTP_SERVER_PORT=" + std::to_string(Port) +
               "\r\nHTTP_SERVER_ACTIVE=TRUE\r\nSTREAM_SERVER_PORT=8655\r\nSTREAM_SERVER_PORT_SSL=0\r\n"
               "STREAM_SERVER_ACTIVE=" + std::string(streamActive ? "TRUE" : "FALSE") + "\r\n";
    };
    TResponse r = Fetch("/Interface/Network/GetStatus");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, expected(true, false));
    {
        std::lock_guard g(Lock);
        // Changed under the lock; the next request shows it because the lambdas re-read on each
        // call.
        Admin.Active = false;
        Stream.Active = true;
    }
    r = Fetch("/interface/network/getstatus");
    EXPECT_EQ(r.Body, expected(false, true));
}

TEST_F(StreamingHTTPServerTest, PositionOfASlotIsReportedUnderTheQueryNameAsWritten)
{
    Start();
    // DEVICE_1 is described with a position, DEVICE_2 without one, and DEVICE_3 stays free.
    ASSERT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    ASSERT_TRUE(Slots.SetDeviceInfo("DEVICE_1", PhoneInfo()));
    ASSERT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_2");
    TDeviceInfoData noPosition = PhoneInfo();
    noPosition.Coordinates.Clear();
    noPosition.NoLocation = true;
    ASSERT_TRUE(Slots.SetDeviceInfo("DEVICE_2", noPosition));

    const struct {
        const char* Query;
        const char* Body;
    } cases[] = {
        {"device_1", "GET_GPS=TRUE\r\ndevice_1_LAT=-23.500000\r\ndevice_1_LONG=-46.625000\r\n"},
        {"DEVICE_1", "GET_GPS=TRUE\r\nDEVICE_1_LAT=-23.500000\r\nDEVICE_1_LONG=-46.625000\r\n"},
        {"DEVICE_2", "GET_GPS=FALSE\r\n"},   // described, but without a position
        {"DEVICE_3", "GET_GPS=FALSE\r\n"},   // free slot
        {"DEVICE_9", "GET_GPS=FALSE\r\n"},   // no such slot
        {"", "GET_GPS=FALSE\r\n"},
    };
    // The slot is matched without regard to case, but the position keys echo the name as sent, and
    // coordinates are printed with six decimals.
    for (const auto& c : cases) {
        const TResponse r = Fetch(std::string("/Interface/Devices/GetGPS?Device=") + c.Query);
        EXPECT_EQ(r.Status, 200) << c.Query;
        EXPECT_EQ(r.Body, c.Body) << c.Query;
    }

    // Once the phone is gone its position goes with it.
    Slots.RemoveDeviceSession("DEVICE_1");
    // Removing the session drops its description, so no position is left to report.
    EXPECT_EQ(Fetch("/Interface/Devices/GetGPS?Device=DEVICE_1").Body, "GET_GPS=FALSE\r\n");
}

// ---- Audio to the phone

TEST_F(StreamingHTTPServerTest, AudioBodyReachesTheDeviceAsPCM8kHz16BitMono)
{
    Start();
    std::string pcm;
    // 800 varied bytes, zero among them, so the body must pass byte for byte.
    for (int i = 0; i < 800; ++i) pcm += static_cast<char>(i * 7);
    // The server stamps the audio on receipt, so the stamp must lie between this moment and the
    // check below.
    const TDateTime before = Now();
    {
        TClient c(Port);
        // The device name reaches the callback exactly as written in the query, in lower case.
        c.Send(Post("/Interface/Stream/SendAudioStream?Device=device_3", pcm));
        const TResponse r = c.ReadResponse();
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, "");
    }
    ASSERT_TRUE(AudioCount.WaitAtLeast(1));
    {
        std::lock_guard g(Lock);
        ASSERT_EQ(Audio.size(), 1u);
        EXPECT_EQ(Audio[0].Device, "device_3");
        EXPECT_EQ(Audio[0].Info.Channels, 1);
        EXPECT_EQ(Audio[0].Info.SamplesPerSecond, 8000);
        EXPECT_EQ(Audio[0].Info.BitsPerSample, 16);
        EXPECT_EQ(Audio[0].Data, pcm);
        EXPECT_GE(Audio[0].Timestamp, before);
        EXPECT_LE(Audio[0].Timestamp, Now());
    }

    // Above the general body bound, within the audio bound.
    const std::string big(3 * 1024 * 1024, 'a');
    // Only the second delivery is checked here, at index 1, after AudioCount reaches two.
    TClient c(Port);
    c.Send(Post("/Interface/Stream/SendAudioStream?Device=DEVICE_1", big));
    EXPECT_EQ(c.ReadResponse().Status, 200);
    ASSERT_TRUE(AudioCount.WaitAtLeast(2));
    std::lock_guard g(Lock);
    EXPECT_EQ(Audio[1].Data.size(), big.size());
}

TEST_F(StreamingHTTPServerTest, AudioBodyOverTenMiBIsRefusedWith413BeforeItIsRead)
{
    Start();
    TClient c(Port);
    // Only the head is sent, with a length one byte over MaxAudioBodySize; a 413 here shows the
    // refusal comes from the header alone, before any body arrives.
    c.Send("POST /Interface/Stream/SendAudioStream?Device=DEVICE_1 HTTP/1.1\r\nHost: t\r\nContent-Length: " +
           std::to_string(TFieldCasterServerHTTPServer::MaxAudioBodySize + 1) + "\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().Status, 413);
    // The server closes the connection after refusing, so the unsent body is never read.
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(AudioCount.Value(), 0);
}

// ---- Live media

TEST_F(StreamingHTTPServerTest, FramesReachTheViewerByteForByteWithTheirMIMEType)
{
    Start();
    // The lower-case name still receives frames sent to DEVICE_1.
    auto viewer = OpenStream("/Interface/Stream/GetStream?Device=device_1");
    // Payloads that look like multipart framing must pass untouched.
    const struct {
        TMediaKind Kind;
        int FrameType;
        std::string Data;
        const char* Mime;
    } frames[] = {
        {mkVideo, 1, std::string("\xFF\xD8\r\n--TervalonBoundary\r\n\0\xFF\xD9", 27), "image/jpeg"},
        {mkAudio, 100, std::string(320, '\x7F'), "audio/basic"},
        {mkVideo, 300, std::string(70000, '\x01'), "video/h264"},
        {mkVideo, 301, "delta", "video/h264"},
        {mkAudio, 801, "aac", "audio/aac"},
        {mkVideo, 999, "odd", "application/octet-stream"},
    };
    // The MIME type follows the kind and frame type: 1 gives JPEG, 100 basic audio, 300 and 301
    // H.264, 801 AAC, and anything else octet-stream. The first payload holds boundary text and a
    // NUL, kept by its explicit length of 27, and the 70000-byte one needs more than one 64 KiB
    // recv.
    int n = 0;
    for (const auto& f : frames) {
        Streamer.InputMediaFrame("DEVICE_1", Frame(f.Kind, f.FrameType, f.Data, Stamp(++n)));
        TPart part;
        ASSERT_TRUE(viewer->ReadPart(part)) << f.FrameType;
        EXPECT_EQ(part.ContentType, f.Mime);
        EXPECT_EQ(part.Data, f.Data) << f.FrameType;
    }
    // A frame for another slot never reaches this viewer: the next part is this slot's own.
    Streamer.InputMediaFrame("DEVICE_2", Frame(mkVideo, 1, "other", Stamp(++n)));
    // Sent right after the other slot's frame, so a leak would show up as the next part.
    Streamer.InputMediaFrame("DEVICE_1", Frame(mkVideo, 1, "mine", Stamp(++n)));
    TPart part;
    ASSERT_TRUE(viewer->ReadPart(part));
    EXPECT_EQ(part.Data, "mine");
}

TEST_F(StreamingHTTPServerTest, MediaValueChoosesWhichKindsAreSent)
{
    Start();
    const struct {
        const char* Media;
        bool Video;
        bool Audio;
    } cases[] = {
        {"audio", false, true},
        {"Video", true, false},
        {"Video,%20Audio", true, true},
        {"+audio+,+VIDEO", true, true},
        {"", true, true},
        {"metadata", false, false},
    };
    // The Media value is matched without regard to case and as a comma list; %20 and + read as
    // spaces around the names, empty means both kinds, and an unknown name selects none. Metadata
    // frames are never sent in any case.
    int n = 0;
    for (const auto& c : cases) {
        auto viewer = OpenStream(std::string("/Interface/Stream/GetStream?Device=DEVICE_1&Media=") + c.Media);
        // Each unwanted kind goes first, so the first part shows what was dropped.
        Streamer.InputMediaFrame("DEVICE_1", Frame(mkMetadata, 1, "meta", Stamp(++n)));
        Streamer.InputMediaFrame("DEVICE_1", Frame(mkVideo, 1, "video", Stamp(++n)));
        TPart part;
        if (c.Video) {
            ASSERT_TRUE(viewer->ReadPart(part)) << c.Media;
            EXPECT_EQ(part.Data, "video") << c.Media;
        }
        Streamer.InputMediaFrame("DEVICE_1", Frame(mkAudio, 100, "audio", Stamp(++n)));
        if (c.Audio) {
            ASSERT_TRUE(viewer->ReadPart(part)) << c.Media;
            EXPECT_EQ(part.Data, "audio") << c.Media;
        }
        if (!c.Video && !c.Audio) {
            // Nothing is sent, and the stream stays open.
            EXPECT_FALSE(viewer->ReadUntil([](const std::string& s) { return !s.empty(); },
                                           std::chrono::milliseconds(300)));
            EXPECT_FALSE(viewer->Closed);
        }
        // The next case counts new inputs from zero, so this stream's input must be gone first.
        viewer.reset();
        ASSERT_TRUE(SpinUntil([&] { return Streamer.Count() == 0; })) << c.Media;
    }
}

TEST_F(StreamingHTTPServerTest, WaitingPictureIsOfferedWhileNoVideoArrives)
{
    // Read by the links lambda on each call, so the server sees the value set here.
    Waiting = true;
    Start();
    auto viewer = OpenStream("/Interface/Stream/GetStream?Device=DEVICE_2");
    const std::string picture = "\xFF\xD8waiting for DEVICE_2\xFF\xD9";
    TPart part;
    ASSERT_TRUE(viewer->ReadPart(part));
    EXPECT_EQ(part.ContentType, "image/jpeg");
    EXPECT_EQ(part.Data, picture);
    // Timed from the first picture, so the gap below measures the repeat interval alone.
    const auto first = std::chrono::steady_clock::now();
    // Offered again, about every 900 ms.
    ASSERT_TRUE(viewer->ReadPart(part));
    // The 800 ms lower bound leaves slack for scheduling around the roughly 900 ms interval.
    EXPECT_EQ(part.Data, picture);
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(800));
    // Real frames take over as soon as they come.
    Streamer.InputMediaFrame("DEVICE_2", Frame(mkVideo, 1, "live", Stamp(1)));
    // The live frame is the next part, with no waiting picture in between.
    ASSERT_TRUE(viewer->ReadPart(part));
    EXPECT_EQ(part.Data, "live");
}

TEST_F(StreamingHTTPServerTest, WithoutTheWaitingPictureOnlyRealFramesAreSent)
{
    Waiting = false;
    Start();
    auto viewer = OpenStream("/Interface/Stream/GetStream?Device=DEVICE_2");
    Streamer.InputMediaFrame("DEVICE_2", Frame(mkVideo, 1, "live", Stamp(1)));
    TPart part;
    ASSERT_TRUE(viewer->ReadPart(part));
    EXPECT_EQ(part.Data, "live");
}

TEST_F(StreamingHTTPServerTest, AStalledViewerCostsAnotherViewerNoFrame)
{
    Start();
    // Never reads: its socket buffers fill and the server's writes to it block.
    auto stalled = OpenStream("/Interface/Stream/GetStream?Device=DEVICE_1", 4096);
    auto reader = OpenStream("/Interface/Stream/GetStream?Device=DEVICE_1");
    // 64 frames of 256 KiB come to 16 MiB, far more than the stalled client's buffers hold, so the
    // server's writes to it block while the reader must still get every frame, in order.
    constexpr int Frames = 64;
    for (int i = 0; i < Frames; ++i) {
        std::string data(256 * 1024, static_cast<char>('A' + i % 26));
        data += std::to_string(i);
        Streamer.InputMediaFrame("DEVICE_1", Frame(mkVideo, 1, data, Stamp(i)));
        TPart part;
        ASSERT_TRUE(reader->ReadPart(part)) << i;
        ASSERT_EQ(part.Data, data) << i;
    }
    // The stalled viewer is still connected, so both inputs remain.
    EXPECT_EQ(Streamer.Count(), 2);
}

TEST_F(StreamingHTTPServerTest, StreamInputIsReleasedWhenTheViewerGoesOrTheInputStops)
{
    Start();
    auto viewer = OpenStream("/Interface/Stream/GetStream?Device=DEVICE_1");
    // An exact count right after OpenStream: this is the only input.
    EXPECT_EQ(Streamer.Count(), 1);
    viewer.reset();
    EXPECT_TRUE(SpinUntil([&] { return Streamer.Count() == 0; }));

    // A stopped input ends its stream and the connection.
    viewer = OpenStream("/Interface/Stream/GetStream?Device=DEVICE_1");
    // Stopping with the lower-case name ends the stream opened for DEVICE_1.
    Streamer.Stop("device_1");
    EXPECT_TRUE(viewer->WaitClosed());
    EXPECT_TRUE(SpinUntil([&] { return Streamer.Count() == 0; }));
}

TEST_F(StreamingHTTPServerTest, StoppingTheServerEndsEveryStreamAndReleasesItsInputs)
{
    Start();
    auto viewer = OpenStream("/Interface/Stream/GetStream?Device=DEVICE_1");
    auto monitor = OpenStream("/Interface/Devices/MonitorEvents?Device=DEVICE_1");
    ASSERT_EQ(Events.NotificatorCount(), 1);
    // The counts are checked at once with no wait, so inputs and subscriptions must already be
    // released when SetActive(false) returns.
    Server->SetActive(false);
    EXPECT_EQ(Streamer.Count(), 0);
    EXPECT_EQ(Events.NotificatorCount(), 0);
    EXPECT_TRUE(viewer->WaitClosed());
    EXPECT_TRUE(monitor->WaitClosed());
}

// ---- Device events

TEST_F(StreamingHTTPServerTest, EventStreamCarriesStartAndEndOfStreamingBetweenKeepAlives)
{
    Start();
    auto monitor = OpenStream("/Interface/Devices/MonitorEvents?Device=device_1");
    TPart part;
    // A keep-alive comes first, right after subscribing.
    ASSERT_TRUE(monitor->ReadPart(part));
    EXPECT_EQ(part.ContentType, "application/event");
    EXPECT_EQ(part.Data, KeepAlive);
    ASSERT_EQ(Events.NotificatorCount(), 1);

    // Another slot's phone first: its event is not this stream's.
    ASSERT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    // DEVICE_2 is described before DEVICE_1, so its START_STREAMING event would be the first one
    // this stream sees if it leaked.
    ASSERT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_2");
    ASSERT_TRUE(Slots.SetDeviceInfo("DEVICE_2", PhoneInfo()));
    ASSERT_TRUE(Slots.SetDeviceInfo("DEVICE_1", PhoneInfo()));
    ASSERT_TRUE(monitor->ReadEventPart(part));
    EXPECT_EQ(part.ContentType, "application/event");
    // The name goes out as a single byte, the notes lose their CR and LF, and the coordinates are
    // printed with six decimals.
    EXPECT_EQ(part.Data, "EventType=START_STREAMING\r\nDeviceBrand=Acme\r\nDeviceModel=P1\r\nDeviceUserName=Jos\xE9\r\n"
                         "DeviceUserEmail=jose@example.org\r\nDeviceUserPhone=+55 11 5555\r\n"
                         "DeviceUserNotes=line oneEventType=forged\r\n"
                         "DeviceLatitude=-23.500000\r\nDeviceLongitude=-46.625000\r\n");

    // A second description updates the slot silently; the phone leaving ends the streaming.
    ASSERT_TRUE(Slots.SetDeviceInfo("DEVICE_1", PhoneInfo()));
    // Neither the repeated description nor DEVICE_2 leaving produces an event here; the next event
    // is DEVICE_1's END_STREAMING.
    Slots.RemoveDeviceSession("DEVICE_2");
    Slots.RemoveDeviceSession("DEVICE_1");
    ASSERT_TRUE(monitor->ReadEventPart(part));
    EXPECT_EQ(part.Data, "EventType=END_STREAMING\r\n");

    // A description without a position has no position lines.
    ASSERT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    // DEVICE_1 is free again after its removal and is handed out once more.
    TDeviceInfoData noPosition;
    noPosition.Clear();
    noPosition.Brand = "B";
    ASSERT_TRUE(Slots.SetDeviceInfo("DEVICE_1", noPosition));
    ASSERT_TRUE(monitor->ReadEventPart(part));
    EXPECT_EQ(part.Data, "EventType=START_STREAMING\r\nDeviceBrand=B\r\nDeviceModel=\r\nDeviceUserName=\r\n"
                         "DeviceUserEmail=\r\nDeviceUserPhone=\r\nDeviceUserNotes=\r\n");
}

TEST_F(StreamingHTTPServerTest, KeepAlivesFollowAboutEverySecond)
{
    Start();
    auto monitor = OpenStream("/Interface/Devices/MonitorEvents?Device=DEVICE_3");
    TPart part;
    ASSERT_TRUE(monitor->ReadPart(part));
    EXPECT_EQ(part.Data, KeepAlive);
    auto last = std::chrono::steady_clock::now();
    // Two more keep-alives follow, each at least 800 ms after the one before.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(monitor->ReadPart(part));
        EXPECT_EQ(part.Data, KeepAlive);
        const auto now = std::chrono::steady_clock::now();
        EXPECT_GE(now - last, std::chrono::milliseconds(800));
        last = now;
    }
}

TEST_F(StreamingHTTPServerTest, SubscriptionIsReleasedWhenTheClientGoes)
{
    Start();
    // Two subscriptions to the same device, each with its own notificator.
    auto a = OpenStream("/Interface/Devices/MonitorEvents?Device=DEVICE_1");
    auto b = OpenStream("/Interface/Devices/MonitorEvents?Device=DEVICE_1");
    ASSERT_EQ(Events.NotificatorCount(), 2);
    a.reset();
    EXPECT_TRUE(SpinUntil([&] { return Events.NotificatorCount() == 1; }));
    // The other client still gets its events.
    ASSERT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    // DEVICE_1 was in use, so removing its session produces END_STREAMING for the remaining
    // client.
    Slots.RemoveDeviceSession("DEVICE_1");
    TPart part;
    ASSERT_TRUE(b->ReadEventPart(part));
    EXPECT_EQ(part.Data, "EventType=END_STREAMING\r\n");
}

// A client that stops reading while descriptions keep coming is cut once its queue passes the bound: its
// stream ends once its blocked write does, and its subscription goes.
TEST_F(StreamingHTTPServerTest, AWatcherTooFarBehindIsCut)
{
    Start();
    // The small receive buffer makes the server's writes to this client block soon after it stops
    // reading.
    auto slow = OpenStream("/Interface/Devices/MonitorEvents?Device=DEVICE_1", 4096);
    ASSERT_EQ(Events.NotificatorCount(), 1);
    // Each event carries 8 MiB of notes; the integer quotient plus two makes the queued total
    // exceed MaxQueuedBytes even after the division rounds down.
    constexpr size_t Notes = 8 * 1024 * 1024;
    TDeviceInfoData info = PhoneInfo();
    info.UserNotes.assign(Notes, 'n');
    // One shared event is queued many times; a use count of one at the end shows that no queue
    // still holds it once the subscription is gone.
    const auto event = std::make_shared<const TFCDeviceEventStartStreaming>("DEVICE_1", info);
    for (size_t i = 0; i < TFCDeviceEventNotificator::MaxQueuedBytes / Notes + 2; ++i) Events.NotifyEvent(event);
    EXPECT_TRUE(slow->WaitClosed());
    EXPECT_TRUE(SpinUntil([&] { return Events.NotificatorCount() == 0; }));
    EXPECT_EQ(event.use_count(), 1);
}
