// A phone on a blocking loopback socket, leaving from a given loopback address, that takes its challenge and
// answers it when told: for measuring what keeps a slow phone out. Header-only.
#pragma once

#include "FreePortTestSupport.h"
#include "UPhoneSimulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace fc::test {

class TAuthenticatingPhone {
public:
    TAuthenticatingPhone(uint16_t port, const char* from) : FFd(ConnectLoopback(port, from))
    {
        FReader.OnChallenge = [this](const TAuthBytes& nonce) {
            FNonce = nonce;
            FChallenged = true;
        };
        FReader.OnResult = [this](uint8_t, uint8_t code) { FResult = code; };
    }
    ~TAuthenticatingPhone()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TAuthenticatingPhone(const TAuthenticatingPhone&) = delete;
    TAuthenticatingPhone& operator=(const TAuthenticatingPhone&) = delete;

    bool Challenged() { return ReadUntil([this] { return FChallenged; }); }
    // The result code, or -1 when none came.
    int Answer(const String& key)
    {
        const TBytes packet = BuildAuthAnswerPacket("slow", ComputeAuthAnswer(FNonce, key));
        if (::send(FFd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) return -1;
        return ReadUntil([this] { return FResult >= 0; }) ? FResult : -1;
    }

private:
    // False when the service closes, at a bad packet, or after ten seconds.
    bool ReadUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (FFd >= 0 && !done() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t block[4096];
            const ssize_t n = ::recv(FFd, block, sizeof block, 0);
            if (n <= 0) return false;
            FIn.insert(FIn.end(), block, block + n);
            const int64_t used = FReader.InputData(FIn.data(), FIn.size());
            if (used < 0) return false;
            FIn.erase(FIn.begin(), FIn.begin() + used);
        }
        return done();
    }

    int FFd;
    TPhoneStreamReader FReader;
    TBytes FIn;
    TAuthBytes FNonce{};
    bool FChallenged = false;
    int FResult = -1;
};

} // namespace fc::test
