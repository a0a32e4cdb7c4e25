// The client's first TLS record on the real FieldCasterServer's three TLS ports (administration, stream, HTTP): a
// ClientHello that arrives a byte at a time still makes a handshake, a first record that is not a handshake or is
// longer than a record may be closes the connection, and connections that sent part of a record and stalled cost
// what they sent, not a TLS session each.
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

// A TLS client of the port whose ClientHello leaves a byte at a time; then the handshake goes on over the socket. What the connection served: the status line of an HTTPS
// answer, or the first bytes the service sends on the others (a login request, a challenge); empty when none came.
std::string ServedAfterHelloByBytes(uint16_t port, bool http)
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
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);  // writes the ClientHello, then wants the server's answer
    char* hello = nullptr;
    const long helloSize = BIO_get_mem_data(out, &hello);
    bool sent = helloSize > 5;
    // Each byte a segment of its own; the head's bytes and the first of the rest each read alone, then every
    // sixteenth (the system's table of connections, read to know, may be long).
    for (long i = 0; sent && i < helloSize; ++i)
        sent = ::send(fd, hello + i, 1, MSG_NOSIGNAL) == 1 &&
               ((i >= 16 && i % 16 != 0) || SpinUntil([port] { return UntakenOnPort(port) == 0; }));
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
    const std::string served = ServedAfterHelloByBytes(PortOf(s.Service, GetParam()), GetParam() == TPort::HTTP);
    if (GetParam() == TPort::HTTP)
        EXPECT_EQ(served, "HTTP/1.1 200 OK");
    else
        EXPECT_FALSE(served.empty()) << "nothing came after the handshake";
}

TEST_P(TLSFirstRecordE2E, AFirstRecordThatIsNoHandshakeClosesTheConnection)
{
    const std::vector<std::vector<uint8_t>> firsts{
        Hex("17 03 03 00 05 68 65 6c 6c 6f"),  // application data
        Hex("15 03 03 00 02 02 28"),           // an alert
        Hex("47 45 54 20 2f 20 48 54 54 50"),  // a plain request ("GET / HTTP")
        Hex("16 03 01 40 01"),                 // a handshake record longer than a record may be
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
    // A TLS session made for each cost 55 to 90 KiB; a thread and a few bytes cost a tenth of that.
    constexpr long MostKiBEach = 24;
    const TOpenFiles files(Stalled + 128);
    if (!files.Enough()) GTEST_SKIP() << files.Lacking();
    TTLSService s;
    ASSERT_TRUE(s.Service.Start()) << s.Service.Error;
    const pid_t pid = s.Service.Pid();
    const int threads = ProcessThreads(pid);
    // Each port has made a handshake, so the start holds what the TLS library keeps once it has.
    for (const TPort port : {TPort::Admin, TPort::Stream, TPort::HTTP})
        ASSERT_FALSE(ServedAfterHelloByBytes(PortOf(s.Service, port), port == TPort::HTTP).empty()) << NameOf(port);
    // The HTTP port's threads that served them have ended their wait for a next connection.
    ASSERT_TRUE(SpinUntil([&] { return ProcessThreads(pid) <= threads; })) << ProcessThreads(pid) << " over " << threads;
    const long before = ResidentKilobytes(pid);
    // Counted again: a short thread of the start (a give-back's, say) may have been there at the first count.
    const int settled = ProcessThreads(pid);

    // The head of a 512-byte record and one byte of it, each from an address of its own.
    const auto stall = Hex("16 03 01 02 00 01");
    int n = 0;
    for (const TPort port : {TPort::Admin, TPort::Stream, TPort::HTTP}) {
        for (int i = 0; i < (port == TPort::HTTP ? OnHTTP : OnEachSocketPort); ++i, ++n) {
            const int fd = ConnectLoopback(PortOf(s.Service, port), SpreadLoopbackAddress(3, static_cast<unsigned>(n)).c_str());
            ASSERT_GE(fd, 0) << NameOf(port) << " " << i;
            s.Fds.push_back(fd);
            ASSERT_EQ(::send(fd, stall.data(), stall.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stall.size()));
        }
        const uint16_t listening = PortOf(s.Service, port);
        ASSERT_TRUE(SpinUntil([listening] { return UntakenOnPort(listening) == 0; })) << NameOf(port);
    }
    // The HTTP port's connections wait on threads of their own (but for a few, should a short thread counted at
    // the start have ended since).
    ASSERT_TRUE(SpinUntil([&] { return ProcessThreads(pid) >= settled + OnHTTP - 4; }))
        << ProcessThreads(pid) << " threads, " << settled << " before the stalls";
    EXPECT_EQ(ClosedByTheServer(s.Fds), 0);
    const long grown = ResidentKilobytes(pid) - before;
    EXPECT_LE(grown, Stalled * MostKiBEach) << grown << " KiB for " << Stalled << " stalled connections";
    EXPECT_EQ(HTTPSStatus(s.Service.HTTPTLSPort, "/Interface/Network/GetStatus", "127.0.0.1"), 200);
}
