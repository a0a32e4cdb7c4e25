#include "UTLSServerSession.h"

#include "UTLSSocketIO.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace fc {

namespace {

// Waits for the socket to be readable or writable, or for its end or an error; false when waiting failed.
bool WaitSocket(int fd, short events)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

} // namespace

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
    return WaitSocket(FFd, POLLIN);
}

void TTLSServerSession::PrepareContext(SSL_CTX* Context)
{
    SSL_CTX_set_max_send_fragment(Context, WritePiece);
}

bool TTLSServerSession::Retry(int Result, const std::function<void()>& BeforeWait)
{
    if (Result > 0) return true;
    const int error = SSL_get_error(FSSL, Result);
    ERR_clear_error();
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    if (error == SSL_ERROR_WANT_READ) {
        // The read buffer goes back while the client is awaited. This wait may come with part of a record read:
        // what keeps those bytes is that the library refuses to free a buffer holding part of a record, which it
        // does from 3.0.14 on (and in the distributions' patched 3.0 builds); an older library would drop them.
        SSL_free_buffers(FSSL);
    }
    if (BeforeWait) BeforeWait();
    return WaitSocket(FFd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
}

bool TTLSServerSession::Handshake(TBytes ClientHello, const std::function<void()>& BeforeWait)
{
    if (FSSL) return false;
    FSSL = SSL_new(FContext);
    BIO* bio = FSSL ? NewTLSSocketBIO(FFd, std::move(ClientHello), false) : nullptr;
    if (!bio) {
        ERR_clear_error();
        return false;
    }
    SSL_set_bio(FSSL, bio, bio);
    SSL_set_accept_state(FSSL);
    for (;;) {
        const int r = SSL_do_handshake(FSSL);
        if (r == 1) return true;
        if (!Retry(r, BeforeWait)) return false;
    }
}

size_t TTLSServerSession::Read(void* Data, size_t Len)
{
    if (!FSSL || Len == 0 || !WaitReadable()) return 0;
    return ReadReady(Data, Len);
}

size_t TTLSServerSession::ReadReady(void* Data, size_t Len)
{
    if (!FSSL || Len == 0) return 0;
    for (;;) {
        const int n = SSL_read(FSSL, Data, static_cast<int>(std::min<size_t>(Len, INT_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        if (!Retry(n)) return 0;
    }
}

bool TTLSServerSession::Write(const void* Data, size_t Len)
{
    if (!FSSL) return false;
    const auto* at = static_cast<const char*>(Data);
    while (Len > 0) {
        // The socket takes a piece whole once it has room, so the library keeps no record for a client that
        // stops reading: the write waits here, holding nothing.
        if (!WaitSocket(FFd, POLLOUT)) return false;
        const int n = SSL_write(FSSL, at, static_cast<int>(std::min(Len, WritePiece)));
        if (n > 0) {
            at += n;
            Len -= static_cast<size_t>(n);
        } else if (!Retry(n)) {
            return false;
        }
    }
    return true;
}

} // namespace fc
