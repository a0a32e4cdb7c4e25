// The choice an HTTP port makes for each newcomer once its 8,192 places are held: whose place it takes, or that
// it is turned away. The accepting thread makes it under the connection list's lock, so its cost bounds how
// fast a full port can answer newcomers. Held places come from one address (a flood), from 64 addresses, or
// each from its own address (the most addresses to count). Kept by address as they come and go (TAddressPlaces),
// the choice costs the same however many are held.
#include "UWaitingConnections.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace fc;

namespace {

constexpr int Places = 8192;

std::vector<TWaitingConnection> HeldFrom(int addresses)
{
    std::vector<TWaitingConnection> held;
    held.reserve(Places);
    for (int i = 0; i < Places; ++i) {
        const int a = i % addresses;
        const std::string text = "10." + std::to_string(a >> 16) + "." + std::to_string((a >> 8) & 0xFF) + "." +
                                 std::to_string(a & 0xFF);
        held.push_back({AdmissionAddressOf(text), static_cast<uint64_t>(Places - i)});
    }
    return held;
}

// Arg 0: the addresses holding the places; arg 1: 1 when the newcomer comes from the only one (turned away).
// A newcomer given a place takes it, and the place it took comes back, so the places stay as many.
void BM_AddressPlacesNewcomer(benchmark::State& state)
{
    const std::vector<TWaitingConnection> held = HeldFrom(static_cast<int>(state.range(0)));
    std::vector<TAddressPlace> places(held.size() + 1);
    TAddressPlaces kept;
    for (size_t i = 0; i < held.size(); ++i) kept.Take(places[i], held[i].Address);
    TAddressPlace* spare = &places.back();
    const TAdmissionAddress newcomer = AdmissionAddressOf(state.range(1) ? "10.0.0.0" : "192.168.0.1");
    for (auto _ : state) {
        const TAddressPlaces::TChoice choice = kept.ForNewcomer(newcomer);
        benchmark::DoNotOptimize(choice);
        if (!choice.Place) continue;
        kept.Leave(*choice.Place);
        // The place it left comes back under its address as the newest.
        kept.Take(*spare, held[0].Address);
        spare = choice.Place;
    }
}
BENCHMARK(BM_AddressPlacesNewcomer)
    ->ArgNames({"addresses", "own"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({Places, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace
