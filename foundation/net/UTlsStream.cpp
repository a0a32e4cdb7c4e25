#include "UTlsStream.h"

#include "UTLSSocketIO.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>

namespace fc {

namespace {

// What a failed library call means to the socket's owner; errno as the call left it.
asio::error_code ErrorOf(int error, int savedErrno)
{
    asio::error_code ec;
    if (error == SSL_ERROR_ZERO_RETURN) {
        ec = asio::error::eof;
    } else if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        ec = savedErrno != 0 ? asio::error_code(savedErrno, asio::error::get_system_category())
                             : asio::error_code(asio::error::eof);
    } else if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ec = asio::ssl::error::stream_truncated;
    } else {
        const unsigned long code = ERR_peek_error();
        ec = code != 0 ? asio::error_code(static_cast<int>(code), asio::error::get_ssl_category())
                       : asio::error_code(asio::error::connection_aborted);
    }
    ERR_clear_error();
    return ec;
}

} // namespace

struct TTlsStream::TOp {
    std::function<int()> Call;        // the library call: above 0 when it did something
    std::function<bool(int)> Advance; // takes what it did; true when the operation is over
    std::function<void(const asio::error_code&)> Done;
};

TTlsStream::TTlsStream(TCountingStream Plain, SSL_CTX* Context, TRole Role, TBytes ReadFirst)
    : FPlain(std::move(Plain))
{
    FSSL = SSL_new(Context);
    BIO* bio = FSSL ? NewTLSSocketBIO(FPlain.Socket.native_handle(), std::move(ReadFirst), true) : nullptr;
    if (!bio) {
        SSL_free(FSSL);
        FSSL = nullptr;
        ERR_clear_error();
        return;
    }
    SSL_set_bio(FSSL, bio, bio);
    if (Role == tsServer)
        SSL_set_accept_state(FSSL);
    else
        SSL_set_connect_state(FSSL);
    // A write that waits for the socket is retried from where the caller's bytes are then.
    SSL_set_mode(FSSL, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TTlsStream::~TTlsStream()
{
    if (FSSL) SSL_free(FSSL);
}

bool TTlsStream::HasPending() const
{
    return FSSL && SSL_has_pending(FSSL) == 1;
}

void TTlsStream::AsyncHandshake(TDone Done)
{
    auto op = std::make_shared<TOp>();
    op->Call = [this] { return SSL_do_handshake(FSSL); };
    op->Advance = [](int) { return true; };
    op->Done = std::move(Done);
    Step(op, true);
}

void TTlsStream::AsyncReadSome(asio::mutable_buffer Into, TIoDone Done)
{
    auto op = std::make_shared<TOp>();
    auto read = std::make_shared<size_t>(0);
    op->Call = [this, Into] {
        return SSL_read(FSSL, Into.data(), static_cast<int>(std::min<size_t>(Into.size(), INT_MAX)));
    };
    op->Advance = [read](int n) {
        *read = static_cast<size_t>(n);
        return true;
    };
    op->Done = [read, done = std::move(Done)](const asio::error_code& ec) { done(ec, *read); };
    Step(op, true);
}

void TTlsStream::AsyncWrite(asio::const_buffer From, TIoDone Done)
{
    auto op = std::make_shared<TOp>();
    auto written = std::make_shared<size_t>(0);
    op->Call = [this, From, written] {
        const size_t left = From.size() - *written;
        return SSL_write(FSSL, static_cast<const char*>(From.data()) + *written,
                         static_cast<int>(std::min<size_t>(left, INT_MAX)));
    };
    op->Advance = [From, written](int n) {
        *written += static_cast<size_t>(n);
        return *written >= From.size();
    };
    op->Done = [written, done = std::move(Done)](const asio::error_code& ec) { done(ec, *written); };
    if (From.size() == 0) {
        asio::post(FPlain.get_executor(), [op] { op->Done({}); });
        return;
    }
    Step(op, true);
}

void TTlsStream::Step(const std::shared_ptr<TOp>& Op, bool Inside)
{
    const auto complete = [this, &Op, Inside](const asio::error_code& ec) {
        if (Inside)
            asio::post(FPlain.get_executor(), [op = Op, ec] { op->Done(ec); });
        else
            Op->Done(ec);
    };
    for (;;) {
        // A closed socket's descriptor may be another's by now: the library must not touch it.
        if (!FSSL || !FPlain.Socket.is_open())
            return complete(FSSL ? asio::error::operation_aborted : asio::error::no_memory);
        ERR_clear_error();
        errno = 0;
        const int r = Op->Call();
        const int savedErrno = errno;
        if (r > 0) {
            if (Op->Advance(r)) return complete({});
            continue;
        }
        const int error = SSL_get_error(FSSL, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return complete(ErrorOf(error, savedErrno));
        const bool read = error == SSL_ERROR_WANT_READ;
        // The read buffer goes back while the peer is awaited. This wait may come with part of a record read: what
        // keeps those bytes is that the library refuses to free a buffer holding part of a record, which it does
        // from 3.0.14 on (and in the distributions' patched 3.0 builds); an older library would drop them.
        if (read) SSL_free_buffers(FSSL);
        FPlain.Socket.async_wait(read ? tcp::socket::wait_read : tcp::socket::wait_write,
                                 [this, op = Op](const asio::error_code& ec) {
                                     if (ec)
                                         op->Done(ec);
                                     else
                                         Step(op, false);
                                 });
        return;
    }
}

} // namespace fc
