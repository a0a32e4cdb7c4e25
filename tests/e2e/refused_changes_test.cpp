// The real services over changes they cannot carry out: a listener moved to a port another program holds, a log
// folder the service cannot write; each refused with the reason, which fc-admin prints, nothing of it stored and
// what serves left serving. Also what a start tells of the ports, and a day's log too large for one answer.
#include "FreePortTestSupport.h"
#include "FullStoreTestSupport.h"
#include "HTTPTestClient.h"
#include "ProcessStatTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "StoredSettingsTestSupport.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fc::refusedchangestest {

using namespace fc::test;
using namespace fc::test::storedsettings;

class RefusedChanges : public ::testing::TestWithParam<TServiceKind> {
protected:
    RefusedChanges()
    {
        TRegistryStore store(Sandbox.Registry);
        const String general = Kind().ConfigKey + "\\General";
        EXPECT_TRUE(store.OpenKey(LM, general, true) && store.WriteString(LM, general, "AdminPassword", Password));
        EXPECT_TRUE(store.OpenKey(LM, Network(), true));
    }

    const TServiceKind& Kind() const { return GetParam(); }
    String Network() const { return Kind().ConfigKey + "\\Network"; }
    void Store(const String& key, const String& name, uint32_t value)
    {
        TRegistryStore store(Sandbox.Registry);
        ASSERT_TRUE(store.OpenKey(LM, key, true) && store.WriteDWord(LM, key, name, value)) << store.LastError();
    }
    String Stored(const String& key, const String& name)
    {
        TChildProcess fcreg(ProgramPath("fcreg"), {"--registry", Sandbox.Registry, "get", "HKLM\\" + key, name});
        fcreg.WaitExit();
        return fcreg.Out;
    }
    // The service on the sandbox's registry: the HTTP port as stored (no replacement), the others free ones.
    std::unique_ptr<TServiceProcess> StartOnStoredHTTPPort(std::vector<String> wrapper = {})
    {
        std::vector<String> args{"--registry", Sandbox.Registry, "--admin-port", "0"};
        if (Kind().Service == TService::Streaming) args.insert(args.end(), {"--stream-port", "0"});
        auto service = wrapper.empty() ? std::make_unique<TServiceProcess>(Kind().Service, args)
                                       : std::make_unique<TServiceProcess>(Kind().Service, args, wrapper);
        EXPECT_TRUE(service->WaitStarted()) << service->Out << service->Err;
        return service;
    }
    TProgramResult Admin(uint16_t port, std::vector<String> args) { return RunFcAdmin(port, Password, std::move(args)); }

    TServiceSandbox Sandbox{"fc-refused-changes"};
};

// The HTTP port, plain or TLS, moved to a port another program holds: refused with the reason, nothing stored,
// the old port still answers. Moved to a free one: taken, and served there.
TEST_P(RefusedChanges, AListenerMovedToAHeldPortIsRefusedAndTheOldOneServes)
{
    const TReservedPort configured, free, adminTLS, streamTLS;
    Store(Network(), "HTTPPort", configured);
    // Switched on below: the other TLS twins on ports of their own, not on defaults another program may hold.
    Store(Network(), "SSL_AdminPort", adminTLS);
    Store(Network(), "SSL_StreamPort", streamTLS);
    auto service = StartOnStoredHTTPPort();
    ASSERT_EQ(service->HTTPPort, configured.Port());
    const TListeningHolder held(true);
    ASSERT_NE(held.Port(), 0);
    const String port = std::to_string(held.Port());
    const struct {
        std::vector<String> Change;
        String Reason;
    } cases[] = {
        {{"Network.HTTPPort=" + port}, "HTTP listener port " + port + " not open: Address already in use"},
        {{"UseSSL=True", "SSL.HTTPPort=" + port}, "HTTP TLS listener port " + port + " not open: Address already in use"},
    };
    for (const auto& c : cases) {
        std::vector<String> args{"config", "set"};
        args.insert(args.end(), c.Change.begin(), c.Change.end());
        const TProgramResult set = Admin(service->AdminPort, args);
        EXPECT_EQ(set.Code, 1) << set.Out;
        EXPECT_EQ(set.Err, "fc-admin: the service refused the change: " + c.Reason + "\n");
        EXPECT_GT(HTTPGet(configured, "/Interface/Network/GetStatus").Status, 0) << "the old port answers";
        EXPECT_EQ(Stored(Network(), "HTTPPort"), std::to_string(configured.Port()) + "\n");
        EXPECT_EQ(Stored(Network(), "SSL_UseSSL"), "");
    }
    const String moved = std::to_string(free.Port());
    const TProgramResult set = Admin(service->AdminPort, {"config", "set", "Network.HTTPPort=" + moved});
    EXPECT_EQ(set.Code, 0) << set.Err;
    EXPECT_GT(HTTPGet(free, "/Interface/Network/GetStatus").Status, 0) << "the new port answers";
    EXPECT_EQ(Stored(Network(), "HTTPPort"), moved + "\n");
    EXPECT_EQ(service->Stop(), 0);
    for (const auto& c : cases)
        EXPECT_EQ(Occurrences(Sandbox.Logged(Kind().Service, *service), "Configuration change refused: " + c.Reason), 1u)
            << Sandbox.Logged(Kind().Service, *service);
}

// A reload of ports changed by hand moves each listener whose new port opens; one whose new port another program
// holds stays where it is and is named once, with the reason.
TEST_P(RefusedChanges, AReloadMovesTheListenersItCanAndNamesTheOneItCannot)
{
    const TReservedPort admin, http, movedAdmin;
    Store(Network(), "AdminPort", admin);
    Store(Network(), "HTTPPort", http);
    std::vector<String> args{"--registry", Sandbox.Registry};
    if (Kind().Service == TService::Streaming) args.insert(args.end(), {"--stream-port", "0"});
    auto service = std::make_unique<TServiceProcess>(Kind().Service, args);
    ASSERT_TRUE(service->WaitStarted()) << service->Out << service->Err;
    ASSERT_EQ(service->AdminPort, admin.Port());
    ASSERT_EQ(service->HTTPPort, http.Port());

    const TListeningHolder held(true);
    ASSERT_NE(held.Port(), 0);
    Store(Network(), "AdminPort", movedAdmin);
    Store(Network(), "HTTPPort", held);
    const TProgramResult reload = Admin(admin, {"config", "get"});
    EXPECT_EQ(reload.Code, 0) << reload.Err;
    const TProgramResult moved = Admin(movedAdmin, {"config", "get"});
    EXPECT_EQ(moved.Code, 0) << moved.Err;
    EXPECT_NE(moved.Out.find("Network.HTTPPort = " + std::to_string(held.Port())), String::npos) << moved.Out;
    EXPECT_EQ(Admin(admin, {"config", "get"}).Code, 1) << "the old administration port is closed";
    EXPECT_GT(HTTPGet(http, "/Interface/Network/GetStatus").Status, 0) << "the HTTP listener stays";
    EXPECT_EQ(service->Stop(), 0);
    const String told = "HTTP listener port " + std::to_string(held.Port()) +
                        " not open: Address already in use; the HTTP listener stays where it is";
    EXPECT_EQ(Occurrences(Sandbox.Logged(Kind().Service, *service), told), 1u) << Sandbox.Logged(Kind().Service, *service);
}

// TLS ports are served as stored, with TLS on: one outside 1 to 65535 is told at start and opens no TLS listener
// (0 asks for none), and a set of TLS port 0 is answered 0 by the next get.
TEST_P(RefusedChanges, TLSPortsAreServedAsStoredAndOnesOutsideTheRangeOpenNoListener)
{
    const bool streaming = Kind().Service == TService::Streaming;
    Store(Network(), "SSL_UseSSL", 1);
    Store(Network(), "SSL_AdminPort", 70000);
    Store(Network(), "SSL_HTTPPort", 0);
    if (streaming) Store(Network(), "SSL_StreamPort", 0);
    auto service = Sandbox.Start(Kind().Service);
    const String config = Admin(service->AdminPort, {"config", "get"}).Out;
    EXPECT_NE(config.find("Network.SSL.AdminPort = 70000"), String::npos) << config;
    EXPECT_NE(config.find("Network.SSL.HTTPPort = 0"), String::npos) << config;
    std::set<int> plain{service->AdminPort, service->HTTPPort};
    if (streaming) plain.insert(service->StreamPort);
    EXPECT_EQ(ProcessListeningPorts(service->Pid()), plain);

    const TProgramResult set = Admin(service->AdminPort, {"config", "set", "Network.SSL.AdminPort=0"});
    EXPECT_EQ(set.Code, 0) << set.Err;
    const String next = Admin(service->AdminPort, {"config", "get"}).Out;
    EXPECT_NE(next.find("Network.SSL.AdminPort = 0"), String::npos) << next;
    EXPECT_EQ(Stored(Network(), "SSL_AdminPort"), "0\n");
    EXPECT_EQ(ProcessListeningPorts(service->Pid()), plain);
    EXPECT_EQ(service->Stop(), 0);
    for (const char* told : {"Network.SSL.AdminPort 70000 is not a port from 1 to 65535: no TLS listener opens for it",
                             "Network.SSL.HTTPPort 0 is not a port from 1 to 65535: no TLS listener opens for it"})
        EXPECT_EQ(Occurrences(service->Err, told), 1u) << service->Err;
    EXPECT_EQ(service->Err.find("SSL_AdminPort (dword"), String::npos) << service->Err;
}

INSTANTIATE_TEST_SUITE_P(Services, RefusedChanges, ::testing::Values(Streaming, Control),
                         [](const auto& info) { return String(info.param.Program); });

// ---- The streaming server's log ----------------------------------------------------------------------------

class RefusedLogChanges : public RefusedChanges {};

// A folder the service cannot write (a file in its place; one without write permission, as root without the
// capabilities that override it) is refused with the reason and not stored; the log goes on where it was.
TEST_P(RefusedLogChanges, ALogFolderTheServiceCannotWriteIsRefused)
{
    const String file = Sandbox.Dir.Path + "/a-file";
    std::ofstream(file) << "x";
    const String locked = Sandbox.Dir.Path + "/locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    const std::vector<String> unprivileged = Unprivileged();
    auto service = std::make_unique<TServiceProcess>(
        Kind().Service,
        std::vector<String>{"--registry", Sandbox.Registry, "--admin-port", "0", "--http-port", "0", "--stream-port", "0"},
        unprivileged);
    ASSERT_TRUE(service->WaitStarted()) << service->Err;
    const struct {
        String Folder, Reason;
    } cases[] = {
        {file + "/", "the log folder " + file + "/ is a file"},
        {locked + "/", "the log folder " + locked + "/ cannot be written: Permission denied"},
        {locked + "/deeper/", "the log folder " + locked + "/deeper/ cannot be made: Permission denied"},
    };
    for (const auto& c : cases) {
        const TProgramResult set = Admin(service->AdminPort, {"log-config", "set", "Directory=" + c.Folder});
        EXPECT_EQ(set.Code, 1) << set.Out;
        EXPECT_EQ(set.Err, "fc-admin: the service refused the change: " + c.Reason + "\n");
        EXPECT_EQ(Stored(LogKey, "Directory"), Sandbox.Dir.Path + "/\n");
    }
    EXPECT_EQ(Admin(service->AdminPort, {"log-config", "set", "Directory=" + Sandbox.Dir.Path + "/moved/"}).Code, 0);
    EXPECT_EQ(service->Stop(), 0);
    ::chmod(locked.c_str(), 0700);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    for (const auto& c : cases)
        EXPECT_EQ(Occurrences(service->Err, "Configuration change refused: " + c.Reason), 1u) << service->Err;
}

// A day's log of 20 MB is answered with its latest lines that fit and a first line that says how many were left
// out, and the answer costs the service a small part of what reading the whole day cost (about 250 MB).
TEST_P(RefusedLogChanges, ADaysLogTooLargeForOneAnswerIsAnsweredWithItsLatestLines)
{
    {
        std::ofstream day(Sandbox.Dir.Path + "/LogFC_20210305.txt", std::ios::binary);
        const String pad(40, '.');
        for (int i = 0; i < 210000; ++i)
            day << "COD:1 05/03/2021 - 14:07:09: DeviceName: DEVICE_" << i << " " << pad << "\r\n";
    }
    ASSERT_GT(std::filesystem::file_size(Sandbox.Dir.Path + "/LogFC_20210305.txt"), 20u * 1000 * 1000);
    auto service = Sandbox.Start(Kind().Service);
    // The start's own peak first, with a login and an answer behind it.
    ASSERT_EQ(Admin(service->AdminPort, {"log-config", "get"}).Code, 0);
    const long before = PeakResidentKilobytes(service->Pid());
    const TProgramResult day = Admin(service->AdminPort, {"log-data", "05/03/2021"});
    const long after = PeakResidentKilobytes(service->Pid());
    EXPECT_EQ(service->Stop(), 0);
    ASSERT_EQ(day.Code, 0) << day.Err;
    const size_t firstEnd = day.Out.find('\n');
    ASSERT_NE(firstEnd, String::npos);
    const String first = day.Out.substr(0, firstEnd);
    const size_t leftOut = std::stoul(first);
    EXPECT_NE(first.find(" earlier lines of this day's log left out: the "), String::npos) << first;
    const size_t kept = Occurrences(day.Out, "\n") - 1;
    EXPECT_EQ(leftOut + kept, 210000u);
    EXPECT_GT(kept, 10000u);
    EXPECT_NE(day.Out.find("DEVICE_209999 " + String(40, '.') + "\n"), String::npos) << "the day's last line";
    EXPECT_NE(day.Out.find("DEVICE_" + std::to_string(leftOut) + " "), String::npos) << "the first line kept";
    ASSERT_GT(before, 0);
    // Measured: about 34 MB; read whole, the day cost about 250 MB and no answer.
    EXPECT_LT(after - before, 96L * 1024) << "peak KiB before " << before << ", after " << after;
}

// A day that fits one answer is answered whole, every line in file order, though it is larger than the budget a
// longer day's latest lines get.
TEST_P(RefusedLogChanges, ADaysLogThatFitsOneAnswerIsAnsweredWhole)
{
    {
        std::ofstream day(Sandbox.Dir.Path + "/LogFC_20210305.txt", std::ios::binary);
        const String pad(4050, '.');
        for (int i = 0; i < 1200; ++i)
            day << "COD:1 05/03/2021 - 14:07:09: DeviceName: DEVICE_" << i << " " << pad << "\r\n";
    }
    ASSERT_GT(std::filesystem::file_size(Sandbox.Dir.Path + "/LogFC_20210305.txt"), 4900u * 1000);
    auto service = Sandbox.Start(Kind().Service);
    const TProgramResult day = Admin(service->AdminPort, {"log-data", "05/03/2021"});
    EXPECT_EQ(service->Stop(), 0);
    ASSERT_EQ(day.Code, 0) << day.Err;
    EXPECT_EQ(Occurrences(day.Out, "\n"), 1200u);
    EXPECT_EQ(day.Out.rfind("COD:1 05/03/2021 - 14:07:09: DeviceName: DEVICE_0 " + String(4050, '.') + "\n", 0), 0u)
        << day.Out.substr(0, 120);
    EXPECT_NE(day.Out.find("DEVICE_1199 "), String::npos);
}

// With the stream port's IPv4 address held by another program, the service listens on IPv6 alone, and says the
// port it listens on.
TEST_P(RefusedLogChanges, ThePrintedStreamPortIsTheOneListenedOn)
{
    const TListeningHolder held(false);
    ASSERT_NE(held.Port(), 0);
    auto service = Sandbox.Start(Kind().Service, {"--stream-port", std::to_string(held.Port())});
    const bool v6 = service->Err.find("stream listener :: port") == String::npos;
    EXPECT_EQ(service->Stop(), 0);
    EXPECT_NE(service->Err.find("stream listener 0.0.0.0 port " + std::to_string(held.Port()) + " not open"), String::npos)
        << service->Err;
    if (!v6) GTEST_SKIP() << "no IPv6 here: no stream listener opens, and the service says port 0";
    EXPECT_EQ(service->StreamPort, held.Port()) << service->Out;
}

INSTANTIATE_TEST_SUITE_P(Streaming, RefusedLogChanges, ::testing::Values(Streaming),
                         [](const auto& info) { return String(info.param.Program); });

} // namespace fc::refusedchangestest
