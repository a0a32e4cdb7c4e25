// What the fuzz targets share: a failed property aborts, so libFuzzer keeps the input that broke it.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fc::fuzz {

inline void Check(bool condition)
{
    if (!condition) std::abort();
}

// A record with Serialize and Deserialize: what loads from the input saves to bytes that load again to the
// same values (Same decides, for records whose == cannot, such as floats that may be NaN) and save alike.
// Answers whether the input loaded.
template <class T, class TSame>
bool CheckRoundTrip(const TBytes& input, TSame same)
{
    T first;
    if (!first.Deserialize(input)) return false;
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
