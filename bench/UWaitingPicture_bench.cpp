// The waiting picture a watcher gets while its device sends no video: the CPU one request pays for it, for a
// name never asked for before, a name asked for again, and names longer than the picture is wide.
#include "NoLibrarySource.h"
#include "UNativeBindings.h"
#include "UWaitingPicture.h"
#include "UWaitingPictureCache.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace fc;

namespace {

void BindCodecs()
{
    static test::TNoLibrarySource none;
    static const bool bound = (LoadNativeLibraries(none), true);
    (void)bound;
}

// A name of about Bytes bytes that no earlier iteration used.
String FreshName(int64_t Serial, size_t Bytes)
{
    String name = "DEVICE_" + std::to_string(Serial) + "_";
    while (name.size() < Bytes) name += "Camera ";
    return name;
}

void Render(benchmark::State& State, size_t NameBytes, bool Fresh)
{
    BindCodecs();
    int64_t serial = 0;
    const String same = FreshName(-1, NameBytes);
    for (auto _ : State) {
        TBytes jpeg;
        const bool ok = RenderWaitingImage(Fresh ? FreshName(serial++, NameBytes) : same, jpeg);
        if (!ok) State.SkipWithError("no JPEG encoder");
        benchmark::DoNotOptimize(jpeg.data());
    }
}

void BM_NewShortName(benchmark::State& State) { Render(State, 12, true); }
void BM_SameShortName(benchmark::State& State) { Render(State, 12, false); }
// About the width of the picture, and far past it.
void BM_NewNameFillingTheWidth(benchmark::State& State) { Render(State, 48, true); }
void BM_NewName60KB(benchmark::State& State) { Render(State, 60 * 1024, true); }

// What a request pays through the pictures kept by the server.
void Kept(benchmark::State& State, size_t NameBytes, bool Fresh)
{
    BindCodecs();
    TWaitingPictureCache kept;
    int64_t serial = 0;
    const String same = FreshName(-1, NameBytes);
    for (auto _ : State) {
        const auto jpeg = kept.Picture(Fresh ? FreshName(serial++, NameBytes) : same);
        if (!jpeg) State.SkipWithError("no JPEG encoder");
        benchmark::DoNotOptimize(jpeg.get());
    }
}

void BM_KeptNewShortName(benchmark::State& State) { Kept(State, 12, true); }
void BM_KeptSameShortName(benchmark::State& State) { Kept(State, 12, false); }
void BM_KeptNewName60KB(benchmark::State& State) { Kept(State, 60 * 1024, true); }
void BM_KeptSameName60KB(benchmark::State& State) { Kept(State, 60 * 1024, false); }

void BM_DrawOnly(benchmark::State& State)
{
    int64_t serial = 0;
    TFastDIB picture;
    for (auto _ : State) {
        DrawWaitingPicture(picture, FreshName(serial++, static_cast<size_t>(State.range(0))));
        benchmark::DoNotOptimize(picture.Bits());
    }
}

} // namespace

BENCHMARK(BM_NewShortName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameShortName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewNameFillingTheWidth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewName60KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptNewShortName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptSameShortName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptNewName60KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptSameName60KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawOnly)->Arg(12)->Arg(60 * 1024)->Unit(benchmark::kMillisecond);
