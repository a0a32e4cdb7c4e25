// The process-wide socket tuning values. Nothing changes them after start-up; they are fixed here.
#pragma once

#include "UThreads.h"

#include <cstdint>

namespace fc {

struct TTCPIPConfig {
    // The "Socket Thread" scheduler and the socket pools.
    int32_t SocketThreads = 2;
    TThreadPriority SocketThreadPriority = tpNormal;
    int32_t PoolWorkerThreads = 1;
    TThreadPriority PoolThreadPriority = tpTimeCritical;
    // The TCP no-delay option is on for every stream socket unless this is set.
    bool DisableTcpNoDelay = false;
    // Port pool ranges.
    int32_t UDPPortMin = 3000;
    int32_t UDPPortMax = 5000;
    int32_t TCPPortMin = 3000;
    int32_t TCPPortMax = 5000;
};

// The process's values; read-only, safe from any thread.
const TTCPIPConfig& TCPIPConfig();

} // namespace fc
