// The server side of TLS over a connected socket, for a connection thread whose connection mostly waits: the
// session is made once the client's ClientHello is whole (read before), each read waits for the socket before the
// TLS library reads, and the library gives its record buffers back between records and whenever it waits for the
// client, so a connection that waits holds none. Writes go in pieces, each once the socket has room for it, so a
// client that stops reading leaves none waiting in the library either. Writes never raise SIGPIPE. A shutdown of
// the socket (a deadline, a stop) ends a wait, a read or a write.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <functional>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace fc {

// Frees what the TLS library keeps for the calling thread (its error queue, its random generators) now rather
// than when the thread ends: after a handshake, so that a connection that then waits long holds none, and before
// the thread ends, so that whoever waits for its work to end need not wait for its end. The thread may use the
// library again afterwards.
void ReleaseTLSThreadState();

// Used on one thread at a time.
class TTLSServerSession {
public:
    TTLSServerSession(SSL_CTX* Context, int Fd) : FContext(Context), FFd(Fd) {}
    // Frees the session; no close-notify is sent.
    ~TTLSServerSession();
    TTLSServerSession(const TTLSServerSession&) = delete;
    TTLSServerSession& operator=(const TTLSServerSession&) = delete;

    // The most a write hands the library at once, and so the most a record of ours holds: what the socket takes
    // whole once it has room.
    static constexpr size_t WritePiece = 4096;
    // Sets the context's records to at most a write's piece, so a record the socket took only part of holds a
    // buffer of that size.
    static void PrepareContext(SSL_CTX* Context);

    // Runs the handshake on the calling thread from the client's ClientHello (and what came after it), read
    // already; BeforeWait runs each time it is about to wait for its client. False when it failed or the socket
    // ended.
    bool Handshake(TBytes ClientHello, const std::function<void()>& BeforeWait = {});
    // Up to Len bytes of data, waiting for them; 0 at the end of the connection or on a failure.
    size_t Read(void* Data, size_t Len);
    // The same once WaitReadable said bytes are there, without waiting for the socket again (the rest of a record
    // that has begun is still waited for).
    size_t ReadReady(void* Data, size_t Len);
    // All Len bytes; false on a failure.
    bool Write(const void* Data, size_t Len);
    // Waits until data is there to read, or the socket has bytes, its end or an error; false when waiting failed.
    bool WaitReadable() const;

private:
    // The result of a library call: true when it did its work (Result above 0); else waits for the socket when the
    // library asks to, and false when it failed or the wait did.
    bool Retry(int Result, const std::function<void()>& BeforeWait = {});

    SSL_CTX* FContext;
    int FFd;
    SSL* FSSL = nullptr;
};

} // namespace fc
