// For the tests of a port's places for connections that have not logged in: a flood past those places from
// several threads at once, while other threads' connections send bad bytes and hang up, so that victims are
// chosen among connections dropping for their own bytes; and the count of the lines that tell the closes.
// Header-only.
#pragma once

#include "AdminTestSupport.h"
#include "ThreadTestSupport.h"
#include "ToldLinesTestSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fc::test {

struct TAdmissionFloodSetup {
    uint16_t Port = 0;
    // Every connection first sends Hello (nothing when empty) and waits for the server's first bytes or its
    // close, so none is left waiting to be accepted once the threads are done.
    TBytes Hello;
    // One thread an address, each opening Each connections and keeping them: a slice of them each time a
    // batch of bad connections (below) is about to send.
    std::vector<std::string> FloodFrom;
    int Each = 60;
    // Threads on 127.0.0.1, each opening Rounds batches of Batch connections that hold their places until
    // the batch sends, while the flood comes in: every other one, one of Closers (the server must close it,
    // which the sender waits for); the others one of HangUps, hanging up at once.
    int BadThreads = 3;
    int Rounds = 4;
    int Batch = 4;
    std::vector<TBytes> Closers;
    std::vector<TBytes> HangUps;
};

class TAdmissionFlood {
public:
    explicit TAdmissionFlood(TAdmissionFloodSetup Setup) : FSetup(std::move(Setup)), FFlood(FSetup.FloodFrom.size()) {}

    // Starts every thread at once, with Alongside on one more thread until the others are done (it should
    // stop when Done is set), and returns when all have.
    void Run(const std::function<void(const std::atomic<bool>& Done)>& Alongside)
    {
        TGate go;
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        const int batches = FSetup.BadThreads * FSetup.Rounds;
        for (size_t t = 0; t < FSetup.FloodFrom.size(); ++t)
            threads.emplace_back([&, t] {
                go.Wait();
                for (int i = 0; i < FSetup.Each; ++i) {
                    if (batches > 0) FReady.WaitAtLeast(i * batches / FSetup.Each + 1);
                    FFlood[t].push_back(Connect(FSetup.FloodFrom[t].c_str()));
                }
            });
        for (int t = 0; t < FSetup.BadThreads; ++t)
            threads.emplace_back([&, t] {
                go.Wait();
                for (int round = 0; round < FSetup.Rounds; ++round) SendBadBatch(static_cast<size_t>(t + round));
            });
        std::thread alongside([&] {
            go.Wait();
            Alongside(done);
        });
        go.Open();
        for (std::thread& t : threads) t.join();
        done = true;
        alongside.join();
    }

    int FloodCount() const { return static_cast<int>(FSetup.FloodFrom.size()) * FSetup.Each; }
    int BadCount() const { return FSetup.BadThreads * FSetup.Rounds * FSetup.Batch; }
    // Connections the server neither answered nor closed, and bad ones it did not close, within the deadline.
    int Unserved() const { return FUnserved.load(); }

    // Waits until exactly Kept flood connections are still open at the client; FloodClosed tells how many
    // were closed at the last look.
    bool WaitFloodKept(int Kept, int& FloodClosed)
    {
        return SpinUntil([&] {
            FloodClosed = 0;
            for (auto& clients : FFlood)
                for (auto& c : clients) FloodClosed += c->Closed() || c->WaitClosed(std::chrono::milliseconds(5));
            return FloodClosed == FloodCount() - Kept;
        });
    }

private:
    void SendBadBatch(size_t Seed)
    {
        std::vector<std::unique_ptr<TRawFrameClient>> batch;
        for (int i = 0; i < FSetup.Batch; ++i) batch.push_back(Connect(nullptr));
        FReady.Add();
        for (size_t i = 0; i < batch.size(); ++i) {
            const std::vector<TBytes>& kind = i % 2 ? FSetup.HangUps : FSetup.Closers;
            try {
                batch[i]->Send(kind[(Seed + i / 2) % kind.size()]);
            } catch (const std::runtime_error&) {
                // Already closed to make room.
            }
            if (i % 2) batch[i].reset();
        }
        for (size_t i = 0; i < batch.size(); i += 2)
            if (!batch[i]->WaitClosed()) ++FUnserved;
    }

    std::unique_ptr<TRawFrameClient> Connect(const char* From)
    {
        auto client = std::make_unique<TRawFrameClient>(FSetup.Port, From);
        try {
            if (!FSetup.Hello.empty()) client->Send(FSetup.Hello);
        } catch (const std::runtime_error&) {
            // Already closed to make room.
        }
        if (!client->WaitBytes() && !client->Closed()) ++FUnserved;
        return client;
    }

    const TAdmissionFloodSetup FSetup;
    std::vector<std::vector<std::unique_ptr<TRawFrameClient>>> FFlood;
    std::atomic<int> FUnserved{0};
    TCounter FReady; // batches about to send
};

} // namespace fc::test
