// The administration client behind fc-admin: connects to a service's administration port (plain or TLS),
// logs in with the digest the services check, answers pings, and exchanges commands; plus the text forms
// of parameters used on its command line and in its output.
#pragma once

#include "UCommunicationLibrary.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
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
    // The address the next connections leave from (the service's address of the same family is taken);
    // empty: the system's choice.
    void SetLocalAddress(const String& address) { FLocalAddress = address; }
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
    String FLocalAddress;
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
// parameter container (as it is, or zlib-compressed) is expanded beneath its line, down to
// FormatNestingLimit containers below params; a deeper one is shown as bytes. What one printout inflates in
// all is bounded by FormatInflateFloor plus FormatInflatePerByte for each byte of params' binary form; a
// compressed container past what is left is shown as bytes too.
constexpr int FormatNestingLimit = 32;
constexpr size_t FormatInflateFloor = 1024 * 1024;
constexpr size_t FormatInflatePerByte = 4;
String FormatParams(TCommParams& params, int indent = 0);
// The command name on its own line, then its parameters indented by two.
String FormatFrame(const String& command, TCommParams& params);

// ---- Service conveniences: named operations over a service's command family
// Each service's knowledge is one table row: its family and the names of its requests, parameters and
// answers. fc-admin offers an operation when the connected service's row has it.

struct TAdminOperation {
    const char* Name;       // "status", "config get", "log-data", ...
    const char* Request;    // the command, after the family prefix
    const char* Param;      // the request's parameter ("" for none)
    const char* Answer;     // the answer, after the family prefix ("" when none comes)
    bool RawAnswer;         // Answer is a frame name as it is ("DRIVES")
    const char* Payload;    // the Bytes parameter (of the answer, or of a set request) that holds the content
    const char* Item;       // the field of each list item that the operation shows ("" when not a list)
};

struct TAdminService {
    const char* Family;             // as the login request names it: "TCommCommandFCS"
    const char* PasswordSetting;    // a settings path whose change needs the next one set
    const char* PasswordSaveSetting;
    std::vector<TAdminOperation> Operations;
};

// The known services; none for a family not in the table.
const std::vector<TAdminService>& AdminServices();
const TAdminService* FindAdminService(const String& family);
const TAdminOperation* FindAdminOperation(const TAdminService& service, const String& name);

// A settings container (a configuration blob) as "Section.Field = value" lines: nested containers are
// walked with their names joined by dots, Booleans and field-table enumerations shown as their names.
String FormatSettings(const TBytes& settings);
// The container with "Name=value" assignments applied, every other parameter kept as it was. Name is a
// dotted path or, when it names one field, the end of one ("SSL.AdminPort", "AdminPassword"), letter case
// aside; the value is read by the
// parameter's kind, and a field holding "True" or "False" takes only true or false. Raises EConvertError
// for an unknown or ambiguous name, a section, or a value its field cannot take.
TBytes ChangeSettings(const TBytes& settings, const std::vector<String>& assignments,
                      const TAdminService* service = nullptr);

// The texts of a list form ("CO", then Bytes "REC<i>", each a container holding the String itemName); a missing
// item is an empty text. False for bytes that are not a container and for a count they could not hold.
bool ListFormTexts(const TBytes& form, const String& itemName, std::vector<String>& texts);

// The operations of the service a connected (and logged-in) client speaks to. Each waits for its answer
// within the client's time-out and raises EAdminClientError when none comes or the service does not offer
// the operation.

// A service's answer to a change: whether it went through, and when not, the reason it gave (empty when it gave
// none).
struct TChangeAnswer {
    bool Accepted = false;
    String Reason;
};

// The answer in a reply's OK and "Reason".
TChangeAnswer ReadChangeAnswer(TCommParams& params);
// Tells a refusal that came with its reason as fc-admin does ("fc-admin: the service refused the change:
// REASON"); the exit status, 1.
int RefusedChange(const String& reason, std::ostream& err);

class TAdminOperations {
public:
    // Raises EAdminClientError when the client's family has no row in the table.
    explicit TAdminOperations(TAdminClient& client);

    const TAdminService& Service() const { return *FService; }
    bool Offers(const String& operation) const;

    // Sends the operation's request (params may be none) and returns its answer (an empty Command when the
    // operation has none).
    TAdminFrame Run(const String& operation, TCommParams* params = nullptr);
    // The request with one String parameter named by the table.
    TAdminFrame RunWith(const String& operation, const String& value);

    // Settings of a group ("config", "log-config"): "<group> get" gives the content; "<group> set" sends a
    // whole content and gives the service's answer; ChangeSettings fetches, changes the named fields and sets.
    TBytes GetSettings(const String& group);
    TChangeAnswer SetSettings(const String& group, const TBytes& settings);
    TChangeAnswer ChangeSettings(const String& group, const std::vector<String>& assignments);

    // The log lines of one day, in the service's order.
    std::vector<String> LogLines(TDateTime day);

private:
    const TAdminOperation& Require(const String& operation) const;

    TAdminClient& FClient;
    const TAdminService* FService;
};

} // namespace fc
