// TLS over a stream socket for the socket layer, on the socket's own thread: the TLS library reads and writes the
// socket itself, so the stream keeps no buffers of its own, and whenever it waits for its peer it gives back the
// library's record buffers. A server's stream starts from the bytes of its client's ClientHello, read before it
// was made.
#pragma once

#include "USocketCore.h"

#include <functional>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace fc {

class TTlsStream {
public:
    enum TRole { tsClient, tsServer };
    using TDone = std::function<void(const asio::error_code&)>;
    using TIoDone = std::function<void(const asio::error_code&, size_t)>;

    // Creation cannot fail: a session the library could not make fails the handshake.
    TTlsStream(TCountingStream Plain, SSL_CTX* Context, TRole Role, TBytes ReadFirst = {});
    ~TTlsStream();
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    TCountingStream& next_layer() { return FPlain; }
    // Bytes the library holds already: decrypted ones, or a record begun.
    bool HasPending() const;

    // One handshake, then at most one read and one write at a time. A completion never runs inside the call that
    // began it; a closed socket ends what waits on it.
    void AsyncHandshake(TDone Done);
    void AsyncReadSome(asio::mutable_buffer Into, TIoDone Done);
    // All of From, or a failure.
    void AsyncWrite(asio::const_buffer From, TIoDone Done);

private:
    struct TOp;
    // Runs the operation's library call until it completes or must wait for the socket.
    void Step(const std::shared_ptr<TOp>& Op, bool Inside);

    TCountingStream FPlain;
    SSL* FSSL = nullptr;
};

} // namespace fc
