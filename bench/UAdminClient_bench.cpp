// The administration client's frame printer on hostile frames: containers nested far past what any service
// sends; a 10 MiB frame of tiny parameters, as the frame, one container below it and at the nesting limit;
// a 10 MiB frame of compressed containers that would each inflate to 10 MiB. Beside each printout, the
// reference: the parse of the same frame that the client makes before it prints.
// "peak_per_byte" is the growth of the process's peak resident memory during one run, per byte of the frame;
// "out_per_byte" the printed text per byte of the frame.
#include "UAdminClient.h"

#include "UFuncoesCrypt.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <string>

using namespace fc;

namespace {

// Peak resident memory since Reset, in bytes, from /proc/self/status.
class TPeakMemory {
public:
    TPeakMemory()
    {
        malloc_trim(0);
        // Writing 5 to clear_refs starts a new high-water mark at the present size.
        std::ofstream("/proc/self/clear_refs") << "5";
        FBase = Read("VmHWM:");
    }
    size_t Growth() const
    {
        const size_t peak = Read("VmHWM:");
        return peak > FBase ? peak - FBase : 0;
    }

private:
    static size_t Read(const char* field)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
        return 0;
    }
    size_t FBase = 0;
};

void Put32(TBytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// depth containers, each holding the next as its one Bytes parameter "N", the last one Integer: written
// straight as bytes, since building it level by level would copy every level.
TBytes NestedFrame(int depth)
{
    constexpr uint32_t level = 12; // version, count, name length, name, tag, value length
    constexpr uint32_t last = 5 + 1 + 1 + 1 + 4 + 4;
    TBytes out;
    out.reserve(level * static_cast<size_t>(depth) + last);
    for (int i = 0; i < depth; ++i) {
        out.insert(out.end(), {1, 1, 0, 0, 0, 1, 'N', ptBytes});
        Put32(out, level * static_cast<uint32_t>(depth - i - 1) + last);
    }
    out.insert(out.end(), {1, 1, 0, 0, 0, 1, 'I', ptInteger});
    Put32(out, 4);
    Put32(out, 7);
    return out;
}

// One container of Integer parameters "I0", "I1", ... that takes about bytes.
TBytes TinyParams(size_t bytes)
{
    TCommParams p;
    for (size_t i = 0, size = 5; size < bytes; ++i) {
        const String name = "I" + std::to_string(i % 1000);
        p.CreateIntegerParam(name, 1);
        size += 6 + name.size() + 4;
    }
    return p.Serialize();
}

constexpr size_t MiB = 1024 * 1024;

// The tiny parameters as the frame itself, or that many containers below it: at the nesting limit, every
// line carries the deepest indentation.
TBytes TinyParamsFrame(int nesting)
{
    TBytes form = TinyParams(10 * MiB - 16 * static_cast<size_t>(nesting));
    for (int i = 0; i < nesting; ++i) {
        TCommParams outer;
        outer.CreateBytesParam("L", std::move(form));
        form = outer.Serialize();
    }
    return form;
}

// 10 MiB of compressed containers, each of 10 KiB that inflates to about 10 MiB.
TBytes ZlibBlobsFrame()
{
    TCommParams inner;
    inner.CreateBytesParam("Zeros", TBytes(10 * MiB, 0));
    const TBytes blob = ZCompressBytes(inner.Serialize());
    TCommParams frame;
    for (size_t i = 0; frame.FormSize() + blob.size() + 16 <= 10 * MiB; ++i)
        frame.CreateBytesParam("Z" + std::to_string(i), blob);
    return frame.Serialize();
}

void Report(benchmark::State& state, const TBytes& frame, size_t peak, size_t out)
{
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
    state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(frame.size());
    state.counters["out_per_byte"] = static_cast<double>(out) / static_cast<double>(frame.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

void Print(benchmark::State& state, const TBytes& frame)
{
    TCommParams params;
    if (!params.Deserialize(frame)) {
        state.SkipWithError("the frame does not parse");
        return;
    }
    size_t peak = 0, out = 0;
    for (auto _ : state) {
        const TPeakMemory meter;
        const String text = FormatFrame("TCommCommandXStatus", params);
        peak = std::max(peak, meter.Growth());
        out = text.size();
    }
    Report(state, frame, peak, out);
}

void Parse(benchmark::State& state, const TBytes& frame)
{
    size_t peak = 0;
    for (auto _ : state) {
        const TPeakMemory meter;
        TCommParams params;
        benchmark::DoNotOptimize(params.Deserialize(frame));
        peak = std::max(peak, meter.Growth());
    }
    Report(state, frame, peak, 0);
}

void BM_PrintNested(benchmark::State& state) { Print(state, NestedFrame(static_cast<int>(state.range(0)))); }
void BM_ParseNested(benchmark::State& state) { Parse(state, NestedFrame(static_cast<int>(state.range(0)))); }
void BM_PrintTinyParams(benchmark::State& state) { Print(state, TinyParamsFrame(static_cast<int>(state.range(0)))); }
void BM_ParseTinyParams(benchmark::State& state) { Parse(state, TinyParamsFrame(static_cast<int>(state.range(0)))); }
void BM_PrintZlibBlobs(benchmark::State& state) { Print(state, ZlibBlobsFrame()); }
void BM_ParseZlibBlobs(benchmark::State& state) { Parse(state, ZlibBlobsFrame()); }

} // namespace

BENCHMARK(BM_PrintNested)->ArgName("depth")->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNested)->ArgName("depth")->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintTinyParams)->ArgName("nesting")->Arg(0)->Arg(1)->Arg(FormatNestingLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTinyParams)->ArgName("nesting")->Arg(0)->Arg(1)->Arg(FormatNestingLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintZlibBlobs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseZlibBlobs)->Unit(benchmark::kMillisecond);
