// A byte counter with a bytes-per-second rate sampled on demand: a stream connection counts what its
// device sends and reports the rate in the status answer. It takes no lock: its owner serializes calls.
#pragma once

#include <cstdint>

namespace fc {

class TTrafficCounter {
public:
    // Millisecond tick source; tests pass their own clock.
    using TTickSource = uint32_t (*)();

    TTrafficCounter();
    explicit TTrafficCounter(TTickSource tickSource);

    void AddTraffic(uint32_t Amount);
    // The average rate since the previous sample. Within 1000 ms of that sample the stored rate is
    // returned and no new sample is taken. Rates beyond the Integer range read as its maximum.
    int32_t GetBytesPerSecond();

    uint64_t Total() const { return FTotal; }

private:
    TTickSource FTickSource;
    uint64_t FTotal = 0;
    uint64_t FSampleTotal = 0;
    uint32_t FSampleTick;
    int64_t FBytesPerSecond = 0;
};

} // namespace fc
