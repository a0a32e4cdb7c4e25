// The administration client's conveniences for the control server's locations, as fc-admin offers them:
// the location commands behind plain calls, location records as JSON (printed by "location show", read by
// "location set --json") and from command-line flags, and the fc-admin words that use them.
#pragma once

#include "UAdminClient.h"
#include "UFieldCasterControlLibraryLocation.h"

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <vector>

namespace fc {

// ---- Location records as JSON: members named after the record's fields, nested sections as objects, the
// schedule as hexadecimal text. Reading applies only the members present; an unknown member or a value of
// the wrong kind raises EConvertError.

nlohmann::ordered_json LocationToJson(const TFieldCasterControlLocationData& data);
void ApplyLocationJson(const nlohmann::json& json, TFieldCasterControlLocationData& data);

// ---- Location records from flags ("--name TEXT", "--radius 500", ...; LocationFlagsUsage lists them).
// "--json FILE" applies a file first, wherever it stands; the other flags follow in their order. Raises
// EConvertError for an unknown flag, a missing or unusable value, or a file that cannot be read.

void ApplyLocationFlags(const std::vector<String>& flags, TFieldCasterControlLocationData& data);
String LocationFlagsUsage();

// A new identifier, random.
TKEVA NewLocationKEVA();

// ---- The location commands over a connected, logged-in client of the control server. Each waits for its
// answer within the client's time-out; EAdminClientError when none comes.

class TControlLocationClient {
public:
    // Raises EAdminClientError when the client speaks another command family.
    explicit TControlLocationClient(TAdminClient& client);

    // What the service answered: its error, and why when it said (a refusal's reason; for a get, why the record
    // is not served as it stands).
    struct TAnswer {
        TRegistrationError Error = reNone;
        String Reason;
        bool Done() const { return Error == reNone; }
        // A get's answer carries a stored record: the one served, or one the store holds that is not served
        // (not found, with why).
        bool HasRecord() const { return Done() || (Error == reObjectNotFound && !Reason.empty()); }
    };

    std::vector<TSerializableObjectDescriptionListRecord> List();
    // Done with the record the store holds (or the one served); otherwise data is left as the service answered
    // (the stored record of one not served, see HasRecord, else defaults with the identifier).
    TAnswer Get(const TKEVA& keva, TFieldCasterControlLocationData& data);
    TAnswer Set(const TFieldCasterControlLocationData& data);
    // Identifier texts separated by ",".
    TAnswer SetActive(bool active, const String& kevas);
    TAnswer Delete(const String& kevas);

private:
    // Sends the request and loads the first frame named like answer into it.
    void Ask(TCommCommand& request, TCommCommand& answer);
    TAnswer AskResult(TCommCommand& request);

    TAdminClient& FClient;
};

// ---- fc-admin words: "locations", "location show ID", "location set [ID] FLAGS", "location on|off ID...",
// "location delete ID...", and "reset-password" (for any service whose table row offers it).

bool IsControlAdminWord(const String& word);
// Checks the words that follow without connecting: empty when usable, else the reason (a usage error).
String CheckControlAdminWords(const String& word, const std::vector<String>& args);
// Runs on a connected, logged-in client; prints to out and err. The exit status: 0 done, 1 refused or
// failed, 2 unusable arguments.
int RunControlAdminWords(TAdminClient& client, const String& word, const std::vector<String>& args, std::ostream& out,
                         std::ostream& err);
// The words and flags, for the usage text.
String ControlAdminUsage();

} // namespace fc
