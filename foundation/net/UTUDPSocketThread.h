// TUDPSocketThread: a datagram socket living on "Socket Pool UDP" whose datagrams reach their handler as
// work on the "Socket Thread" scheduler. Nothing in the services makes one yet.
#pragma once

#include "UBaseTypes.h"
#include "UThreads.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace fc {

class TThreadedSocketPool;
class TUDPSocket;

class TUDPSocketThread : public TWorkerThread {
public:
    using TDataEvent = std::function<void(TUDPSocketThread& Sender, const void* Data, int32_t Len)>;

    // On the process's "Socket Thread" scheduler and "Socket Pool UDP", or on the ones given.
    TUDPSocketThread();
    TUDPSocketThread(TWorkerThreadsScheduler* Scheduler, TThreadedSocketPool* Pool);
    // Waits for a running step to end, then destroys the socket on its worker.
    ~TUDPSocketThread() override;

    // The socket: set its addresses, then Listen or Connect it. Its OnDataAvailable belongs to this object.
    TUDPSocket& Socket() { return *FSocket; }
    // Each datagram, on a "Socket Thread" thread; Data is valid only during the call.
    TDataEvent OnData;

protected:
    // Reads every pending datagram and hands each to OnData.
    void DoWork() override;

private:
    std::unique_ptr<TUDPSocket> FSocket;
    std::array<uint8_t, 65536> FBlock{};
};

} // namespace fc
