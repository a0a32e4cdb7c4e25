/*
 * Lets the TLS library read and write a socket without waiting, through a custom OpenSSL BIO. Its
 * TSocketBIOData holds the descriptor, the ClientHello bytes read before the session existed with
 * a cursor into them, and whether to count traffic. SocketMethod builds the BIO_METHOD once, and
 * NewTLSSocketBIO attaches the data. SocketRead drains ReadFirst before calling recv, and
 * SocketDestroy deletes the data with the BIO. ReadTLSClientHello feeds a TTLSClientHello in
 * pieces bounded by its Missing, so the gathered bytes can become ReadFirst.
 */
#include "UTLSSocketIO.h"

#include "UTLSClientHello.h"
#include "UTTrafego.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fc {

namespace {

constexpr long SessionsKept = 1024;

struct TSocketBIOData {
    int Fd = -1;
    TBytes ReadFirst;
    size_t ReadFirstAt = 0;
    bool Count = false;
};

TSocketBIOData& DataOf(BIO* bio)
{
    return *static_cast<TSocketBIOData*>(BIO_get_data(bio));
}

bool WouldWait(int error)
{
    // An interrupted call is treated like one that would wait, so it sets the retry flag instead
    // of reading as a failure.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int SocketWrite(BIO* bio, const char* data, int len)
{
    TSocketBIOData& d = DataOf(bio);
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(d.Fd, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (WouldWait(errno)) BIO_set_retry_write(bio);
        return -1;
    }
    if (d.Count && n > 0) AddProcessOutputTraffic(static_cast<int32_t>(n));
    return static_cast<int>(n);
}

int SocketRead(BIO* bio, char* data, int len)
{
    TSocketBIOData& d = DataOf(bio);
    BIO_clear_retry_flags(bio);
    if (len <= 0) return 0;
    if (d.ReadFirstAt < d.ReadFirst.size()) {
        const size_t n = std::min(static_cast<size_t>(len), d.ReadFirst.size() - d.ReadFirstAt);
        std::memcpy(data, d.ReadFirst.data() + d.ReadFirstAt, n);
        d.ReadFirstAt += n;
        // Once drained, its memory is given back and every later read goes to the socket.
        if (d.ReadFirstAt == d.ReadFirst.size()) TBytes().swap(d.ReadFirst);
        return static_cast<int>(n);
    }
    // A 0 from recv, the peer having closed, is returned as is with no retry flag.
    const ssize_t n = ::recv(d.Fd, data, static_cast<size_t>(len), MSG_DONTWAIT);
    if (n < 0) {
        if (WouldWait(errno)) BIO_set_retry_read(bio);
        return -1;
    }
    if (d.Count && n > 0) AddProcessInputTraffic(static_cast<int32_t>(n));
    return static_cast<int>(n);
}

long SocketControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

int SocketDestroy(BIO* bio)
{
    delete static_cast<TSocketBIOData*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* SocketMethod()
{
    // Built once, under the language's guarantee for local statics; it stays null if BIO_meth_new
    // fails, and NewTLSSocketBIO then returns null.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket, ClientHello read before");
        if (m) {
            BIO_meth_set_write(m, SocketWrite);
            BIO_meth_set_read(m, SocketRead);
            BIO_meth_set_ctrl(m, SocketControl);
            BIO_meth_set_create(m, SocketCreate);
            BIO_meth_set_destroy(m, SocketDestroy);
        }
        return m;
    }();
    return method;
}

} // namespace

void PrepareTLSContext(SSL_CTX* Context)
{
    SSL_CTX_set_mode(Context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(Context, SSL_OP_NO_RENEGOTIATION);
    // Sessions kept for resumption outlive their connections for minutes: a flood of handshakes keeps no more
    // than these (20,480 by default). Clients that take tickets resume without them.
    SSL_CTX_sess_set_cache_size(Context, SessionsKept);
}

BIO* NewTLSSocketBIO(int Fd, TBytes ReadFirst, bool Count)
{
    const BIO_METHOD* method = SocketMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) return nullptr;
    auto* data = new TSocketBIOData;
    data->Fd = Fd;
    data->ReadFirst = std::move(ReadFirst);
    data->Count = Count;
    // From here the BIO owns the data: SocketDestroy deletes it when the BIO is freed.
    BIO_set_data(bio, data);
    return bio;
}

void ReleaseTLSThreadState()
{
    OPENSSL_thread_stop();
}

ssize_t ReadTLSClientHello(int Fd, TTLSClientHello& Hello)
{
    ssize_t total = 0;
    while (Hello.State() == TTLSClientHello::chMore) {
        // Sized by what arrived, so a head announcing a long record or message costs nothing until its bytes come.
        int arrived = 0;
        if (::ioctl(Fd, FIONREAD, &arrived) != 0) arrived = 0;
        // At least 1 byte, so recv can still report a closed or empty socket; at most Missing, so
        // each read stops at a head, a record end or the message end. With 300 bytes waiting, a
        // fragment of 200 and a message body of 196, the reads take 5, then 4, then 196.
        TBytes chunk(std::min(static_cast<size_t>(std::max(arrived, 1)), Hello.Missing()));
        const ssize_t n = ::recv(Fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            Hello.Add(chunk.data(), static_cast<size_t>(n));
            total += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return total;
        } else {
            // A closed peer and any other error both end as -1.
            return -1;
        }
    }
    // Reached once whole or refused; the caller tells which from Hello.State().
    return total;
}

} // namespace fc
