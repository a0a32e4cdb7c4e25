/*
 * Implements the client stream and datagram sockets on top of TSocketCore, and lists local IPv4
 * addresses. Each Connect or Listen goes through CreateRawSocket. It drops any earlier core, picks
 * a message loop (a pool worker's, or the calling thread's) and routes the core's notifications to
 * CoreEvent, which raises the user's events. Calls that touch the system socket go through
 * OnSocketThread to run on that loop's thread, while Send and the state readers use the core
 * directly.
 */
#include "USocketCore.h"

#include "UBuffer.h"
#include "UEventGuard.h"
#include "UFuncoes.h"
#include "UMessageLoop.h"
#include "UTThreadedSocketPool.h"

#include <algorithm>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fc {

// ---- TBaseSocket ------------------------------------------------------------------------------------------

TBaseSocket::TBaseSocket(TThreadedSocketPool* SocketPool) : FSocketPool(SocketPool) {}

TBaseSocket::~TBaseSocket()
{
    ReleaseRawSocket();
}

bool TBaseSocket::OnSocketThread(const std::function<void()>& Proc) const
{
    // Runs inline when the socket is unpooled, has no core or loop yet, or the caller already is
    // the core's owner thread. Otherwise FLoop->Send hands Proc over; its result tells whether the
    // worker still ran it.
    if (!FSocketPool || !FCore || !FLoop || FCore->IsOwnerThread()) {
        Proc();
        return true;
    }
    return FLoop->Send(Proc);
}

void TBaseSocket::CreateRawSocket()
{
    // Releasing first means every Connect starts from a fresh core and TLS context, and the old
    // worker's counter is given back.
    ReleaseRawSocket();
    if (FSocketPool) {
        TThreadedSocketPoolWorker* worker = FSocketPool->GetWorker();
        if (!worker)
            throw ESocketException("The socket pool has no worker", ENXIO);
        FLoop = worker->Loop();
        FPoolCounter = worker->SocketCounter();
    } else {
        FLoop = TMessageLoop::Current();
    }
    FCore = std::make_shared<TSocketCore>(FLoop);
    FCore->Limit = FSendBufferLimit;
    // The notification captures this, so the core must be detached before the object dies. Derived
    // destructors call ReleaseRawSocket for that reason.
    FCore->Notify = [this](int kind, int code, int extra) { CoreEvent(kind, code, extra); };
    if (FSslEnable)
        FSslContext = TSSLContextFactory::CreateSSLContext();
}

void TBaseSocket::ReleaseRawSocket()
{
    if (FCore) {
        // The lambda captures a local copy of the shared pointer, so the core stays alive for
        // Abandon even after FCore is reset below.
        auto core = FCore;
        // A pooled socket is detached on its worker, after any event of it that is running there; when
        // the worker has ended, nothing runs there any more and it is detached here.
        if (!OnSocketThread([&core] { core->Abandon(); }))
            core->Abandon();
        FCore.reset();
    }
    if (FPoolCounter) {
        // Gives back the place counted on the worker the core was placed on.
        FPoolCounter->fetch_sub(1);
        FPoolCounter.reset();
    }
    FSslContext.reset();
}

void TBaseSocket::Connect()
{
    Closing = false;
    CreateRawSocket();
    TOpenSettings s{Addr, Port, LocalAddr, LocalPort, MultiCast, MultiCastAddrStr, MultiCastIpTTL, ReuseAddr};
    if (SameTextAZ(Proto, "udp")) {
        // Capturing s by reference is allowed here because OnSocketThread returns only after the
        // lambda has run.
        OnSocketThread([&] { FCore->ConnectUdp(s); });
        return;
    }
    TSSLContextPtr context = FSslEnable ? FSslContext : nullptr;
    if (!FSocketPool) {
        FCore->ConnectTcp(s, std::move(context));
        return;
    }
    // The worker connects; a malformed port is refused here, where the caller can hear of it.
    PortOrThrow(s.Port);
    // Post is asynchronous, so the core, the settings and the context are captured by value rather
    // than by reference.
    FLoop->Post([core = FCore, s, context] { core->ConnectTcp(s, context); });
}

void TBaseSocket::ListenDatagram()
{
    Closing = false;
    CreateRawSocket();
    TOpenSettings s{Addr, Port, LocalAddr, LocalPort, MultiCast, MultiCastAddrStr, MultiCastIpTTL, ReuseAddr};
    OnSocketThread([&] { FCore->ListenUdp(s); });
}

void TBaseSocket::Close()
{
    if (!FCore)
        return;
    Closing = true;
    // Only the owner thread closes at once. From elsewhere the core is asked to close on its own
    // thread.
    if (FCore->IsOwnerThread())
        FCore->CloseNow(0, true);
    else
        FCore->RequestClose();
}

int32_t TBaseSocket::Receive(void* Buffer, int32_t Len)
{
    int32_t n = 0;
    if (FCore)
        OnSocketThread([&] { n = FCore->Receive(Buffer, Len); });
    return n;
}

int32_t TBaseSocket::Send(const void* Data, int32_t Len)
{
    // Not routed through OnSocketThread: the core queues the bytes from any thread.
    return FCore ? FCore->Send(Data, Len) : -1;
}

int32_t TBaseSocket::SendStr(const String& Data)
{
    if (!FCore)
        return -1;
    const AnsiString bytes = StringToAnsi(Data);
    return FCore->Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TSocketState TBaseSocket::State() const
{
    return FCore ? static_cast<TSocketState>(FCore->State.load()) : wsClosed;
}

String TBaseSocket::GetPeerAddr() const
{
    return FCore ? FCore->PeerAddr : String();
}

uint16_t TBaseSocket::GetPeerPort() const
{
    return FCore ? FCore->PeerPort : 0;
}

uint16_t TBaseSocket::GetBoundPort() const
{
    return FCore ? FCore->LocalPort : 0;
}

void TBaseSocket::SetSslEnable(bool Value)
{
    FSslEnable = Value;
    if (Value && !FSslContext)
        FSslContext = TSSLContextFactory::CreateSSLContext();
}

void TBaseSocket::SetSendBufferLimit(size_t Value)
{
    FSendBufferLimit = Value;
    if (FCore) {
        // Taken under SendLock because Send on other threads reads Limit while queueing.
        std::lock_guard g(FCore->SendLock);
        FCore->Limit = Value;
    }
}

size_t TBaseSocket::SendBufferedBytes() const
{
    if (!FCore)
        return 0;
    std::lock_guard g(FCore->SendLock);
    // Counts both the bytes still queued and those handed to a write that has not finished.
    return FCore->Queue.size() + FCore->InFlight.size();
}

void TBaseSocket::SetSocketRcvBufSize(int32_t Size)
{
    if (FCore)
        OnSocketThread([&] { SetBufferOption(FCore->Handle(), SO_RCVBUF, Size); });
}

void TBaseSocket::SetSocketSndBufSize(int32_t Size)
{
    if (FCore)
        OnSocketThread([&] { SetBufferOption(FCore->Handle(), SO_SNDBUF, Size); });
}

int32_t TBaseSocket::GetSocketRcvBufSize() const
{
    int32_t size = -1;
    if (FCore)
        OnSocketThread([&] { size = GetBufferOption(FCore->Handle(), SO_RCVBUF); });
    return size;
}

int32_t TBaseSocket::GetSocketSndBufSize() const
{
    int32_t size = -1;
    if (FCore)
        OnSocketThread([&] { size = GetBufferOption(FCore->Handle(), SO_SNDBUF); });
    return size;
}

void TBaseSocket::ChangeState(TSocketState OldState, TSocketState NewState)
{
    if (OnChangeState)
        OnChangeState(*this, OldState, NewState);
}

void TBaseSocket::CoreEvent(int Kind, int Code, int Extra)
{
    // Close is passed as the action for a handler that throws.
    RaiseGuarded(*this, OnBgException, [&] {
        switch (Kind) {
        case ceConnected:
            if (OnSessionConnected)
                OnSessionConnected(*this, Code);
            break;
        case ceClosed:
            if (OnSessionClosed)
                OnSessionClosed(*this, Code);
            break;
        case ceDataAvailable:
            if (OnDataAvailable)
                OnDataAvailable(*this, Code);
            break;
        case ceDataSent:
            if (OnDataSent)
                OnDataSent(*this, Code);
            break;
        case ceStateChanged:
            // For a state change, Code carries the old state and Extra the new one.
            ChangeState(static_cast<TSocketState>(Code), static_cast<TSocketState>(Extra));
            break;
        case ceError:
            if (OnError)
                OnError(*this);
            break;
        default:
            break;
        }
    }, [this] { Close(); });
}

int32_t TTCPSocket::Receive(TBuffer* Buffer)
{
    int32_t n = 0;
    if (Core())
        OnSocketThread([&] { n = Core()->ReceiveAll(Buffer); });
    return n;
}

TUDPSocket::TUDPSocket(TThreadedSocketPool* SocketPool) : TBaseSocket(SocketPool)
{
    Proto = "udp";
}

void TUDPSocket::Listen()
{
    ListenDatagram();
}

int32_t TUDPSocket::ReceiveFrom(void* Buffer, int32_t Len, String& FromAddr, uint16_t& FromPort)
{
    int32_t n = 0;
    if (Core())
        OnSocketThread([&] { n = Core()->ReceiveFrom(Buffer, Len, FromAddr, FromPort); });
    return n;
}

int32_t TUDPSocket::SendTo(const String& DestAddr, uint16_t DestPort, const void* Data, int32_t Len)
{
    // Refuses a negative length, or a null buffer with a positive length; a zero-length datagram
    // with null data passes.
    if (!Core() || Len < 0 || (!Data && Len > 0))
        return -1;
    asio::error_code ec;
    // make_address takes only numeric IPv4 or IPv6 text, so a host name yields -1 without a
    // lookup.
    const auto addr = asio::ip::make_address(DestAddr, ec);
    if (ec)
        return -1;
    const udp::endpoint dest(addr, DestPort);
    return Core()->SendDatagram(&dest, Data, Len);
}

void TUDPSocket::ChangeState(TSocketState OldState, TSocketState NewState)
{
    // The buffers are set before the base raises OnChangeState, so the handler already sees the
    // new sizes.
    if (NewState == wsConnected || NewState == wsListening) {
        SetSocketRcvBufSize(5242880);
        SetSocketSndBufSize(1048576);
    }
    TBaseSocket::ChangeState(OldState, NewState);
}

// ---- Local addresses ---------------------------------------------------------------------------------------

TStringArray GetLocalIPList()
{
    TStringArray others, loopback;
    ifaddrs* list = nullptr;
    // If getifaddrs fails, the result is empty and no list has to be freed.
    if (::getifaddrs(&list) != 0)
        return others;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        // s_addr is in network byte order, and ntohl turns it into the host-order integer
        // address_v4 expects.
        const String text = asio::ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string();
        auto& target = (i->ifa_flags & IFF_LOOPBACK) ? loopback : others;
        // Each list keeps its addresses in first-seen order without duplicates, since several
        // entries can carry the same address.
        if (std::find(target.begin(), target.end(), text) == target.end())
            target.push_back(text);
    }
    ::freeifaddrs(list);
    return others.empty() ? loopback : others;
}

} // namespace fc
