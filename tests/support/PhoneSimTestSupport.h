// For the simulated phone's tests: a small stream server on a free loopback port that speaks the device
// stream protocol (challenge, answer check, result, description, frames, one audio block back), a
// throw-away TLS certificate, and a reader of the frame counter drawn into the test picture.
// Header-only: the programs that include it link the streaming_server library.
#pragma once

#include "ThreadTestSupport.h"
#include "UFastDIB.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UPhoneSimulator.h"
#include "UStreamProtocol.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fc::test {

// ---- A self-signed certificate for one IP address, in PEM

struct TTestCertificate {
    // The certificate as PEM text; KeyPem holds its private key, written without a cipher, so asio
    // loads it with no password.
    std::string CertPem;
    std::string KeyPem;
};

// Makes a P-256 key and a certificate signed by that same key. It is valid from an hour ago, so a
// clock a little behind still accepts it, for one day. It names ip both as common name and as an
// IP subject alternative name. Throws runtime_error when allocation, the extension or signing
// fails.
inline TTestCertificate MakeSelfSignedCertificate(const std::string& ip = "127.0.0.1")
{
    auto fail = [](const char* what) { return std::runtime_error(std::string("test certificate: ") + what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw fail("allocation");
    // Version value 2 is X.509 v3, which the extension below needs.
    X509_set_version(cert.get(), 2);
    // A random serial masked to 31 bits, so it stays positive and fits a long.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::random_device{}() & 0x7FFFFFFF));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip.c_str()), -1, -1, 0);
    // Issuer set to the subject: the certificate signs itself.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // This certificate is both issuer and subject for the extension, and no configuration database
    // is used (set_ctx_nodb above).
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string san = "IP:" + ip;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    if (!ext) throw fail("subject alternative name");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw fail("signing");

    // Writes one PEM object into a memory BIO and copies its bytes out before the BIO, which owns
    // them, is freed at the end of the lambda.
    auto pem = [](auto write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        write(bio.get());
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(len));
    };
    TTestCertificate out;
    out.CertPem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); });
    out.KeyPem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

// ---- The frame counter read back from a decoded picture: the number, or -1 when a digit is unreadable

inline int64_t ReadCounter(const TFastDIB& picture)
{
    const TCounterBox box = CounterBoxFor(picture.Width(), picture.AbsHeight());
    const int s = box.Scale;
    // Each digit is a 5-by-7 glyph on a 6-cell pitch, one blank column between digits, each cell s
    // pixels square. The middle pixel of a cell is sampled, so blurred edges do not change the
    // reading.
    int64_t value = 0;
    for (int i = 0; i < CounterDigits; ++i) {
        std::array<uint8_t, 7> rows{};
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                const TColor c = picture.Pixel(box.X + (i * 6 + col) * s + s / 2, box.Y + row * s + s / 2);
                // Lit when R+G+B exceeds 384, an average above half. Column col sets bit 0x10 >>
                // col, so a row lit only at both ends reads 0x10|0x01 = 0x11.
                if (ColorRed(c) + ColorGreen(c) + ColorBlue(c) > 3 * 128)
                    rows[static_cast<size_t>(row)] |= static_cast<uint8_t>(0x10 >> col);
            }
        int digit = -1;
        // A digit must match all seven rows of a glyph. Digits are taken most significant first:
        // "042" builds 0, 4, 42. One unreadable digit gives -1 for the whole counter, never a
        // partial value.
        for (int d = 0; d < 10; ++d)
            if (CounterGlyph(d) == rows) digit = d;
        if (digit < 0) return -1;
        value = value * 10 + digit;
    }
    return value;
}

// ---- The fake stream server

class TFakeStreamServer {
public:
    struct TOptions {
        String AppKey = PhoneSimDefaultAppKey;
        bool SendChallenge = true;
        // Result for a matching answer (a wrong one always gets 2); -1 closes without answering.
        int ResultWhenAnswerMatches = KRXResultAccepted;
        bool SendAudioBack = true;             // one 320-byte PCM block after the first video frame
        size_t CloseAfterFrames = 0;           // 0: wait for the phone to close
        // Only dereferenced in the constructor, to load the PEM; afterwards only whether it is
        // null matters.
        const TTestCertificate* Tls = nullptr;
    };

    struct TFrame {
        int32_t FrameType = 0;
        String DeviceName;
        TBytes Data;
    };

    // What the server saw, over all connections.
    struct TState {
        // Every field is changed only through Update, under FLock.
        int Connections = 0;
        std::vector<String> PeerAddresses; // of each connection, in the order accepted
        // Every answer received, matching or not, recorded before the result is chosen.
        std::vector<String> Answers;
        // No entry when the result is -1 and the connection closes unanswered.
        std::vector<uint8_t> ResultsSent;
        std::vector<String> Messages;
        // Only frames that arrive after the session was accepted.
        std::vector<TFrame> Video;
        std::vector<TFrame> Audio;
        // Set by a read that fails with anything but operation_aborted, the error the server's own
        // Close produces.
        bool ClientClosed = false;   // the phone closed its side
        bool BadPacket = false;
    };

    // The TLS context gets its certificate before any accept. Port 0 on the loopback lets the
    // kernel pick a free port, read back by Port(). The first accept is queued before the thread
    // starts, so run() has work and does not return at once.
    explicit TFakeStreamServer(TOptions options) : FOptions(std::move(options))
    {
        if (FOptions.Tls) {
            FSsl.use_certificate_chain(asio::buffer(FOptions.Tls->CertPem));
            FSsl.use_private_key(asio::buffer(FOptions.Tls->KeyPem), asio::ssl::context::pem);
        }
        const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
        FAcceptor.open(at.protocol());
        FAcceptor.bind(at);
        FAcceptor.listen();
        Accept();
        FThread = std::thread([this] { FIo.run(); });
    }

    // The loop stops and its thread joins before the sessions are freed, because handlers hold raw
    // pointers and references to them.
    ~TFakeStreamServer()
    {
        FIo.stop();
        FThread.join();
        FSessions.clear();
    }

    uint16_t Port() const { return FAcceptor.local_endpoint().port(); }

    // Copies the state under the lock, so a test reads one consistent whole while the io thread
    // goes on.
    TState Snapshot()
    {
        std::lock_guard g(FLock);
        return FState;
    }

    // The condition runs with FLock held, once at the start and after each Update. It must not
    // call Snapshot, since the mutex is not recursive. Returns false when the timeout passes
    // first.
    bool WaitFor(const std::function<bool(const TState&)>& condition, std::chrono::milliseconds timeout = Deadline)
    {
        std::unique_lock l(FLock);
        return FChanged.wait_for(l, timeout, [&] { return condition(FState); });
    }

private:
    // One connection's state, touched only on the io thread. Received keeps bytes the protocol has
    // not yet used; Block receives each read; Queue holds outgoing packets, its front being the
    // one in flight.
    struct TSession {
        explicit TSession(asio::io_context& io, asio::ssl::context& ssl) : Stream(io, ssl) {}
        asio::ssl::stream<asio::ip::tcp::socket> Stream;
        TStreamProtocol Protocol;
        String Nonce;
        TBytes Received;
        std::array<uint8_t, 65536> Block{};
        std::deque<TBytes> Queue;
        bool Writing = false;
        bool CloseWhenSent = false;
        bool Accepted = false;
        size_t VideoFrames = 0;
    };

    template <class F> void Update(F change)
    {
        std::lock_guard g(FLock);
        change(FState);
        FChanged.notify_all();
    }

    // Each session is made before its accept and kept in FSessions for the server's life, never
    // removed on close, so the handlers' raw pointer s stays valid. A successful accept re-arms
    // Accept; an error ends the chain.
    void Accept()
    {
        auto session = std::make_unique<TSession>(FIo, FSsl);
        TSession* s = session.get();
        FSessions.push_back(std::move(session));
        FAcceptor.async_accept(s->Stream.next_layer(), [this, s](const asio::error_code& ec) {
            if (ec) return;
            asio::error_code peerError;
            // The error-code form, so a peer already gone gives an empty address instead of
            // throwing.
            const auto peer = s->Stream.next_layer().remote_endpoint(peerError);
            Update([&](TState& st) {
                ++st.Connections;
                st.PeerAddresses.push_back(peerError ? String() : peer.address().to_string());
            });
            Bind(*s);
            // With TLS, reading starts only after the handshake; a failed handshake leaves the
            // session idle.
            if (FOptions.Tls)
                s->Stream.async_handshake(asio::ssl::stream_base::server, [this, s](const asio::error_code& hec) {
                    if (!hec) Begin(*s);
                });
            else
                Begin(*s);
            Accept();
        });
    }

    void Bind(TSession& s)
    {
        // Only one async_write is in flight per stream; later packets wait in Queue until
        // WriteNext reaches them.
        s.Protocol.OnSendData = [this, &s](const uint8_t* data, int len) {
            s.Queue.emplace_back(data, data + len);
            if (!s.Writing) WriteNext(s);
        };
        s.Protocol.OnAuthentication = [this, &s](const String&, const String& password) {
            // The matching answer is Hash(Hash(nonce) + Hash(AppKey)). With no challenge sent the
            // nonce is empty, so no answer matches and KRXResultAuthFailed is sent.
            const String expected = TCrypt::Hash(TCrypt::Hash(s.Nonce) + TCrypt::Hash(FOptions.AppKey));
            const bool match = !s.Nonce.empty() && SameTextAZ(password, expected);
            const int result = match ? FOptions.ResultWhenAnswerMatches : KRXResultAuthFailed;
            Update([&](TState& st) { st.Answers.push_back(password); });
            if (result < 0) return Close(s);
            s.Accepted = result == KRXResultAccepted;
            // Any result other than accepted closes the connection once the result packet has been
            // written (see WriteNext).
            s.CloseWhenSent = !s.Accepted;
            Update([&](TState& st) { st.ResultsSent.push_back(static_cast<uint8_t>(result)); });
            s.Protocol.SendResultMsg(KRXPacketAuth, static_cast<uint8_t>(result));
        };
        s.Protocol.OnMessage = [this, &s](const String& text) {
            if (s.Accepted) Update([&](TState& st) { st.Messages.push_back(text); });
        };
        s.Protocol.OnMediaFrame = [this, &s](const String& name, const TMediaFrame& frame) {
            if (!s.Accepted) return;
            // Audio is recorded and the handler returns. Video is counted: after the first frame
            // one 320-byte PCM block of 0x11 bytes goes back, and with CloseAfterFrames = 3 the
            // third frame closes the connection.
            TFrame copy{frame.MediaKind == mkVideo ? frame.VideoFrameType() : frame.AudioFrameType(), name,
                        TBytes(frame.Data, frame.Data + frame.Len)};
            if (frame.MediaKind != mkVideo) return Update([&](TState& st) { st.Audio.push_back(std::move(copy)); });
            Update([&](TState& st) { st.Video.push_back(std::move(copy)); });
            if (++s.VideoFrames == 1 && FOptions.SendAudioBack) {
                const TBytes pcm(320, 0x11);
                s.Protocol.SendAudio(pcm.data(), static_cast<int>(pcm.size()), KRXAudioPCM8k);
            }
            if (FOptions.CloseAfterFrames > 0 && s.VideoFrames == FOptions.CloseAfterFrames) Close(s);
        };
    }

    void Begin(TSession& s)
    {
        if (FOptions.SendChallenge) {
            s.Nonce = CreateRandomToken();
            TKRXProtocolAuthPacket challenge;
            // Every two hex characters of the nonce become one byte, "a3" giving 0xA3; stoi throws
            // if a pair is not hex.
            for (size_t i = 0; i < challenge.Password.size(); ++i)
                challenge.Password[i] = static_cast<uint8_t>(std::stoi(s.Nonce.substr(i * 2, 2), nullptr, 16));
            s.Protocol.SendAuth(challenge);
        }
        Read(s);
    }

    void Read(TSession& s)
    {
        auto done = [this, &s](const asio::error_code& ec, size_t n) {
            if (ec) {
                if (ec != asio::error::operation_aborted) Update([](TState& st) { st.ClientClosed = true; });
                return Close(s);
            }
            // The protocol uses as many whole packets as it can and returns the count used; only
            // those are erased. With 10 bytes held and 6 used, 4 wait for the next read to
            // complete their packet.
            s.Received.insert(s.Received.end(), s.Block.data(), s.Block.data() + n);
            const int r = s.Protocol.InputData(s.Received.data(), static_cast<int>(s.Received.size()));
            if (r < 0) {
                Update([](TState& st) { st.BadPacket = true; });
                return Close(s);
            }
            s.Received.erase(s.Received.begin(), s.Received.begin() + r);
            // A read is not re-armed once Close has shut the socket.
            if (s.Stream.next_layer().is_open()) Read(s);
        };
        if (FOptions.Tls)
            s.Stream.async_read_some(asio::buffer(s.Block), done);
        else
            s.Stream.next_layer().async_read_some(asio::buffer(s.Block), done);
    }

    void WriteNext(TSession& s)
    {
        // The buffer refers to Queue.front(), which stays in place while more packets are pushed
        // at the back, since a deque's push_back keeps references valid.
        s.Writing = true;
        auto done = [this, &s](const asio::error_code& ec, size_t) {
            // After a failed write Writing stays true, so later packets only queue and nothing
            // more is sent.
            if (ec) return;
            s.Queue.pop_front();
            if (!s.Queue.empty()) return WriteNext(s);
            s.Writing = false;
            if (s.CloseWhenSent) Close(s);
        };
        if (FOptions.Tls)
            asio::async_write(s.Stream, asio::buffer(s.Queue.front()), done);
        else
            asio::async_write(s.Stream.next_layer(), asio::buffer(s.Queue.front()), done);
    }

    void Close(TSession& s)
    {
        asio::error_code ignored;
        // Closes the TCP socket directly, with no TLS shutdown; pending reads and writes then end
        // with operation_aborted.
        s.Stream.next_layer().close(ignored);
    }

    TOptions FOptions;
    // Declared before the acceptor and sessions that use it, so it is destroyed after them.
    asio::io_context FIo;
    asio::ssl::context FSsl{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor FAcceptor{FIo};
    std::vector<std::unique_ptr<TSession>> FSessions;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    TState FState;
};

} // namespace fc::test
