// Port pools: a TCP and a UDP range of local ports, made at library start-up from TCPIPConfig. Nothing
// in the system takes ports from them yet.
#pragma once

#include "URegistrationLibrary.h"

#include <cstdint>
#include <mutex>

namespace fc {

class TPortPool {
public:
    TPortPool(int32_t MinPort, int32_t MaxPort);
    virtual ~TPortPool() = default;

    int32_t MinPort() const { return FMinPort; }
    int32_t MaxPort() const { return FMaxPort; }
    int32_t NextPort();
    size_t InUseCount();

private:
    const int32_t FMinPort;
    const int32_t FMaxPort;
    std::mutex FLock;
    int32_t FNextPort;        // the next port to try
    TIntegerList FInUse;
};

class TTCPPortPool : public TPortPool {
public:
    using TPortPool::TPortPool;
};

class TUDPPortPool : public TPortPool {
public:
    using TPortPool::TPortPool;
};

// The process's pools between library start-up and shutdown; null otherwise.
TTCPPortPool* TCPPortPool();
TUDPPortPool* UDPPortPool();

// Unit start-up: registers the start procedure that makes the UDP, then the TCP pool, and the stop
// procedure that frees the UDP, then the TCP pool.
void InitUPortPool();

} // namespace fc
