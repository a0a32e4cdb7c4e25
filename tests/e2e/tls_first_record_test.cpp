// The client's ClientHello on the real FieldCasterServer's three TLS ports (administration, stream, HTTP): one that
// arrives a byte at a time or split over several records still makes a handshake, a first record that is not a
// handshake or is longer than a record may be, and a first message that is not a ClientHello or is longer than a
// real one, close the connection, and connections that sent part of a ClientHello and stalled cost what they
// sent, not a TLS session each.
#include "BenchServiceSupport.h"
#include "FreePortTestSupport.h"
#include "MachineTestSupport.h"
#include "ProcessStatTestSupport.h"
#include "TLSClientTestSupport.h"
#include "TestBytes.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

enum class TPort { Admin, Stream, HTTP };

const char* NameOf(TPort port)
{
    return port == TPort::Admin ? "Administration" : port == TPort::Stream ? "Stream" : "HTTP";
}

void PrintTo(TPort port, std::ostream* out)
{
    *out << NameOf(port);
}

uint16_t PortOf(const TBenchService& service, TPort port)
{
    return port == TPort::Admin ? service.AdminTLSPort : port == TPort::Stream ? service.StreamTLSPort : service.HTTPTLSPort;
}

// The streaming server with TLS on every port.
class TTLSService {
public:
    TTLSService() { Service.TLSOnEveryPort = true; }
    ~TTLSService()
    {
        for (const int fd : Fds) ::close(fd);
        if (Service.Process) Service.Process->Stop(SIGTERM);
    }
    TBenchService Service{false, "", false};
    std::vector<int> Fds;  // the test's connections, closed at the end whatever happened
};

// How a client's ClientHello leaves: a byte a segment, or its message split over records of its own.
struct THelloSplit {
    int Records = 0;  // 0: one record, a byte a segment
    int MaxVersion = TLS1_3_VERSION;
};

// The ClientHello record re-cut into Records records of about the same length, as a client may send it.
std::string SplitIntoRecords(const std::string& record, int records)
{
    const std::string message = record.substr(5);
    const size_t each = (message.size() + static_cast<size_t>(records) - 1) / static_cast<size_t>(records);
    std::string out;
    for (size_t at = 0; at < message.size(); at += each) {
        const size_t n = std::min(each, message.size() - at);
        out += std::string{'\x16', '\x03', '\x01', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
        out += message.substr(at, n);
    }
    return out;
}

// A TLS client of the port whose ClientHello leaves as Split says; then the handshake goes on over the socket.
// Each piece waits until the service has read the one before (a byte of the heads' first 16, then every
// sixteenth; every record), so that it reads them apart. What the connection served: the status line of an HTTPS
// answer, or the first bytes the service sends on the others (a login request, a challenge); empty when none came.
std::string ServedAfterSplitHello(uint16_t port, bool http, THelloSplit split = {})
{
    const int fd = ConnectLoopback(port);
    if (fd < 0) return {};
    const TSigPipeHeld sigPipeHeld;
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx, split.MaxVersion);
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);  // writes the ClientHello, then wants the server's answer
    char* written = nullptr;
    const long writtenSize = BIO_get_mem_data(out, &written);
    const std::string hello = writtenSize > 5 ? std::string(written, static_cast<size_t>(writtenSize)) : std::string();
    std::vector<std::string> pieces;
    if (split.Records == 0) {
        for (const char c : hello) pieces.emplace_back(1, c);
    } else {
        const std::string records = SplitIntoRecords(hello, split.Records);
        for (size_t at = 0; at < records.size(); at += 5 + (static_cast<uint8_t>(records[at + 3]) << 8 | static_cast<uint8_t>(records[at + 4])))
            pieces.push_back(records.substr(at, 5 + (static_cast<uint8_t>(records[at + 3]) << 8 | static_cast<uint8_t>(records[at + 4]))));
    }
    bool sent = !hello.empty();
    for (size_t i = 0; sent && i < pieces.size(); ++i)
        sent = ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pieces[i].size()) &&
               ((split.Records == 0 && i >= 16 && i % 16 != 0) || SpinUntil([fd] { return UnreadByTheService(fd) == 0; }));
    std::string served;
    if (sent && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
        const std::string request = "GET /Interface/Network/GetStatus HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        char chunk[256];
        const int n = (!http || SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0)
                          ? SSL_read(ssl, chunk, sizeof chunk)
                          : 0;
        if (n > 0) served.assign(chunk, static_cast<size_t>(n));
        if (http) served = served.substr(0, served.find("\r\n"));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    ::close(fd);
    return served;
}

class TLSFirstRecordE2E : public ::testing::TestWithParam<TPort> {};

} // namespace

TEST_P(TLSFirstRecordE2E, AClientHelloInOneBytePiecesStillMakesAHandshake)
{
    TTLSService s;
    ASSERT_TRUE(s.Service.Start()) << s.Service.Error;
    const std::string served = ServedAfterSplitHello(PortOf(s.Service, GetParam()), GetParam() == TPort::HTTP);
    if (GetParam() == TPort::HTTP)
        EXPECT_EQ(served, "HTTP/1.1 200 OK");
    else
        EXPECT_FALSE(served.empty()) << "nothing came after the handshake";
}

TEST_P(TLSFirstRecordE2E, AClientHelloSplitOverRecordsStillMakesAHandshake)
{
    TTLSService s;
    ASSERT_TRUE(s.Service.Start()) << s.Service.Error;
    // The HTTP port speaks TLS 1.2 alone: a client that offers 1.3 too settles on it there.
    for (const THelloSplit split : {THelloSplit{3, TLS1_2_VERSION}, THelloSplit{3, TLS1_3_VERSION},
                                    THelloSplit{60, TLS1_2_VERSION}, THelloSplit{60, TLS1_3_VERSION}}) {
        const std::string served = ServedAfterSplitHello(PortOf(s.Service, GetParam()), GetParam() == TPort::HTTP, split);
        const std::string what = std::to_string(split.Records) + " records, TLS up to 1." +
                                 std::to_string(split.MaxVersion - TLS1_VERSION);
        if (GetParam() == TPort::HTTP)
            EXPECT_EQ(served, "HTTP/1.1 200 OK") << what;
        else
            EXPECT_FALSE(served.empty()) << what << ": nothing came after the handshake";
    }
}

TEST_P(TLSFirstRecordE2E, AFirstRecordThatIsNoHandshakeClosesTheConnection)
{
    const std::vector<std::vector<uint8_t>> firsts{
        Hex("17 03 03 00 05 68 65 6c 6c 6f"),  // application data
        Hex("15 03 03 00 02 02 28"),           // an alert
        Hex("47 45 54 20 2f 20 48 54 54 50"),  // a plain request ("GET / HTTP")
        Hex("16 03 01 40 01"),                 // a handshake record longer than a record may be
        Hex("16 03 01 00 04 01 02 01 44"),     // a ClientHello's head announcing the 131,396 bytes a library takes
        Hex("16 03 01 00 04 02 00 00 26"),     // a first message that is no ClientHello (a ServerHello's head)
        Hex("16 03 01 00 02 01 00 17 03 03"),  // a ClientHello begun, then a record that is no handshake
    };
    TTLSService s;
    ASSERT_TRUE(s.Service.Start()) << s.Service.Error;
    const uint16_t port = PortOf(s.Service, GetParam());
    for (const auto& first : firsts) {
        const int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        s.Fds.push_back(fd);
        ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    }
    // Closed at once: long before the handshake's deadline.
    EXPECT_TRUE(SpinUntil([&] { return ClosedByTheServer(s.Fds) == static_cast<int>(firsts.size()); },
                          std::chrono::seconds(5)))
        << ClosedByTheServer(s.Fds) << " of " << firsts.size() << " closed";
    EXPECT_EQ(HTTPSStatus(s.Service.HTTPTLSPort, "/Interface/Network/GetStatus"), 200);
}

INSTANTIATE_TEST_SUITE_P(Ports, TLSFirstRecordE2E, ::testing::Values(TPort::Admin, TPort::Stream, TPort::HTTP),
                         [](const ::testing::TestParamInfo<TPort>& info) { return String(NameOf(info.param)); });

TEST(TLSFirstRecordStallsE2E, CostWhatTheySentNotATLSSessionEach)
{
    // Within the places of a service at 1,024 open files: none is closed to make room.
    constexpr int OnEachSocketPort = 48, OnHTTP = 300;
    constexpr int Stalled = 2 * OnEachSocketPort + OnHTTP;
    // A TLS session made for each cost 55 to 90 KiB; a few bytes cost a tenth of that.
    constexpr long MostKiBEach = 24;
    const TOpenFiles files(Stalled + 128);
    if (!files.Enough()) GTEST_SKIP() << files.Lacking();
    TTLSService s;
    ASSERT_TRUE(s.Service.Start()) << s.Service.Error;
    const pid_t pid = s.Service.Pid();
    // Each port has made a handshake, so the start holds what the TLS library keeps once it has.
    for (const TPort port : {TPort::Admin, TPort::Stream, TPort::HTTP})
        ASSERT_FALSE(ServedAfterSplitHello(PortOf(s.Service, port), port == TPort::HTTP).empty()) << NameOf(port);
    const long before = ResidentKilobytes(pid);
    const int settled = ProcessThreads(pid);

    // Each from an address of its own, half the head of a 512-byte record and one byte of it, half a whole record
    // that holds a ClientHello's head alone, announcing 512 bytes.
    const std::vector<uint8_t> stalls[] = {Hex("16 03 01 02 00 01"), Hex("16 03 01 00 04 01 00 02 00")};
    int n = 0;
    for (const TPort port : {TPort::Admin, TPort::Stream, TPort::HTTP}) {
        std::vector<int> fds;
        for (int i = 0; i < (port == TPort::HTTP ? OnHTTP : OnEachSocketPort); ++i, ++n) {
            const int fd = ConnectLoopback(PortOf(s.Service, port), SpreadLoopbackAddress(3, static_cast<unsigned>(n)).c_str());
            ASSERT_GE(fd, 0) << NameOf(port) << " " << i;
            s.Fds.push_back(fd);
            fds.push_back(fd);
            const auto& stall = stalls[i % 2];
            ASSERT_EQ(::send(fd, stall.data(), stall.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stall.size()));
        }
        ASSERT_TRUE(SpinUntil([&fds] { return AllReadByTheService(fds); })) << NameOf(port) << ": bytes left unread";
    }
    // The HTTP port's connections wait as states of its loops, with no thread of their own.
    EXPECT_LE(ProcessThreads(pid), settled + 16) << settled << " threads before the stalls";
    EXPECT_EQ(ClosedByTheServer(s.Fds), 0);
    const long grown = ResidentKilobytes(pid) - before;
    EXPECT_LE(grown, Stalled * MostKiBEach) << grown << " KiB for " << Stalled << " stalled connections";
    EXPECT_EQ(HTTPSStatus(s.Service.HTTPTLSPort, "/Interface/Network/GetStatus", "127.0.0.1"), 200);
}
