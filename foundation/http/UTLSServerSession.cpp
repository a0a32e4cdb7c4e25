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

bool TTLSServerSession::Retry(int Result)
{
    if (Result > 0) return true;
    const int error = SSL_get_error(FSSL, Result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
        // Nothing half-read: the record buffer goes back while the client is awaited.
        SSL_free_buffers(FSSL);
        return WaitSocket(FFd, POLLIN);
    }
    return error == SSL_ERROR_WANT_WRITE && WaitSocket(FFd, POLLOUT);
}

bool TTLSServerSession::Handshake(TBytes FirstRecord)
{
    if (FSSL) return false;
    FSSL = SSL_new(FContext);
    BIO* bio = FSSL ? NewTLSSocketBIO(FFd, std::move(FirstRecord), false) : nullptr;
    if (!bio) {
        ERR_clear_error();
        return false;
    }
    SSL_set_bio(FSSL, bio, bio);
    SSL_set_accept_state(FSSL);
    for (;;) {
        const int r = SSL_do_handshake(FSSL);
        if (r == 1) return true;
        if (!Retry(r)) return false;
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
        const int n = SSL_write(FSSL, at, static_cast<int>(std::min<size_t>(Len, INT_MAX)));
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
