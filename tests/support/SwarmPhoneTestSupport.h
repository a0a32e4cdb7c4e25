// Many connections on the loopback at once, driven from one poll loop: a peer of any kind, and a crowd of
// phones that are all challenged before any answers, then each authenticates and streams. Header-only.
#pragma once

#include "FreePortTestSupport.h"
#include "UPhoneSimulator.h"
#include "UStreamProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fc::test {

class TPolledPeer {
public:
    explicit TPolledPeer(uint16_t port) : Fd(ConnectLoopback(port))
    {
        if (Fd < 0) throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
        // A small send buffer: a peer the service refuses learns it after a few blocks, not megabytes.
        const int sendBuffer = 32 * 1024;
        ::setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
    }
    virtual ~TPolledPeer() { ::close(Fd); }
    TPolledPeer(const TPolledPeer&) = delete;
    TPolledPeer& operator=(const TPolledPeer&) = delete;

    // The events it waits for; 0 once it is done (or closed).
    virtual short Wants() const = 0;
    virtual void Handle(short revents) = 0;

    const int Fd;
    bool Closed = false;

protected:
    // Hands everything that has arrived to Take; an end or a reset marks the peer closed.
    void ReadAll(const std::function<void(const uint8_t*, size_t)>& take)
    {
        uint8_t block[4096];
        for (;;) {
            const ssize_t n = ::recv(Fd, block, sizeof block, 0);
            if (n > 0) {
                take(block, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Closed = true;
            return;
        }
    }
    // What the socket takes now of the bytes; a refusal marks the peer closed.
    size_t SendSome(const uint8_t* data, size_t len)
    {
        const ssize_t n = ::send(Fd, data, len, MSG_NOSIGNAL);
        if (n > 0) return static_cast<size_t>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK) Closed = true;
        return 0;
    }
};

// Drives the peers until none wants anything more; false when Go, asked between rounds, says stop, or at
// the deadline.
template <class TPeer>
bool PollPeers(const std::vector<std::unique_ptr<TPeer>>& peers, std::chrono::steady_clock::time_point deadline,
               const std::function<bool()>& go = [] { return true; })
{
    std::vector<pollfd> fds;
    std::vector<TPeer*> owners;
    for (;;) {
        fds.clear();
        owners.clear();
        for (const auto& peer : peers) {
            if (const short wants = peer->Closed ? 0 : peer->Wants()) {
                fds.push_back({peer->Fd, wants, 0});
                owners.push_back(peer.get());
            }
        }
        if (fds.empty()) return true;
        if (!go() || std::chrono::steady_clock::now() > deadline) return false;
        if (::poll(fds.data(), fds.size(), 100) < 0) return false;
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) owners[i]->Handle(fds[i].revents);
    }
}

// A phone. It keeps its challenge until Answer; once accepted it sends a description and frames.
class TSwarmPhone : public TPolledPeer {
public:
    TSwarmPhone(uint16_t port, const String& key) : TPolledPeer(port), FKey(key)
    {
        FReader.OnChallenge = [this](const TAuthBytes& nonce) {
            FNonce = nonce;
            Challenged = true;
        };
        FReader.OnResult = [this](uint8_t, uint8_t code) {
            Result = code;
            if (code != KRXResultAccepted) return;
            TPhoneSimOptions description;
            description.Brand = "Swarm";
            Queue(BuildTextPacket(BuildDeviceDescription(description)));
            static const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
            for (int i = 0; i < 3; ++i) Queue(BuildMediaPacket("swarm", KRXMediaVideo, KRXVideoJPEG, jpeg, sizeof jpeg));
        };
    }

    void Answer()
    {
        Queue(BuildAuthAnswerPacket("swarm", ComputeAuthAnswer(FNonce, FKey)));
        FAnswered = true;
    }
    // Accepted, and everything it had to say has left.
    bool Streamed() const { return Result == KRXResultAccepted && FOut.empty(); }

    // Until answered it waits for its challenge; then until it has streamed.
    short Wants() const override
    {
        if (FAnswered ? Streamed() : Challenged) return 0;
        return static_cast<short>(POLLIN | (FOut.empty() ? 0 : POLLOUT));
    }
    void Handle(short revents) override
    {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            ReadAll([this](const uint8_t* data, size_t len) { FIn.insert(FIn.end(), data, data + len); });
            const int64_t used = FReader.InputData(FIn.data(), FIn.size());
            if (used < 0) Closed = true;
            if (used > 0) FIn.erase(FIn.begin(), FIn.begin() + used);
        }
        while (!Closed && !FOut.empty()) {
            const size_t n = SendSome(FOut.data(), FOut.size());
            if (n == 0) break;
            FOut.erase(FOut.begin(), FOut.begin() + static_cast<ptrdiff_t>(n));
        }
    }

    bool Challenged = false;
    int Result = -1;

private:
    void Queue(const TBytes& packet) { FOut.insert(FOut.end(), packet.begin(), packet.end()); }

    const String FKey;
    TAuthBytes FNonce{};
    bool FAnswered = false;
    TPhoneStreamReader FReader;
    TBytes FIn;
    TBytes FOut;
};

using TPhones = std::vector<std::unique_ptr<TSwarmPhone>>;

// Every phone is challenged before any answers, so all wait to authenticate at the same moment; then each
// answers and streams. False at the deadline.
inline bool RunPhones(TPhones& phones, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!PollPeers(phones, deadline)) return false;
    for (auto& phone : phones)
        if (!phone->Closed) phone->Answer();
    return PollPeers(phones, deadline);
}

} // namespace fc::test
