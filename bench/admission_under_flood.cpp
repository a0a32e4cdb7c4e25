// Whether a slow client gets in while one address floods a port that waits for logins. A thread opens bare
// connections from 127.0.0.1 at the given rate and never logs in (it holds the last --held of them and
// closes older ones itself); meanwhile a client on 127.0.0.2 connects --tries times and, to play a long
// round trip, waits --round-trip-ms after the service's first words before it logs in (administration port)
// or answers its challenge (stream port, --stream, with the service's --key). Loopback only.
//
//   admission_under_flood --port N [--stream] [--key TEXT] [--rate 2000] [--round-trip-ms 300] [--tries 20]
//                         [--held 1000]
//
// The service runs already (its port printed at start). Prints the tries that got in and the flood's rate;
// exit status 1 when fewer than 19 in 20 got in.
#include "AuthenticatingPhoneTestSupport.h"
#include "UAdminClient.h"
#include "UFieldCasterServerLibrary.h"
#include "UPhoneSimulator.h"
#include "UStreamProtocol.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

using namespace fc;
using namespace fc::test;
using Clock = std::chrono::steady_clock;

namespace {

struct TOptions {
    uint16_t Port = 0;
    bool Stream = false;
    String Key = DefaultApplicationKey;
    int Rate = 2000;
    int RoundTripMs = 300;
    int Tries = 20;
    size_t Held = 1000;
};

void Flood(const TOptions& o, const std::atomic<bool>& stop, std::atomic<long>& opened)
{
    std::deque<int> held;
    const auto interval = std::chrono::nanoseconds(1000000000L / o.Rate);
    auto next = Clock::now();
    while (!stop) {
        std::this_thread::sleep_until(next);
        next += interval;
        const int fd = ConnectLoopback(o.Port);
        if (fd < 0) continue;
        ++opened;
        held.push_back(fd);
        if (held.size() > o.Held) {
            ::close(held.front());
            held.pop_front();
        }
    }
    for (const int fd : held) ::close(fd);
}

bool AdministratorGetsIn(const TOptions& o)
{
    try {
        TAdminClient client(std::chrono::seconds(5));
        client.SetLocalAddress("127.0.0.2");
        client.Connect("127.0.0.1", o.Port, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(o.RoundTripMs));
        return client.Login("");
    } catch (const EAdminClientError&) {
        return false;
    }
}

bool PhoneGetsIn(const TOptions& o)
{
    TAuthenticatingPhone phone(o.Port, "127.0.0.2");
    if (!phone.Challenged()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(o.RoundTripMs));
    return phone.Answer(o.Key) == KRXResultAccepted;
}

bool ParseOptions(int argc, char** argv, TOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const String arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--stream") {
            o.Stream = true;
            continue;
        }
        if (!value) return false;
        ++i;
        if (arg == "--port") o.Port = static_cast<uint16_t>(std::atoi(value));
        else if (arg == "--key") o.Key = value;
        else if (arg == "--rate") o.Rate = std::max(1, std::atoi(value));
        else if (arg == "--round-trip-ms") o.RoundTripMs = std::atoi(value);
        else if (arg == "--tries") o.Tries = std::atoi(value);
        else if (arg == "--held") o.Held = static_cast<size_t>(std::max(1, std::atoi(value)));
        else return false;
    }
    return o.Port != 0;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: admission_under_flood --port N [--stream] [--key TEXT] [--rate N] "
                             "[--round-trip-ms N] [--tries N] [--held N]\n");
        return 2;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> opened{0};
    const auto start = Clock::now();
    std::thread flood([&] { Flood(o, stop, opened); });
    int got = 0;
    for (int i = 0; i < o.Tries; ++i) got += (o.Stream ? PhoneGetsIn(o) : AdministratorGetsIn(o)) ? 1 : 0;
    stop = true;
    flood.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s port %u: %d of %d got in with a %d ms round trip; flood %ld connections in %.1f s (%.0f/s)\n",
                o.Stream ? "stream" : "administration", o.Port, got, o.Tries, o.RoundTripMs, opened.load(), seconds,
                opened.load() / seconds);
    return got * 20 >= o.Tries * 19 ? 0 : 1;
}
