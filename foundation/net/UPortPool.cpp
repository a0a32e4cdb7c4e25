/*
 * Keeps the process's TCP and UDP pools in atomic pointers that the registered start procedure
 * fills from the TCP/IP configuration and the stop procedure empties.
 */
#include "UPortPool.h"

#include "ULibrary.h"
#include "UTTCPIPConfig.h"

#include <atomic>

namespace fc {

namespace {

std::atomic<TTCPPortPool*> gTCP{nullptr};
std::atomic<TUDPPortPool*> gUDP{nullptr};

} // namespace

// The next port to try begins at the bottom of the range.
TPortPool::TPortPool(int32_t MinPort, int32_t MaxPort) : FMinPort(MinPort), FMaxPort(MaxPort), FNextPort(MinPort) {}

int32_t TPortPool::NextPort()
{
    std::lock_guard g(FLock);
    return FNextPort;
}

size_t TPortPool::InUseCount()
{
    std::lock_guard g(FLock);
    return FInUse.Count();
}

TTCPPortPool* TCPPortPool()
{
    return gTCP.load();
}

TUDPPortPool* UDPPortPool()
{
    return gUDP.load();
}

void InitUPortPool()
{
    RegisterStartProc([] {
        const TTCPIPConfig& c = TCPIPConfig();
        // exchange returns any pool an earlier start left, which is deleted rather than leaked.
        delete gUDP.exchange(new TUDPPortPool(c.UDPPortMin, c.UDPPortMax));
        delete gTCP.exchange(new TTCPPortPool(c.TCPPortMin, c.TCPPortMax));
    });
    RegisterStopProc([] {
        delete gUDP.exchange(nullptr);
        delete gTCP.exchange(nullptr);
    });
}

} // namespace fc
