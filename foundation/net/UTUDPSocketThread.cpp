/*
 * Joins a pool-placed UDP socket to a worker step: each data notification from the socket
 * schedules a step, and that step drains every pending datagram into OnData.
 */
#include "UTUDPSocketThread.h"

#include "USockets.h"
#include "UTTCPSocketThread.h"

namespace fc {

TUDPSocketThread::TUDPSocketThread() : TUDPSocketThread(SocketThreadScheduler(), SocketPoolUDP()) {}

TUDPSocketThread::TUDPSocketThread(TWorkerThreadsScheduler* Scheduler, TThreadedSocketPool* Pool)
    : TWorkerThread(Scheduler), FSocket(std::make_unique<TUDPSocket>(Pool))
{
    FSocket->OnDataAvailable = [this](TBaseSocket&, int) { Work(0); };
}

TUDPSocketThread::~TUDPSocketThread()
{
    Terminate();
    FSocket.reset();
}

void TUDPSocketThread::DoWork()
{
    String from;
    uint16_t port = 0;
    for (;;) {
        const int32_t n = FSocket->ReceiveFrom(FBlock.data(), static_cast<int32_t>(FBlock.size()), from, port);
        // A result of zero or less ends the drain until the next notification.
        if (n <= 0)
            break;
        // A throwing handler is silenced so the remaining datagrams are still read.
        try {
            if (OnData)
                OnData(*this, FBlock.data(), n);
        } catch (...) {
        }
    }
}

} // namespace fc
