/*
 * Implements socket objects over a socket core. Connecting or listening replaces any core with a
 * fresh one tied to the calling thread's message loop, copies the send-buffer limit into it and
 * routes its notifications to CoreEvent, which passes them to the object's handlers. Queries and
 * transfers forward to the core and give a neutral value (0, -1, an empty text, wsClosed) when
 * there is none. A UDP variant adds addressed sends and fixed kernel buffer sizes, and a free
 * function lists the host's IPv4 addresses.
 */
#include "USocketCore.h"

#include "UBuffer.h"
#include "UFuncoes.h"
#include "UMessageLoop.h"

#include <algorithm>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fc {

// ---- TBaseSocket ------------------------------------------------------------------------------------------

TBaseSocket::TBaseSocket() = default;

TBaseSocket::~TBaseSocket()
{
    ReleaseRawSocket();
}

void TBaseSocket::CreateRawSocket()
{
    // Any previous core is abandoned and released first, so the object holds at most one core.
    ReleaseRawSocket();
    FLoop = TMessageLoop::Current();
    FCore = std::make_shared<TSocketCore>(FLoop);
    FCore->Limit = FSendBufferLimit;
    FCore->Notify = [this](int kind, int code, int extra) { CoreEvent(kind, code, extra); };
    // ReleaseRawSocket dropped the SSL context, so it is made again here when SSL is on.
    if (FSslEnable)
        FSslContext = TSSLContextFactory::CreateSSLContext();
}

void TBaseSocket::ReleaseRawSocket()
{
    if (FCore) {
        FCore->Abandon();
        FCore.reset();
    }
    FSslContext.reset();
}

void TBaseSocket::Connect()
{
    Closing = false;
    CreateRawSocket();
    TOpenSettings s{Addr, Port, LocalAddr, LocalPort, MultiCast, MultiCastAddrStr, MultiCastIpTTL, ReuseAddr};
    // Only a Proto matching udp takes the datagram path; everything else connects over TCP, with
    // the SSL context only when SSL is enabled.
    if (SameTextAZ(Proto, "udp"))
        FCore->ConnectUdp(s);
    else
        FCore->ConnectTcp(s, FSslEnable ? FSslContext : nullptr);
}

void TBaseSocket::ListenDatagram()
{
    Closing = false;
    CreateRawSocket();
    TOpenSettings s{Addr, Port, LocalAddr, LocalPort, MultiCast, MultiCastAddrStr, MultiCastIpTTL, ReuseAddr};
    FCore->ListenUdp(s);
}

void TBaseSocket::Close()
{
    if (!FCore)
        return;
    // Closing is set before either path; the close runs directly only on the thread that owns the
    // core, and is otherwise requested.
    Closing = true;
    if (FCore->IsOwnerThread())
        FCore->CloseNow(0, true);
    else
        FCore->RequestClose();
}

int32_t TBaseSocket::Receive(void* Buffer, int32_t Len)
{
    return FCore ? FCore->Receive(Buffer, Len) : 0;
}

int32_t TBaseSocket::Send(const void* Data, int32_t Len)
{
    return FCore ? FCore->Send(Data, Len) : -1;
}

int32_t TBaseSocket::SendStr(const String& Data)
{
    if (!FCore)
        return -1;
    // The text is converted to ANSI first, so the length sent is the converted byte count, not the
    // String's length.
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
        // The limit is written under the core's send lock, the same lock SendBufferedBytes holds
        // while it reads the queues.
        std::lock_guard g(FCore->SendLock);
        FCore->Limit = Value;
    }
}

size_t TBaseSocket::SendBufferedBytes() const
{
    if (!FCore)
        return 0;
    std::lock_guard g(FCore->SendLock);
    return FCore->Queue.size() + FCore->InFlight.size();
}

void TBaseSocket::SetSocketRcvBufSize(int32_t Size)
{
    if (FCore)
        SetBufferOption(FCore->Handle(), SO_RCVBUF, Size);
}

void TBaseSocket::SetSocketSndBufSize(int32_t Size)
{
    if (FCore)
        SetBufferOption(FCore->Handle(), SO_SNDBUF, Size);
}

int32_t TBaseSocket::GetSocketRcvBufSize() const
{
    return FCore ? GetBufferOption(FCore->Handle(), SO_RCVBUF) : -1;
}

int32_t TBaseSocket::GetSocketSndBufSize() const
{
    return FCore ? GetBufferOption(FCore->Handle(), SO_SNDBUF) : -1;
}

void TBaseSocket::ChangeState(TSocketState OldState, TSocketState NewState)
{
    if (OnChangeState)
        OnChangeState(*this, OldState, NewState);
}

void TBaseSocket::CoreEvent(int Kind, int Code, int Extra)
{
    // No exception leaves the callback: a std::exception goes to OnBgException with canClose
    // false, and the socket closes only if the handler sets it.
    try {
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
            ChangeState(static_cast<TSocketState>(Code), static_cast<TSocketState>(Extra));
            break;
        case ceError:
            if (OnError)
                OnError(*this);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        bool canClose = false;
        try {
            if (OnBgException)
                OnBgException(*this, e, canClose);
        } catch (...) {
        }
        if (canClose)
            Close();
    } catch (...) {
    }
}

int32_t TTCPSocket::Receive(TBuffer* Buffer)
{
    return Core() ? Core()->ReceiveAll(Buffer) : 0;
}

TUDPSocket::TUDPSocket()
{
    Proto = "udp";
}

void TUDPSocket::Listen()
{
    ListenDatagram();
}

int32_t TUDPSocket::ReceiveFrom(void* Buffer, int32_t Len, String& FromAddr, uint16_t& FromPort)
{
    return Core() ? Core()->ReceiveFrom(Buffer, Len, FromAddr, FromPort) : 0;
}

int32_t TUDPSocket::SendTo(const String& DestAddr, uint16_t DestPort, const void* Data, int32_t Len)
{
    // Returns -1 without a core, for a negative length, or for null data with a positive length.
    if (!Core() || Len < 0 || (!Data && Len > 0))
        return -1;
    asio::error_code ec;
    const auto addr = asio::ip::make_address(DestAddr, ec);
    // Only a numeric IPv4 or IPv6 address parses; no name lookup is made.
    if (ec)
        return -1;
    const udp::endpoint dest(addr, DestPort);
    return Core()->SendDatagram(&dest, Data, Len);
}

void TUDPSocket::ChangeState(TSocketState OldState, TSocketState NewState)
{
    // Kernel buffer sizes are set on reaching the connected or listening state, before the base
    // class raises OnChangeState, so handlers already see them.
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
    if (::getifaddrs(&list) != 0)
        return others;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const String text = asio::ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string();
        // Loopback addresses are kept apart and returned only when no other up IPv4 interface
        // exists; an address seen twice is listed once.
        auto& target = (i->ifa_flags & IFF_LOOPBACK) ? loopback : others;
        if (std::find(target.begin(), target.end(), text) == target.end())
            target.push_back(text);
    }
    ::freeifaddrs(list);
    return others.empty() ? loopback : others;
}

} // namespace fc
