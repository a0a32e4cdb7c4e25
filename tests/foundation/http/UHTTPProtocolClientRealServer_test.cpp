// The HTTP client against a real web server from the distribution, started for this program alone as a
// child process on a free loopback port (IPv4, and IPv6 where the machine has it) with a throw-away folder
// under TMPDIR for its configuration, files and logs. Skipped where the server is not installed.
#include "UHTTPProtocol.h"

#include "ULibrary.h"
#include "UMessageLoop.h"
#include "UTTCPSocketThread.h"

#include "ChildProcessTestSupport.h"
#include "FreePortTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "MachineTestSupport.h"
#include "TestFiles.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

namespace fs = std::filesystem;

const char* const ServerProgram = "nginx";
const size_t BigFileSize = 12 * 1000 * 1000;
const std::string SmallText = "small and plain\n";
const std::string SecretText = "behind the password\n";

// The server's program: on the PATH, or where the distribution puts it.
std::string FindServer()
{
    std::vector<fs::path> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        for (size_t at = 0; at <= p.size();) {
            const size_t end = std::min(p.find(':', at), p.size());
            dirs.emplace_back(p.substr(at, end - at));
            at = end + 1;
        }
    }
    dirs.emplace_back("/usr/sbin");
    for (const auto& d : dirs) {
        const fs::path candidate = d / ServerProgram;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

char BigFileByte(size_t i)
{
    return static_cast<char>('A' + (i * 13 + i / 65536) % 26);
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Whether the process has ended (and waits to be collected), without collecting it.
bool Ended(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(") ");
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Whether something accepts on the address now.
bool Accepts(int family, uint16_t port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET6) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = htons(port);
        len = sizeof a6;
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(a);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4.sin_port = htons(port);
        len = sizeof a4;
    }
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    ::close(fd);
    return ok;
}

// One server for the whole program: a 12 MB file, a small one, a folder behind Basic authentication and
// at most two requests per kept connection.
class TRealServer {
public:
    TRealServer()
    {
        Program = FindServer();
        if (Program.empty()) return;
        Scratch = std::make_unique<TTempDir>("fc-http-client");
        Dir = Scratch->Path;
        fs::create_directories(Dir / "www" / "private");
        std::string big(BigFileSize, '\0');
        for (size_t i = 0; i < BigFileSize; ++i)
            big[i] = BigFileByte(i);
        WriteFile(Dir / "www" / "big.bin", big);
        WriteFile(Dir / "www" / "small.txt", SmallText);
        WriteFile(Dir / "www" / "private" / "secret.txt", SecretText);

        TChildProcess hash("openssl", {"passwd", "-apr1", "pa55word"});
        if (hash.WaitExit() != 0 || hash.Out.empty()) {
            Error = "openssl passwd: " + hash.Err;
            return;
        }
        WriteFile(Dir / "htpasswd", "viewer:" + hash.Out);

        // The port is held on the IPv4 address only: one taken on the IPv6 one makes another try.
        for (int attempt = 0; attempt < 3 && !Server; ++attempt)
            Start();
    }
    ~TRealServer()
    {
        if (Server) Server->Stop();
        Server.reset();
    }

    bool Running() const { return Server != nullptr; }
    std::string ReadLog() const
    {
        std::ifstream in(Dir / "error.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string Program;
    std::unique_ptr<TTempDir> Scratch;
    fs::path Dir;
    uint16_t Port = 0;
    std::unique_ptr<TReservedPort> Reserved;  // held while the server lives; it reuses addresses
    std::string Error;
    std::unique_ptr<TChildProcess> Server;

private:
    void Start()
    {
        Reserved = std::make_unique<TReservedPort>();
        Port = *Reserved;
        // Quoted: TMPDIR may hold blanks.
        const std::string d = Dir.string();
        const auto in = [&d](const std::string& name) { return "\"" + d + "/" + name + "\""; };
        const std::string port = std::to_string(Port);
        WriteFile(Dir / "server.conf",
                  // Started as root, its workers would run as another user, who may not reach a private TMPDIR.
                  std::string(::geteuid() == 0 ? "user root;\n" : "") +
                  "worker_processes 1;\n"
                  "error_log " + in("error.log") + ";\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  access_log " + in("access.log") + ";\n"
                  "  client_body_temp_path " + in("body") + ";\n"
                  "  proxy_temp_path " + in("proxy") + ";\n"
                  "  fastcgi_temp_path " + in("fastcgi") + ";\n"
                  "  uwsgi_temp_path " + in("uwsgi") + ";\n"
                  "  scgi_temp_path " + in("scgi") + ";\n"
                  "  default_type application/octet-stream;\n"
                  "  keepalive_requests 2;\n"
                  "  server {\n"
                  "    listen 127.0.0.1:" + port + ";\n"
                  + (LoopbackIPv6() ? "    listen [::1]:" + port + ";\n" : "") +
                  "    root " + in("www") + ";\n"
                  "    location /private/ {\n"
                  "      auth_basic \"cams\";\n"
                  "      auth_basic_user_file " + in("htpasswd") + ";\n"
                  "    }\n"
                  "  }\n"
                  "}\n");
        const std::vector<std::string> args = {"-p", d + "/", "-c", d + "/server.conf", "-e", d + "/error.log",
                                               "-g", "daemon off; pid " + in("server.pid") + ";"};
        // A configuration the server refuses is told at once, not after the wait for its port.
        std::vector<std::string> check = args;
        check.insert(check.begin(), "-t");
        TChildProcess test(Program, check);
        if (test.WaitExit() != 0) {
            Error = "configuration refused: " + test.Err + ReadLog();
            return;
        }
        Server = std::make_unique<TChildProcess>(Program, args);
        bool ended = false;
        if (!SpinUntil([&] {
                ended = Ended(Server->Pid());
                return ended || (Accepts(AF_INET, Port) && (!LoopbackIPv6() || Accepts(AF_INET6, Port)));
            }) ||
            ended) {
            Error = "the server did not open its port: " + ReadLog();
            Server.reset();
        }
    }
};

class RealServerTest : public ::testing::TestWithParam<THTTPSocketType> {
protected:
    // The socket threads for the threaded transport, unless another set-up of the program started them.
    static void SetUpTestSuite()
    {
        if (!SocketThreadScheduler()) {
            OwnSocketThreads.emplace();
            InitUTTCPSocketThread();
            for (auto& p : StartProcs())
                p();
        }
        Shared = new TRealServer;
    }
    static void TearDownTestSuite()
    {
        delete Shared;
        Shared = nullptr;
        if (OwnSocketThreads) {
            for (auto& p : StopProcs())
                p();
            OwnSocketThreads.reset();
        }
    }

    void SetUp() override
    {
        if (Shared->Program.empty()) GTEST_SKIP() << "no " << ServerProgram << " installed";
        ASSERT_TRUE(Shared->Running()) << Shared->Error;
        Client = std::make_unique<THTTPProtocol>(GetParam());
        Client->Address = "127.0.0.1";
        Client->Port = Shared->Port;
        Client->OnConnected = [this](THTTPProtocol&, int) { ++Connects; };
        Client->OnDataReceived = [this](THTTPProtocol&, int32_t count) { Received += count; };
        Client->OnResponse = [this](THTTPProtocol&, const THTTPMessage& m, const THTTPResponseData& d, int part) {
            Statuses.push_back(std::to_string(m.StatusValue) + "/" + std::to_string(part) +
                               (m.StatusValue == THTTPProtocol::ErrorStatus ? ":" + m.ReasonPhrase : ""));
            Bodies.emplace_back(reinterpret_cast<const char*>(d.Data ? d.Data : reinterpret_cast<const uint8_t*>("")),
                                static_cast<size_t>(d.Len));
            if (part == 1 && Next < Chain.size()) Client->Get(Chain[Next++]);
        };
    }

    // Asks for the first URL; each next one is asked for from the answer before it.
    bool Fetch(std::vector<std::string> urls, size_t answers, std::chrono::milliseconds wait = Deadline)
    {
        Chain = std::move(urls);
        Next = 1;
        Client->Get(Chain[0]);
        return TMessageLoop::Current()->RunUntil([&] { return Statuses.size() >= answers; }, wait);
    }
    std::string JoinedStatuses() const
    {
        std::string out;
        for (const auto& s : Statuses)
            out += (out.empty() ? "" : "|") + s;
        return out;
    }

    static inline TRealServer* Shared = nullptr;
    // The procedure lists the suite's own socket threads came from.
    static inline std::optional<TSavedLibraryTables> OwnSocketThreads;
    std::unique_ptr<THTTPProtocol> Client;
    std::vector<std::string> Statuses;
    std::vector<std::string> Bodies;
    std::vector<std::string> Chain;
    size_t Next = 0;
    int Connects = 0;
    int64_t Received = 0;
};

} // namespace

TEST_P(RealServerTest, ATwelveMegabyteFileArrivesWhole)
{
    // Each read of the file waits its turn for a core: where many more threads run than there are cores,
    // twelve megabytes take longer than the usual wait.
    ASSERT_TRUE(Fetch({"/big.bin"}, 1, 6 * Deadline)) << JoinedStatuses() << " after " << Received << " bytes";
    EXPECT_EQ(JoinedStatuses(), "200/1");
    ASSERT_EQ(Bodies[0].size(), BigFileSize);
    size_t wrong = 0;
    for (size_t i = 0; i < BigFileSize && wrong == 0; ++i)
        if (Bodies[0][i] != BigFileByte(i)) wrong = i + 1;
    EXPECT_EQ(wrong, 0u) << "first wrong byte at " << wrong - 1;
}

// Without the brackets in its Host line the server answers 400.
TEST_P(RealServerTest, AnIPv6AddressIsAnswered)
{
    if (!LoopbackIPv6()) GTEST_SKIP() << NoLoopbackIPv6();
    Client->Address = "::1";
    ASSERT_TRUE(Fetch({"/small.txt"}, 1)) << JoinedStatuses();
    EXPECT_EQ(JoinedStatuses(), "200/1");
    EXPECT_EQ(Bodies[0], SmallText);
}

// Two requests per connection: the third, asked for from the second's answer, goes on a new connection.
TEST_P(RealServerTest, KeptConnectionsTheServerEndsLoseNoRequest)
{
    Client->ConnectionMode = 1;
    ASSERT_TRUE(Fetch({"/small.txt", "/small.txt", "/small.txt", "/small.txt", "/small.txt"}, 5)) << JoinedStatuses();
    EXPECT_EQ(JoinedStatuses(), "200/1|200/1|200/1|200/1|200/1");
    EXPECT_EQ(Connects, 3);
    for (const auto& b : Bodies)
        EXPECT_EQ(b, SmallText);
}

TEST_P(RealServerTest, BasicCredentialsGoWithTheFirstRequest)
{
    Client->UserName = "viewer";
    Client->Password = "pa55word";
    ASSERT_TRUE(Fetch({"/private/secret.txt"}, 1)) << JoinedStatuses();
    EXPECT_EQ(JoinedStatuses(), "200/1");
    EXPECT_EQ(Bodies[0], SecretText);
    EXPECT_EQ(Connects, 1);
}

TEST_P(RealServerTest, AWrongPasswordEndsInTheServersRefusal)
{
    Client->UserName = "viewer";
    Client->Password = "wrong";
    ASSERT_TRUE(Fetch({"/private/secret.txt"}, 1)) << JoinedStatuses();
    EXPECT_EQ(JoinedStatuses(), "401/0");
    EXPECT_EQ(Connects, 1 + Client->MaxAuthRetries);
}

INSTANTIATE_TEST_SUITE_P(Transports, RealServerTest, ::testing::Values(hsNormal, hsThreaded),
                         [](const auto& info) { return std::string(info.param == hsNormal ? "Normal" : "Threaded"); });
