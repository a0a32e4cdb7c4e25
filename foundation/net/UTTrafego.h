// The process-wide traffic counters: bytes received and bytes sent by every socket, added from any
// thread that runs socket events. The process-wide object exists between the library's start and stop
// procedures; additions outside that span are dropped.
#pragma once

#include "UListsLibrary.h"
#include "UTrafficCounter.h"
#include "UTypes.h"

#include <cstdint>
#include <mutex>

namespace fc {

// Frame counts per media kind; reserved, nothing fills the list.
struct TMediaFrameCountInfo {
    TMediaKind MediaKind = mkVideo;
    int64_t Received = 0;
    int64_t Stored = 0;
};
using TMediaFrameCountInfoList = TSimpleDataList<TMediaFrameCountInfo>;

class TTrafego {
public:
    TTrafego() = default;
    TTrafego(const TTrafego&) = delete;
    TTrafego& operator=(const TTrafego&) = delete;

    // A negative amount is ignored; each addition is atomic under Lock.
    void IncInputTraffic(int32_t Amount);
    void IncOutputTraffic(int32_t Amount);

    uint64_t InputTotal() const;
    uint64_t OutputTotal() const;

    TMediaFrameCountInfoList& MediaFrames() { return FMediaFrames; }

private:
    mutable std::mutex Lock;
    TTrafficCounter Input;
    TTrafficCounter Output;
    TMediaFrameCountInfoList FMediaFrames;
};

// ---- The process-wide counters: safe from any thread, also while the stop procedure frees them

void AddProcessInputTraffic(int32_t Amount);
void AddProcessOutputTraffic(int32_t Amount);
// False (and both totals 0) when the process-wide counters do not exist.
bool ProcessTrafficTotals(uint64_t& InputTotal, uint64_t& OutputTotal);

// Unit start-up: registers the start procedure that creates the process-wide counters and the stop
// procedure that frees them.
void InitUTTrafego();

} // namespace fc
