// For the end-to-end tests of the streaming server: a simulated phone streaming to it on its own thread,
// collecting the audio the server sends it. Header-only: the programs that include it link phone_sim.
#pragma once

#include "ThreadTestSupport.h"
#include "UPhoneSimulator.h"
#include "UStreamProtocol.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace fc::test {

class TServicePhone {
public:
    // frames: how many it sends before it ends (0: until stopped).
    TServicePhone(uint16_t port, const String& appKey, uint64_t frames = 0)
    {
        TPhoneSimOptions o;
        o.Port = port;
        o.AppKey = appKey;
        o.Fps = 20;
        o.Stamp = true;
        o.Frames = frames;
        Options = o;
        FSim = std::make_unique<TPhoneSimulator>(o);
        FSim->OnServerMedia = [this](uint8_t kind, uint16_t format, const uint8_t* data, size_t len) {
            if (kind != KRXMediaAudio || format != KRXAudioPCM8k) return;
            std::lock_guard g(FLock);
            FAudio.append(reinterpret_cast<const char*>(data), len);
            FChanged.notify_all();
        };
        FResult = std::async(std::launch::async, [this] { return FSim->Run(); });
    }
    ~TServicePhone()
    {
        FSim->Stop();
        if (FResult.valid()) FResult.wait();
    }
    TServicePhone(const TServicePhone&) = delete;
    TServicePhone& operator=(const TServicePhone&) = delete;

    bool WaitAudio(size_t bytes)
    {
        std::unique_lock l(FLock);
        return FChanged.wait_for(l, Deadline, [&] { return FAudio.size() >= bytes; });
    }
    std::string Audio()
    {
        std::lock_guard g(FLock);
        return FAudio;
    }
    void Stop() { FSim->Stop(); }
    // The outcome, or -1 when the run did not end before the deadline.
    int Result()
    {
        if (FResult.valid()) {
            if (FResult.wait_for(Deadline) != std::future_status::ready) return -1;
            FOutcome = FResult.get();
        }
        return FOutcome;
    }

    TPhoneSimOptions Options;

private:
    std::unique_ptr<TPhoneSimulator> FSim;
    std::future<TPhoneSimExit> FResult;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FAudio;
    int FOutcome = -1;
};

} // namespace fc::test
