// For the tests that need an address of this machine that is not loopback: the calling test runs again, in a
// process of its own, inside a network namespace of its own (made by the unshare program, with a user
// namespace when not root), where the loopback interface also carries PrivateNetworkAddress. The test and
// every program it starts live there; nothing outside sees the address. Header-only.
#pragma once

#include "ChildProcessTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fc::test {

constexpr const char* PrivateNetworkAddress = "10.77.0.1";
constexpr const char* PrivateNetworkMarker = "FC_TEST_PRIVATE_NETWORK";

// Whether this is the run inside the namespace.
inline bool InPrivateNetwork()
{
    const char* marker = std::getenv(PrivateNetworkMarker);
    return marker && String(marker) == "1";
}

// Inside: brings the loopback interface up and gives it PrivateNetworkAddress/32 too; why it could not, or empty.
inline String SetUpPrivateNetwork()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return String("socket: ") + std::strerror(errno);
    String why;
    const auto call = [&](unsigned long request, ifreq& r, const char* what) {
        if (why.empty() && ::ioctl(fd, request, &r) != 0) why = String(what) + ": " + std::strerror(errno);
    };
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    call(SIOCGIFFLAGS, lo, "reading the flags of lo");
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    call(SIOCSIFFLAGS, lo, "bringing lo up");
    ifreq alias{};
    std::strncpy(alias.ifr_name, "lo:77", IFNAMSIZ - 1);
    const auto setAddress = [](sockaddr& where, const char* text) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &in.sin_addr);
        std::memcpy(&where, &in, sizeof in);
    };
    setAddress(alias.ifr_addr, PrivateNetworkAddress);
    call(SIOCSIFADDR, alias, "adding the address");
    setAddress(alias.ifr_netmask, "255.255.255.255");
    call(SIOCSIFNETMASK, alias, "setting its mask");
    ::close(fd);
    return why;
}

// Outside: runs the current test again inside a namespace. Empty when it ran (Result holds how it ended); else
// why it could not, for the test's skip.
inline String RunInPrivateNetwork(TProgramResult& Result)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const String filter = String("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "the test program's own path cannot be read";
    const std::vector<String> inner{"env", String(PrivateNetworkMarker) + "=1", String(self, static_cast<size_t>(length)),
                                    filter};
    // A user namespace lets a user who is not root own the network namespace; root may not need one.
    std::vector<std::vector<String>> ways{{"--user", "--map-root-user", "--net", "--"}};
    if (::geteuid() == 0) ways.insert(ways.begin(), {"--net", "--"});
    String why = "no network namespace could be made";
    for (std::vector<String> args : ways) {
        args.insert(args.end(), inner.begin(), inner.end());
        TChildProcess run("unshare", args);
        Result.Code = run.WaitExit(std::chrono::seconds(120));
        Result.Out = run.Out;
        Result.Err = run.Err;
        if (Result.Code == 127 && Result.Out.empty()) return "the unshare program (util-linux) is not installed";
        // The test program ran: whatever its result, it is the test's.
        if (Result.Out.find("[==========] Running") != String::npos) return {};
        why = "no network namespace could be made (unshare: " + Result.Err.substr(0, Result.Err.find('\n')) + ")";
    }
    return why;
}

} // namespace fc::test
