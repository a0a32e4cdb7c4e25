// What the fuzz targets share: a failed property aborts, so libFuzzer keeps the input that broke it.
#pragma once

#include "UBaseTypes.h"
#include "UPeerLoad.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace fc::fuzz {

inline void Check(bool condition)
{
    if (!condition) std::abort();
}

// The size of the index-th chunk input arrives in, of Sizes: an input byte (the seed) picks the sequence, so the
// fuzzer explores splits as well as contents.
template <size_t N>
size_t ChunkSize(const size_t (&Sizes)[N], uint8_t seed, size_t index)
{
    return Sizes[(seed + index * 7) % N];
}

// read's answer, read inside a peer load paid for by bytes, as a frame's reader runs; Refused where the load
// refuses what it costs (false for a reader that answers whether it loaded).
template <class F, class R = std::invoke_result_t<F&>>
R InPeerLoad(size_t bytes, F read, R refused = R{})
{
    const TPeerLoad load(bytes);
    try {
        return read();
    } catch (const EPeerLoadExceeded&) {
        return refused;
    }
}

// A record with Serialize and Deserialize: what loads from the input, inside a peer load as a frame's reader
// runs, saves to bytes that load again to the same values (Same decides, for records whose == cannot, such as
// floats that may be NaN) and save alike.
// Answers whether the input loaded.
template <class T, class TSame>
bool CheckRoundTrip(const TBytes& input, TSame same)
{
    T first;
    if (!InPeerLoad(input.size(), [&] { return first.Deserialize(input); })) return false;
    const TBytes form = first.Serialize();
    T again;
    Check(again.Deserialize(form));
    Check(same(first, again));
    Check(again.Serialize() == form);
    return true;
}

template <class T>
bool CheckRoundTrip(const TBytes& input)
{
    return CheckRoundTrip<T>(input, [](const T& a, const T& b) { return a == b; });
}

} // namespace fc::fuzz
