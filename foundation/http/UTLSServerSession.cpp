#include "UTLSServerSession.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace fc {

namespace {

constexpr long SessionsKept = 1024;

int SocketOf(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// The library's own socket BIO writes with write(), which raises SIGPIPE on a connection the peer reset.
int SocketWrite(BIO* bio, const char* data, int len)
{
    ssize_t n;
    do {
        n = ::send(SocketOf(bio), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    BIO_clear_retry_flags(bio);
    return n < 0 ? -1 : static_cast<int>(n);
}

int SocketRead(BIO* bio, char* data, int len)
{
    ssize_t n;
    do {
        n = ::recv(SocketOf(bio), data, static_cast<size_t>(len), 0);
    } while (n < 0 && errno == EINTR);
    BIO_clear_retry_flags(bio);
    return n < 0 ? -1 : static_cast<int>(n);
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

const BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "blocking socket, no SIGPIPE");
        if (m) {
            BIO_meth_set_write(m, SocketWrite);
            BIO_meth_set_read(m, SocketRead);
            BIO_meth_set_ctrl(m, SocketControl);
            BIO_meth_set_create(m, SocketCreate);
        }
        return m;
    }();
    return method;
}

} // namespace

void PrepareTLSServerContext(SSL_CTX* Context)
{
    SSL_CTX_set_mode(Context, SSL_MODE_RELEASE_BUFFERS);
    // Sessions kept for resumption outlive their connections for minutes: a flood of handshakes keeps no more
    // than these (20,480 by default). Clients that take tickets resume without them.
    SSL_CTX_sess_set_cache_size(Context, SessionsKept);
}

void ReleaseTLSThreadState()
{
    OPENSSL_thread_stop();
}

TTLSServerSession::~TTLSServerSession()
{
    if (FSSL) SSL_free(FSSL);
}

bool TTLSServerSession::WaitReadable() const
{
    if (FSSL && SSL_has_pending(FSSL)) return true;
    pollfd p{FFd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

bool TTLSServerSession::WaitFirstBytes() const
{
    if (!WaitReadable()) return false;
    char first;
    ssize_t n;
    do {
        n = ::recv(FFd, &first, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool TTLSServerSession::Handshake()
{
    // A client that leaves without a word costs no session.
    if (FSSL || !WaitFirstBytes() || !SocketMethod()) return false;
    FSSL = SSL_new(FContext);
    BIO* bio = BIO_new(SocketMethod());
    if (!FSSL || !bio) {
        BIO_free(bio);
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(FFd)));
    SSL_set_bio(FSSL, bio, bio);
    const int accepted = SSL_accept(FSSL);
    ERR_clear_error();
    return accepted == 1;
}

size_t TTLSServerSession::Read(void* Data, size_t Len)
{
    if (!FSSL || Len == 0 || !WaitReadable()) return 0;
    return ReadReady(Data, Len);
}

size_t TTLSServerSession::ReadReady(void* Data, size_t Len)
{
    if (!FSSL || Len == 0) return 0;
    const int n = SSL_read(FSSL, Data, static_cast<int>(std::min<size_t>(Len, INT_MAX)));
    if (n > 0) return static_cast<size_t>(n);
    ERR_clear_error();
    return 0;
}

bool TTLSServerSession::Write(const void* Data, size_t Len)
{
    if (!FSSL) return false;
    const auto* at = static_cast<const char*>(Data);
    while (Len > 0) {
        const int n = SSL_write(FSSL, at, static_cast<int>(std::min<size_t>(Len, INT_MAX)));
        if (n <= 0) {
            ERR_clear_error();
            return false;
        }
        at += n;
        Len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace fc
