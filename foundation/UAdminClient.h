// The administration client behind fc-admin: connects to a service's administration port (plain or TLS),
// logs in with the digest the services check, answers pings, and exchanges commands; plus the text forms
// of parameters used on its command line and in its output.
#pragma once

#include "UCommunicationLibrary.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fc {

// ---- Errors: connection failures, time-outs, a peer that closed or spoke something else

class EAdminClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- The login digest: MD5 hex of "admin:" + password + ":" + MD5 hex of (nonce + cnonce)

String AdminLoginDigest(const String& password, const String& nonce, const String& cnonce);

// ---- One received frame

struct TAdminFrame {
    String Command;
    std::unique_ptr<TCommParams> Params = std::make_unique<TCommParams>();
};

// ---- The connection; every wait is bounded by the client's time-out

class TAdminClient {
public:
    explicit TAdminClient(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~TAdminClient();
    TAdminClient(const TAdminClient&) = delete;
    TAdminClient& operator=(const TAdminClient&) = delete;

    // Connects (TLS 1.2 or newer when tls; the service's certificate is not verified) and reads the login
    // request the service sends first. Raises EAdminClientError.
    void Connect(const String& host, uint16_t port, bool tls);
    // From the login request: its nonce and version text, and the command family it named
    // ("TCommCommandFCS" for "TCommCommandFCSLoginRequired").
    const String& Nonce() const { return FNonce; }
    const String& Version() const { return FVersion; }
    const String& Family() const { return FFamily; }
    const TAdminFrame& LoginRequest() const { return FLoginRequest; }

    // Sends the family's login with a fresh client nonce and waits for its answer (a refusal arrives after
    // the service's delay). True when accepted. Raises EAdminClientError when no answer comes.
    bool Login(const String& password, const String& username = "admin");

    // The name to send: as given when it begins with "TCommCommand" (any case), else with the family prefix.
    String QualifiedName(const String& name) const;

    void Send(const String& command, TCommParams* params);
    void SendRaw(const TBytes& data);
    // The next frame that is not a ping (pings are answered on the way). False at the time-out; raises
    // EAdminClientError when the service closes the connection or sends something that is not a frame.
    bool Receive(TAdminFrame& frame);
    bool Receive(TAdminFrame& frame, std::chrono::milliseconds timeout);

    bool Connected() const;
    void Close();
    std::chrono::milliseconds Timeout() const { return FTimeout; }

private:
    struct TImpl;
    bool ReadFrame(TAdminFrame& frame, std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<TImpl> FImpl;
    std::chrono::milliseconds FTimeout;
    String FNonce;
    String FVersion;
    String FFamily;
    TAdminFrame FLoginRequest;
};

// ---- Parameter texts

// "Name:type=value" appended to params. Types: integer|int, cardinal|uint, int64, single, double, datetime
// (days, or dd/mm/yyyy), boolean|bool (true, false, 1, 0), ansistring|ansi, string|str, bytes (hexadecimal,
// or @FILE for a file's content). Raises EConvertError with the reason.
void AddParamFromText(TCommParams& params, const String& item);

// One line per parameter, "Name (Type) = value", indented by indent spaces. A Bytes parameter that holds a
// parameter container (as it is, or zlib-compressed) is expanded beneath its line.
String FormatParams(TCommParams& params, int indent = 0);
// The command name on its own line, then its parameters indented by two.
String FormatFrame(const String& command, TCommParams& params);

} // namespace fc
