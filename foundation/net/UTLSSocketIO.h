// TLS over a socket descriptor, below the TLS library: the I/O layer the library reads and writes through (the
// bytes of a client's ClientHello read before the session was made, then the socket), the read of that
// ClientHello, and what every context sets so that a connection that waits holds no record buffers.
#pragma once

#include "UBaseTypes.h"

#include <sys/types.h>

typedef struct bio_st BIO;
typedef struct ssl_ctx_st SSL_CTX;

namespace fc {

class TTLSClientHello;

// Record buffers given back once idle (a session that waits for its peer gives back the one it took for the read
// with SSL_free_buffers), no renegotiation, and a bounded cache of sessions to resume.
void PrepareTLSContext(SSL_CTX* Context);

// An I/O layer over the socket that hands out ReadFirst before what the socket holds. Reads and writes never wait
// (one that would asks to be retried) and writes never raise SIGPIPE; with Count, the bytes add to the process's
// traffic counters. The session that takes it frees it.
BIO* NewTLSSocketBIO(int Fd, TBytes ReadFirst, bool Count);

// Frees what the TLS library keeps for the calling thread (its error queue, its random generators) now rather
// than when the thread ends, so that whoever waits for the thread's work to end need not wait for its end. The
// thread may use the library again afterwards.
void ReleaseTLSThreadState();

// Reads what the socket holds of the ClientHello, never past its end, without waiting: the bytes read (0: none
// there now), or -1 when the connection ended or failed. The caller counts them.
ssize_t ReadTLSClientHello(int Fd, TTLSClientHello& Hello);

} // namespace fc
