// TLS 1.2 clients for the tests and benches of a TLS port: the first flight a client sends, for a peer that stalls
// or trickles its handshake. Header-only.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace fc::test {

// The bytes a TLS 1.2 client sends first: its ClientHello, one record. Empty when the TLS library made none.
inline std::string ClientHelloBytes()
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return {};
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    std::string hello;
    if (ssl && in && out) {
        SSL_set_bio(ssl, in, out);
        in = out = nullptr;
        // Nothing comes back from the memory buffer, so the client stops after writing its hello.
        SSL_connect(ssl);
        char* data = nullptr;
        const long n = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
        if (n > 0) hello.assign(data, static_cast<size_t>(n));
    }
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return hello;
}

} // namespace fc::test
