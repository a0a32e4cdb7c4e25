// The media hot path: one device frame fanned out to the stream inputs of its slot and taken by their
// readers. Rates count deliveries (one frame reaching one reader); "frames_in" counts frames handed in.
#include "UStreamInput.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace fc;

namespace {

constexpr TDateTime KMs = 1.0 / 86400000.0;

struct TBenchFrame {
    TBytes Bytes;
    TMediaFrame Frame;

    TBenchFrame(int type, size_t len) : Bytes(len, 0x5A)
    {
        Frame.Data = Bytes.data();
        Frame.Len = static_cast<int32_t>(len);
        Frame.Timestamp = 45000.5;
        Frame.MediaKind = mkVideo;
        Frame.RawFrameType = type;
    }
};

void SetRates(benchmark::State& state, int64_t inputs, int64_t len)
{
    state.SetItemsProcessed(state.iterations() * inputs);
    state.SetBytesProcessed(state.iterations() * inputs * len);
    state.counters["frames_in"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One thread hands a JPEG frame in and then reads it out of every input, as each reader would: the cost
// per core of the fan-out and the take, without thread wake-ups.
void BM_FanOutAndTake(benchmark::State& state)
{
    const int inputs = static_cast<int>(state.range(0));
    const size_t len = static_cast<size_t>(state.range(1));
    TStreamerInput streamer;
    std::vector<TStreamInput*> readers;
    for (int i = 0; i < inputs; ++i) readers.push_back(streamer.GetNewMediaStreamer("DEVICE_1"));
    TBenchFrame f(1, len);
    for (auto _ : state) {
        f.Frame.Timestamp += KMs;
        streamer.InputMediaFrame("DEVICE_1", f.Frame);
        for (TStreamInput* r : readers) {
            TMediaFrame out;
            r->GetMediaFrame(out);
            benchmark::DoNotOptimize(out.Data);
        }
    }
    SetRates(state, inputs, static_cast<int64_t>(len));
    for (TStreamInput* r : readers) streamer.DeleteMediaStreamer(r);
}
BENCHMARK(BM_FanOutAndTake)->ArgNames({"inputs", "bytes"})->ArgsProduct({{1, 10, 100, 1000}, {4096, 65536}});

// The producer alone, with readers that never read: what a stalled watcher costs the service thread
// (backlog rules included).
void BM_FanOutToStalledReaders(benchmark::State& state)
{
    const int inputs = static_cast<int>(state.range(0));
    const size_t len = static_cast<size_t>(state.range(1));
    TStreamerInput streamer;
    for (int i = 0; i < inputs; ++i) streamer.GetNewMediaStreamer("DEVICE_1");
    TBenchFrame f(1, len);
    for (auto _ : state) {
        f.Frame.Timestamp += KMs;
        streamer.InputMediaFrame("DEVICE_1", f.Frame);
    }
    SetRates(state, inputs, static_cast<int64_t>(len));
}
BENCHMARK(BM_FanOutToStalledReaders)->ArgNames({"inputs", "bytes"})->ArgsProduct({{1, 10, 100, 1000}, {65536}});

// Real readers: one thread per input waiting on its input, woken by each frame. H.264 after one key
// frame, so the picture rule drops nothing; a reader that falls 8 MiB behind loses its backlog. Rates are
// deliveries per second of wall time across all readers.
void BM_FanOutToWaitingReaders(benchmark::State& state)
{
    const int inputs = static_cast<int>(state.range(0));
    const size_t len = static_cast<size_t>(state.range(1));
    TStreamerInput streamer;
    std::vector<TStreamInput*> inputsList;
    for (int i = 0; i < inputs; ++i) inputsList.push_back(streamer.GetNewMediaStreamer("DEVICE_1"));
    std::atomic<int64_t> delivered{0};
    std::vector<std::thread> readers;
    for (TStreamInput* in : inputsList)
        readers.emplace_back([in, &delivered] {
            TMediaFrame out;
            int64_t n = 0;
            while (in->WaitMediaFrame(out, std::chrono::seconds(5))) {
                benchmark::DoNotOptimize(out.Data[0]);
                ++n;
            }
            delivered += n;
        });
    TBenchFrame key(300, len), delta(301, len);
    streamer.InputMediaFrame("DEVICE_1", key.Frame);
    for (auto _ : state) {
        delta.Frame.Timestamp += KMs;
        streamer.InputMediaFrame("DEVICE_1", delta.Frame);
    }
    // Let the readers drain what is pending, then stop them.
    for (TStreamInput* in : inputsList)
        while (in->SendBuffer.FrameBuffer().FrameCount() > 0) std::this_thread::yield();
    streamer.ClearStreamers();
    for (auto& t : readers) t.join();
    state.SetItemsProcessed(delivered.load());
    state.SetBytesProcessed(delivered.load() * static_cast<int64_t>(len));
    state.counters["frames_in"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["dropped"] = static_cast<double>(state.iterations() * inputs + inputs - delivered.load());
}
BENCHMARK(BM_FanOutToWaitingReaders)
    ->ArgNames({"inputs", "bytes"})
    ->ArgsProduct({{1, 10, 100, 1000}, {65536}})
    ->UseRealTime();

} // namespace
