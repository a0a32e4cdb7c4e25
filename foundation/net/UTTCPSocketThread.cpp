/*
 * Keeps a process-wide socket scheduler and TCP and UDP socket pools that a start procedure
 * creates, plus TTCPSocketThread, which drives one client TCP socket through worker steps. Owner
 * calls and the socket's pool-worker callbacks only push events into FEvents under FEventsLock and
 * request a step. DoWork then takes one event per step and reschedules while more remain. Each
 * socket Apply creates gets a new generation that its events carry; events of generation 0 always
 * apply, and those of a released socket turn into no-ops. When buffering, received bytes collect
 * in FReceiveBuffer up to ReceiveLimit, and reading pauses until the owner takes them.
 */
#include "UTTCPSocketThread.h"

#include "ULibrary.h"
#include "USockets.h"
#include "UTThreadedSocketPool.h"
#include "UTTCPIPConfig.h"

#include "UFuncoes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace fc {

namespace {

// Atomic, so the getters can run on any thread while the start and stop procedures swap the
// objects.
std::atomic<TWorkerThreadsScheduler*> gScheduler{nullptr};
std::atomic<TThreadedSocketPool*> gPoolTCP{nullptr};
std::atomic<TThreadedSocketPool*> gPoolUDP{nullptr};

} // namespace

TWorkerThreadsScheduler* SocketThreadScheduler()
{
    return gScheduler.load();
}

TThreadedSocketPool* SocketPoolTCP()
{
    return gPoolTCP.load();
}

TThreadedSocketPool* SocketPoolUDP()
{
    return gPoolUDP.load();
}

void InitUTTCPSocketThread()
{
    RegisterStartProc([] {
        const TTCPIPConfig& c = TCPIPConfig();
        // exchange returns the previous object, which is deleted, so running the start procedure
        // again replaces instead of piling up.
        delete gScheduler.exchange(new TWorkerThreadsScheduler(c.SocketThreads, c.SocketThreadPriority,
                                                               "Socket Thread", false));
        delete gPoolTCP.exchange(new TThreadedSocketPool(c.PoolWorkerThreads, "Socket Pool TCP", c.PoolThreadPriority));
        delete gPoolUDP.exchange(new TThreadedSocketPool(c.PoolWorkerThreads, "Socket Pool UDP", c.PoolThreadPriority));
    });
    RegisterStopProc([] {
        // The scheduler goes first, then the UDP pool, then the TCP pool.
        delete gScheduler.exchange(nullptr);
        delete gPoolUDP.exchange(nullptr);
        delete gPoolTCP.exchange(nullptr);
    });
}

// ---- TTCPSocketThread ----------------------------------------------------------------------------------

TTCPSocketThread::TTCPSocketThread() : TTCPSocketThread(SocketThreadScheduler(), SocketPoolTCP()) {}

// With a null Pool, Apply never creates a socket.
TTCPSocketThread::TTCPSocketThread(TWorkerThreadsScheduler* Scheduler, TThreadedSocketPool* Pool)
    : TWorkerThread(Scheduler), FPool(Pool)
{
}

TTCPSocketThread::~TTCPSocketThread()
{
    // No step runs after this; socket events may still queue until the socket is released.
    Terminate();
    // Terminate comes first, then the socket is destroyed.
    Release();
}

void TTCPSocketThread::Connect()
{
    Queue(ekConnect);
}

void TTCPSocketThread::Disconnect()
{
    Queue(ekDisconnect);
}

void TTCPSocketThread::Reconnect()
{
    Queue(ekReconnect);
}

void TTCPSocketThread::Queue(TEventKind Kind, int Value, uint32_t Generation)
{
    {
        std::lock_guard g(FEventsLock);
        // At most one data event waits per generation: three callbacks from generation 4 before a
        // step queue one event, while a generation 5 event still queues.
        if (Kind == ekDataAvailable) {
            // One per socket: a waiting one of a socket since released would be dropped as stale.
            if (FDataQueued && FDataQueuedGeneration == Generation)
                return;
            FDataQueued = true;
            FDataQueuedGeneration = Generation;
        }
        FEvents.push_back({Kind, Value, Generation});
    }
    Work(0);
}

size_t TTCPSocketThread::PendingEvents() const
{
    std::lock_guard g(FEventsLock);
    return FEvents.size();
}

bool TTCPSocketThread::Idle() const
{
    std::lock_guard g(FEventsLock);
    // Idle needs both an empty queue and no step in progress.
    return FEvents.empty() && !FWorking;
}

void TTCPSocketThread::Raise(const TNotifyEvent& Event, int ErrorCode)
{
    // A throwing handler is ignored so the step still finishes and reschedules.
    try {
        if (Event)
            Event(*this, ErrorCode);
    } catch (...) {
    }
}

void TTCPSocketThread::DoWork()
{
    TEvent event;
    {
        std::lock_guard g(FEventsLock);
        if (!FEvents.empty()) {
            FWorking = true;
            event = FEvents.front();
            FEvents.pop_front();
            // Clearing the flag as the event is taken lets data that arrives during the handler
            // queue a new event.
            if (event.Kind == ekDataAvailable && event.Generation == FDataQueuedGeneration)
                FDataQueued = false;
        }
    }
    // What a socket already released reported is over.
    const TEventKind kind = event.Generation == 0 || event.Generation == FGeneration.load() ? event.Kind : ekNone;
    const int value = event.Value;
    // OnDisconnected fires only when a connected socket is dropped; Apply then releases it, since
    // FWantConnected is false.
    auto disconnect = [this] {
        FWantConnected = false;
        if (IsConnected())
            Raise(OnDisconnected, 0);
        Apply();
    };
    switch (kind) {
    case ekConnect:
        FWantConnected = true;
        Apply();
        break;
    case ekConnected:
        if (value != 0) {
            // A failed connect leaves nothing behind, so the next Connect starts afresh.
            FWantConnected = false;
            Release();
        }
        // OnConnected fires on failure too, with the error code in value.
        Raise(OnConnected, value);
        break;
    case ekDisconnect:
        disconnect();
        break;
    case ekClosed:
        Raise(OnDisconnected, value);
        break;
    // The old socket is released first, so Apply makes a new one under a new generation.
    case ekReconnect:
        disconnect();
        FWantConnected = true;
        Apply();
        break;
    case ekError:
        try {
            if (OnError)
                OnError(*this);
        } catch (...) {
        }
        break;
    case ekDataAvailable:
        Raise(OnDataAvailable, 0);
        break;
    default:
        break;
    }
    std::lock_guard g(FEventsLock);
    FWorking = false;
    // More events arrived during the step, so another step is requested.
    if (!FEvents.empty())
        Work(0);
}

void TTCPSocketThread::Apply()
{
    if (!FWantConnected) {
        Release();
        return;
    }
    std::lock_guard g(FSocketLock);
    // Only one socket at a time, and none at all without a pool.
    if (FSocket || !FPool)
        return;
    // The generation rises before the socket exists, so all its callbacks carry the new value and
    // events still queued from the old socket become stale.
    const uint32_t gen = FGeneration.load() + 1;
    FGeneration.store(gen);
    auto socket = std::make_unique<TTCPSocket>(FPool);
    socket->SetNoReceiveLoop(true);
    socket->OnSessionConnected = [this, gen](TBaseSocket& s, int code) { SocketConnected(s, code, gen); };
    socket->OnSessionClosed = [this, gen](TBaseSocket&, int code) {
        // Both at once, so the owner never sees the close reported and the socket not yet on its way out.
        {
            std::lock_guard g(FEventsLock);
            FEvents.push_back({ekClosed, code, gen});
            FEvents.push_back({ekDisconnect, 0, gen});
        }
        Work(0);
    };
    socket->OnDataAvailable = [this, gen](TBaseSocket& s, int code) { SocketDataAvailable(s, code, gen); };
    socket->OnError = [this, gen](TBaseSocket&) { Queue(ekError, 0, gen); };
    // A background exception does not close the socket.
    socket->OnBgException = [](TBaseSocket&, const std::exception&, bool& canClose) { canClose = false; };
    if (SslEnable)
        socket->SetSslEnable(true);
    socket->Addr = Host;
    socket->Port = std::to_string(Port);
    try {
        socket->Connect();
    } catch (const ESocketException& e) {
        // A synchronous failure is reported like a failed connect, so the step releases the
        // socket. EINVAL stands in when the exception carries 0, since 0 would read as success.
        Queue(ekConnected, e.ErrorCode() ? e.ErrorCode() : EINVAL, gen);
    }
    // The socket is stored even after a failure; the queued failure event releases it.
    FSocket = std::move(socket);
}

void TTCPSocketThread::Release()
{
    std::lock_guard g(FSocketLock);
    if (!FSocket)
        return;
    // Destroying waits on the pool worker until no event of the socket runs there any more.
    FSocket.reset();
    // The buffer is emptied and the pause cleared, so the next socket starts fresh.
    FReceiveBuffer.Lock();
    FReceiveBuffer.ClearBuffer(false);
    FReadingPaused = false;
    FReceiveBuffer.Unlock();
}

// ---- On the pool worker's thread

void TTCPSocketThread::SocketConnected(TBaseSocket& Sender, int ErrorCode, uint32_t Generation)
{
    if (ErrorCode == 0) {
        std::lock_guard g(FEventsLock);
        // Written under FEventsLock, the lock PeerAddr reads under.
        FPeerAddr = Sender.GetPeerAddr();
    }
    Queue(ekConnected, ErrorCode, Generation);
}

void TTCPSocketThread::SocketDataAvailable(TBaseSocket& Sender, int ErrorCode, uint32_t Generation)
{
    if (ErrorCode != 0)
        return;
    // When buffering, the bytes move into FReceiveBuffer on the pool worker.
    if (IsBuffered()) {
        FReceiveBuffer.Lock();
        // Past the limit the bytes stay with the socket, which reads no more until they are taken.
        if (FReceiveBuffer.GetSize() >= ReceiveLimit)
            FReadingPaused = true;
        else
            static_cast<TTCPSocket&>(Sender).Receive(&FReceiveBuffer);
        FReceiveBuffer.Unlock();
    }
    // Queued even while paused, so the owner still learns that data is waiting.
    Queue(ekDataAvailable, 0, Generation);
}

// ---- Owner side, any thread

bool TTCPSocketThread::IsConnected() const
{
    std::lock_guard g(FSocketLock);
    return FSocket && FSocket->State() == wsConnected;
}

String TTCPSocketThread::PeerAddr() const
{
    std::lock_guard g(FEventsLock);
    return FPeerAddr;
}

int32_t TTCPSocketThread::Send(const void* Data, int32_t Len)
{
    if (!Data || Len <= 0)
        return 0;
    std::lock_guard g(FSocketLock);
    if (!FSocket || FSocket->State() != wsConnected)
        return 0;
    // The result is whatever the socket's Send returns.
    return FSocket->Send(Data, Len);
}

int32_t TTCPSocketThread::SendStr(const String& Data)
{
    const AnsiString bytes = StringToAnsi(Data);
    return Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t TTCPSocketThread::Receive(void* Buffer, int32_t Len, bool ForceDirectReceive)
{
    std::lock_guard g(FSocketLock);
    if (!FSocket)
        return 0;
    // A direct read bypasses the buffer; bytes already in FReceiveBuffer stay there for a later
    // buffered read.
    if (!IsBuffered() || ForceDirectReceive)
        return FSocket->Receive(Buffer, Len);
    if (!Buffer || Len <= 0)
        return 0;
    FReceiveBuffer.Lock();
    // Copies from the front at most Len bytes: with 100 buffered and Len 40, 40 are copied and 60
    // remain.
    const int32_t n = std::min(Len, FReceiveBuffer.GetSize());
    if (n > 0) {
        std::memcpy(Buffer, FReceiveBuffer.Data.data(), static_cast<size_t>(n));
        FReceiveBuffer.DeleteBuffer(n);
    }
    FReceiveBuffer.Unlock();
    // Taking bytes may bring the buffer under ReceiveLimit and restart reading.
    Resume();
    return n;
}

int32_t TTCPSocketThread::Receive(TBuffer* Buffer)
{
    std::lock_guard g(FSocketLock);
    if (!FSocket)
        return 0;
    if (!IsBuffered())
        return FSocket->Receive(Buffer);
    FReceiveBuffer.Lock();
    const int32_t n = FReceiveBuffer.GetSize();
    if (Buffer && n > 0)
        Buffer->AppendBuffer(FReceiveBuffer.Data.data(), n);
    // The whole buffer is handed over at once and then emptied.
    FReceiveBuffer.ClearBuffer(false);
    FReceiveBuffer.Unlock();
    Resume();
    return n;
}

// Under FSocketLock: reading goes on once the owner has taken enough.
void TTCPSocketThread::Resume()
{
    FReceiveBuffer.Lock();
    // Reading restarts only when paused and the buffer is now under ReceiveLimit.
    const bool resume = FReadingPaused && FReceiveBuffer.GetSize() < ReceiveLimit;
    if (resume)
        FReadingPaused = false;
    FReceiveBuffer.Unlock();
    if (!resume)
        return;
    // Read on the worker, so the bytes land behind those its events have moved here.
    if (FSocket->Receive(&FReceiveBuffer) > 0)
        Queue(ekDataAvailable, 0, FGeneration.load());
}

} // namespace fc
