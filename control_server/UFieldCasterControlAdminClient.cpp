/*
 * Turns fc-admin's location and reset-password words into requests to the control server, and
 * prints what the server answers. CheckArguments first checks the arguments without connecting: it
 * parses identifiers and applies the flags to a throwaway record. RunControlAdminWords runs the
 * same check again, then hands the word to a runner. Location records move between command-line
 * flags (the LocationFlags table, where --json reads a file through ApplyLocationJson), JSON
 * (LocationToJson, used by show) and the record the service stores. TControlLocationClient turns
 * each location command into a send, then a wait bounded by the client's time-out for the first
 * frame with the expected answer name.
 */
#include "UFieldCasterControlAdminClient.h"

#include "UFieldCasterControlLibraryServer.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UFuncoesSubstrings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>

namespace fc {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The command family that TControlLocationClient's constructor requires of the client; location
// commands are refused for a client that speaks any other family.
const char* const ControlFamily = "TCommCommandFCCS";

// ---- Values from text

template <class T>
T ParseNumber(const String& what, const String& text)
{
    T value{};
    const char* end = text.data() + text.size();
    // std::from_chars takes no leading spaces or '+', and it reports a value outside T's range as
    // an error, so " 5" and "5000000000" for int32_t both fail; ptr != end rejects trailing text
    // such as "12m".
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty())
        throw EConvertError(what + ": \"" + text + "\" is not a number");
    return value;
}

bool ParseSwitch(const String& what, const String& text)
{
    // Words are compared with SameTextAZ; a word in neither list, an empty one included, raises
    // EConvertError.
    for (const char* on : {"on", "true", "yes", "1"})
        if (SameTextAZ(text, on)) return true;
    for (const char* off : {"off", "false", "no", "0"})
        if (SameTextAZ(text, off)) return false;
    throw EConvertError(what + ": \"" + text + "\" is not on or off");
}

// The value when Fault (the check the service makes of what it loads and takes) finds none in it.
template <class T>
T Checked(const String& what, T value, String (*Fault)(T))
{
    // Fault returns empty text for a usable value and a description otherwise; the description is
    // prefixed with what, such as the flag name, so the message says which input failed.
    if (const String fault = Fault(value); !fault.empty()) throw EConvertError(what + ": " + fault);
    return value;
}

float ParseDegrees(const String& what, const String& text)
{
    // Parsed as a double, then narrowed to float before it is assigned to a geofence coordinate.
    return static_cast<float>(ParseNumber<double>(what, text));
}

int32_t ParsePort(const String& what, const String& text)
{
    // Besides parsing, the port must pass LocationPortFault, the same check ApplyLocationJson
    // applies to TCPPort.
    return Checked(what, ParseNumber<int32_t>(what, text), LocationPortFault);
}

TBytes ParseHex(const String& what, const String& text)
{
    String hex;
    // Spaces and colons are dropped first, so "0A 1B", "0a:1b" and "0A1B" all give the same two
    // bytes.
    for (char c : text)
        if (c != ' ' && c != ':') hex += c;
    // An odd digit count or a stray character raises EConvertError naming what, before
    // HexTextToBytes sees the text.
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != String::npos)
        throw EConvertError(what + ": not hexadecimal");
    return HexTextToBytes(hex);
}

String ReadWholeFile(const String& what, const String& path)
{
    // Opened in binary so the bytes reach the caller unchanged; a missing or unreadable file
    // raises EConvertError rather than giving empty content.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EConvertError(what + ": cannot read " + path);
    return String(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes as hexadecimal text, or a file's content for "@FILE".
TBytes ParseBytes(const String& what, const String& text)
{
    // A leading '@' means the rest is a path, and the file's raw bytes are used with no hex
    // decoding, so an empty file gives an empty blob.
    if (!text.empty() && text[0] == '@') {
        const String content = ReadWholeFile(what, text.substr(1));
        return TBytes(content.begin(), content.end());
    }
    return ParseHex(what, text);
}

String HexOf(const TBytes& data)
{
    // Upper-case, two digits per byte, no separators: bytes 0x0A 0xFF give "0AFF", and an empty
    // blob gives empty text, which ParseHex reads back.
    static const char digits[] = "0123456789ABCDEF";
    String out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TKEVA ParseKEVA(const String& text)
{
    TKEVA keva;
    // An identifier that parses but is empty is refused too, so every caller gets a non-empty
    // TKEVA.
    if (!keva.FromString(text) || keva.IsEmpty())
        throw EConvertError("\"" + text + "\" is not a location identifier");
    return keva;
}

// The shortest decimal that reads back as the same float, so that -23.55 does not print as -23.549999237.
double Degrees(const TLatLngValue& value)
{
    char text[32];
    // to_chars with no precision writes the fewest digits that read back to the same value of the
    // source type; reading those digits into a double keeps them, instead of the float's binary
    // error.
    const auto written = std::to_chars(text, text + sizeof text, value.Value);
    double shortest = value.Value;
    std::from_chars(text, written.ptr, shortest);
    return shortest;
}

// ---- JSON members

const json& Member(const json& object, const char* name, const char* kind, bool (json::*is)() const noexcept)
{
    // at() is reached only for members the caller has found through IfPresent; the member-function
    // pointer picks the kind test, for example &json::is_string.
    const json& value = object.at(name);
    if (!(value.*is)()) throw EConvertError(String("member ") + name + " must be " + kind);
    return value;
}

void CheckMembers(const json& object, const char* where, std::initializer_list<const char*> names)
{
    // Only rejects: any member may be absent, but any key not in names, such as a misspelt "Nmae",
    // stops the whole record.
    if (!object.is_object()) throw EConvertError(String(where) + " must be an object");
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* name : names) known = known || key == name;
        if (!known) throw EConvertError(String("unknown member ") + key + " in " + where);
    }
}

template <class Apply>
void IfPresent(const json& object, const char* name, Apply apply)
{
    // apply receives the containing object, not the member, so each lambda looks its member up
    // again by name.
    if (object.contains(name)) apply(object);
}

String JsonText(const json& o, const char* name)
{
    return Member(o, name, "text", &json::is_string).get<String>();
}

int32_t JsonInteger(const json& o, const char* name)
{
    // is_number_integer is false for a number written with a fraction or exponent, so 500.0 is
    // refused; 5000000000 passes the kind test but fails the range check.
    const json& v = Member(o, name, "a whole number", &json::is_number_integer);
    const int64_t n = v.get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) throw EConvertError(String("member ") + name + " is out of range");
    return static_cast<int32_t>(n);
}

double JsonNumber(const json& o, const char* name)
{
    return Member(o, name, "a number", &json::is_number).get<double>();
}

// ---- Flags

struct TLocationFlag {
    // The flag as typed on the command line, matched exactly.
    const char* Name;
    // The placeholder printed after the flag in the usage text.
    const char* Value;
    const char* Help;
    // Parses the value into the record; what is the flag name, used to prefix error messages.
    std::function<void(TFieldCasterControlLocationData&, const String& what, const String& value)> Apply;
};

const std::vector<TLocationFlag>& LocationFlags()
{
    using D = TFieldCasterControlLocationData;
    // Built once on first use; the order is the usage order, and --json must stay first because
    // ApplyLocationFlags takes front() as the --json entry.
    static const std::vector<TLocationFlag> flags = {
        {"--json", "FILE", "the members of a JSON file (as location show prints), applied first",
         [](D& d, const String& what, const String& v) {
             json parsed;
             try {
                 parsed = json::parse(ReadWholeFile(what, v));
             } catch (const json::exception& e) {
                 // Parse errors become EConvertError, so the caller reports them with the usage
                 // exit status like any other bad value.
                 throw EConvertError(what + ": " + v + " is not JSON: " + e.what());
             }
             // The file's members go onto whatever the record already holds, so absent members
             // keep their values.
             ApplyLocationJson(parsed, d);
         }},
        {"--name", "TEXT", "the location's name (required)", [](D& d, const String&, const String& v) { d.Name = v; }},
        {"--description", "TEXT", "the name phones are given",
         [](D& d, const String&, const String& v) { d.Description = v; }},
        {"--active", "on|off", "switched on or off",
         [](D& d, const String& what, const String& v) { d.Active = ParseSwitch(what, v); }},
        {"--resolution", "WxH", "the phones' video resolution",
         [](D& d, const String&, const String& v) { d.Device.Resolution = v; }},
        {"--quality", "N", "the phones' video quality",
         [](D& d, const String& what, const String& v) { d.Device.Quality = ParseNumber<int32_t>(what, v); }},
        {"--latitude", "DEGREES", "the latitude of the geofence's centre",
         [](D& d, const String& what, const String& v) { d.Geofence.Latitude = ParseDegrees(what, v); }},
        {"--longitude", "DEGREES", "its longitude",
         [](D& d, const String& what, const String& v) { d.Geofence.Longitude = ParseDegrees(what, v); }},
        {"--radius", "METRES", "the geofence's radius",
         [](D& d, const String& what, const String& v) { d.Geofence.Radius = ParseNumber<int32_t>(what, v); }},
        {"--server-address", "HOST", "the streaming server phones are sent to",
         [](D& d, const String&, const String& v) { d.StreamServer.Address = v; }},
        {"--server-port", "PORT", "its device stream port",
         [](D& d, const String& what, const String& v) { d.StreamServer.TCPPort = ParsePort(what, v); }},
        {"--server-http-port", "PORT", "its HTTP port",
         [](D& d, const String& what, const String& v) { d.StreamServer.HTTPPort = ParseNumber<int32_t>(what, v); }},
        {"--schedule", "HEX|@FILE", "the operation schedule blob",
         [](D& d, const String& what, const String& v) { d.OperationSchedule = ParseBytes(what, v); }},
    };
    return flags;
}

String MakeFlagsUsage()
{
    String out;
    for (const auto& f : LocationFlags()) {
        String head = String("    ") + f.Name + " " + f.Value;
        // Padded to column 34 so the help texts line up, with at least one space: "    --name
        // TEXT" (15 characters) gains 19 spaces, while a head of 34 or more gets exactly one.
        head.resize(std::max<size_t>(head.size() + 1, 34), ' ');
        out += head + f.Help + "\n";
    }
    return out;
}

// ---- The words

String RegistrationErrorName(TRegistrationError error)
{
    // The error's enum name as text, used in refusal messages.
    return EnumToString(error);
}

// Identifier texts from the arguments, each checked; joined by ",".
String JoinIdentifiers(const std::vector<String>& args, size_t from)
{
    String joined;
    // Every argument from index from on may hold several comma-separated identifiers; for args
    // {"on", "A,B", "C"} and from 1 the result is "A,B,C", each rewritten through
    // ParseKEVA(...).ToString().
    for (size_t i = from; i < args.size(); ++i) {
        TStringArray items;
        SplitSeparatedText(args[i], items, ',');
        for (const auto& item : items) {
            // Empty pieces, as in "A,,B" or after a trailing comma, are skipped rather than
            // refused.
            if (item.empty()) continue;
            joined += (joined.empty() ? "" : ",") + ParseKEVA(item).ToString();
        }
    }
    // Also raised when every piece was empty, so no command goes out with an empty identifier
    // list.
    if (joined.empty()) throw EConvertError("no location identifier given");
    return joined;
}

// "location set [ID] FLAGS": the identifier on the command line, and the flags after it.
void SplitSetArguments(const std::vector<String>& args, TKEVA& keva, std::vector<String>& flags)
{
    size_t first = 1;
    keva.Clear();
    // rfind at position 0 is a prefix test: the second word is the identifier unless it starts
    // with "--", in which case keva stays cleared and the flags begin at index 1.
    if (args.size() > 1 && args[1].rfind("--", 0) != 0) {
        keva = ParseKEVA(args[1]);
        first = 2;
    }
    flags.assign(args.begin() + static_cast<ptrdiff_t>(first), args.end());
}

void CheckArguments(const String& word, const std::vector<String>& args)
{
    // Each branch parses exactly as the matching runner later does, so a bad argument is reported
    // before any connection is used.
    if (word == "locations" || word == "reset-password") {
        if (!args.empty()) throw EConvertError(word + " takes no arguments");
        return;
    }
    if (args.empty()) throw EConvertError("location needs show, set, on, off or delete");
    const String& sub = args[0];
    if (sub == "show") {
        if (args.size() != 2) throw EConvertError("location show needs one identifier");
        ParseKEVA(args[1]);
    } else if (sub == "on" || sub == "off" || sub == "delete") {
        JoinIdentifiers(args, 1);
    } else if (sub == "set") {
        TKEVA keva;
        std::vector<String> flags;
        SplitSetArguments(args, keva, flags);
        // A throwaway record lets the flags be parsed and checked without fetching the stored
        // record; this includes reading any --json file.
        TFieldCasterControlLocationData probe;
        ApplyLocationFlags(flags, probe);
    } else {
        throw EConvertError("location needs show, set, on, off or delete, not \"" + sub + "\"");
    }
}

int Refused(std::ostream& err, const String& what, const TControlLocationClient::TAnswer& answer)
{
    // Prints the refusal and returns exit status 1; the generic text in parentheses is printed
    // only when the service gave no reason.
    err << "fc-admin: the service refused " << what << ": " << RegistrationErrorName(answer.Error);
    if (answer.Reason.empty()) err << " (a location unknown or not valid, or a store that could not save the change)";
    else err << ": " << answer.Reason;
    err << "\n";
    return 1;
}

int RunList(TControlLocationClient& locations, std::ostream& out)
{
    auto records = locations.List();
    // Sorted by name, and by identifier text where names are equal, so the listing has a fixed
    // order.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.Name != b.Name ? a.Name < b.Name : a.KEVA.ToString() < b.KEVA.ToString();
    });
    for (const auto& record : records) {
        // The list carries only descriptions, so each record is fetched in full; any answer other
        // than Done leaves the record out, including a stored record the service does not serve.
        TFieldCasterControlLocationData d;
        if (!locations.Get(record.KEVA, d).Done()) continue; // deleted meanwhile
        // One line per location: identifier, on/off padded to three characters, name, centre,
        // radius in metres, stream server host:port and description.
        out << d.KEVA.ToString() << "  " << (d.Active ? "on " : "off") << "  " << d.Name << "  ("
            << d.Geofence.Latitude.ToString() << ", " << d.Geofence.Longitude.ToString() << ") " << d.Geofence.Radius
            << " m  " << d.StreamServer.Address << ":" << d.StreamServer.TCPPort << "  " << d.Description << "\n";
    }
    return 0;
}

int RunSet(TControlLocationClient& locations, const std::vector<String>& args, std::ostream& out, std::ostream& err)
{
    TKEVA keva;
    std::vector<String> flags;
    SplitSetArguments(args, keva, flags);
    // The file may name the location; a blank record shows whether it does.
    TFieldCasterControlLocationData probe;
    // Applying the flags to an empty record first shows whether a --json file names a KEVA,
    // without the stored record's value getting in the way.
    ApplyLocationFlags(flags, probe);
    if (!keva.IsEmpty() && !probe.KEVA.IsEmpty() && probe.KEVA != keva)
        throw EConvertError("the identifier given differs from the file's KEVA " + probe.KEVA.ToString());
    // The identifier comes from the command line, else from the file, else a new random one; so
    // "location set --name X" creates a location and prints its new identifier.
    if (keva.IsEmpty()) keva = probe.KEVA.IsEmpty() ? NewLocationKEVA() : probe.KEVA;

    // A change starts from what the service's store holds (also a record it does not serve as it stands), so
    // that flags not given keep their values.
    TFieldCasterControlLocationData data;
    // When the store holds nothing, the record starts from SetDefaults with the schedule emptied,
    // so a new location has no schedule unless --schedule or the file gives one.
    if (!locations.Get(keva, data).HasRecord()) {
        data.SetDefaults();
        data.OperationSchedule.clear();
    }
    // The flags, any --json file among them, are applied a second time, now on top of the stored
    // record; KEVA is set afterwards so the record sent always carries the identifier chosen
    // above.
    ApplyLocationFlags(flags, data);
    data.KEVA = keva;
    const TControlLocationClient::TAnswer result = locations.Set(data);
    if (!result.Done()) return Refused(err, "the location " + keva.ToString(), result);
    out << keva.ToString() << "\n";
    return 0;
}

// Both services answer "ResetAdminPassword" of their own family alike.
int RunResetPassword(TAdminClient& client, std::ostream& out, std::ostream& err)
{
    // Sent without parameters; the answer name is the family prefix plus
    // "ResetAdminPasswordResponse", so this works for whichever service the client is connected
    // to.
    client.Send(client.Family() + "ResetAdminPassword", nullptr);
    const String answer = client.Family() + "ResetAdminPasswordResponse";
    const auto deadline = Clock::now() + client.Timeout();
    for (;;) {
        TAdminFrame frame;
        const auto now = Clock::now();
        // Each Receive gets only the time left until the one deadline, so frames with other names
        // cannot stretch the wait beyond the client's time-out.
        if (now >= deadline ||
            !client.Receive(frame, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
            throw EAdminClientError("no answer to ResetAdminPassword");
        if (!SameTextAZ(frame.Command, answer)) continue;
        // ReadChangeAnswer decodes whether the reset was accepted; a refusal with a reason goes to
        // RefusedChange, whose return value becomes the exit status.
        if (const TChangeAnswer answer = ReadChangeAnswer(*frame.Params); !answer.Accepted) {
            if (!answer.Reason.empty()) return RefusedChange(answer.Reason, err);
            err << "fc-admin: the service refused to reset the password\n";
            return 1;
        }
        out << "OK\n";
        return 0;
    }
}

} // namespace

// ---- JSON -----------------------------------------------------------------------------------------------

nlohmann::ordered_json LocationToJson(const TFieldCasterControlLocationData& d)
{
    // ordered_json keeps insertion order, so show prints the members in this order; the names
    // match what ApplyLocationJson reads, so the output can be fed back with --json.
    nlohmann::ordered_json j;
    j["KEVA"] = d.KEVA.ToString();
    j["Name"] = d.Name;
    j["Description"] = d.Description;
    j["Active"] = d.Active;
    j["Device"] = {{"Resolution", d.Device.Resolution}, {"Quality", d.Device.Quality}};
    // Coordinates go through Degrees so the JSON holds the short decimal, not the float's exact
    // binary value.
    j["Geofence"] = {{"Latitude", Degrees(d.Geofence.Latitude)},
                     {"Longitude", Degrees(d.Geofence.Longitude)},
                     {"Radius", d.Geofence.Radius}};
    j["StreamServer"] = {{"Address", d.StreamServer.Address},
                         {"TCPPort", d.StreamServer.TCPPort},
                         {"HTTPPort", d.StreamServer.HTTPPort}};
    // Upper-case hexadecimal, which ApplyLocationJson reads back through ParseHex.
    j["OperationSchedule"] = HexOf(d.OperationSchedule);
    return j;
}

void ApplyLocationJson(const nlohmann::json& j, TFieldCasterControlLocationData& d)
{
    // Unknown members are refused before anything is applied; a wrong kind found later raises
    // after the members before it have been written into d, so d is then partly changed.
    CheckMembers(j, "the location",
                 {"KEVA", "Name", "Description", "Active", "Device", "Geofence", "StreamServer", "OperationSchedule"});
    IfPresent(j, "KEVA", [&](const json& o) { d.KEVA = ParseKEVA(JsonText(o, "KEVA")); });
    IfPresent(j, "Name", [&](const json& o) { d.Name = JsonText(o, "Name"); });
    IfPresent(j, "Description", [&](const json& o) { d.Description = JsonText(o, "Description"); });
    // Active must be a JSON boolean; "true" as text, or 1, is refused.
    IfPresent(j, "Active", [&](const json& o) { d.Active = Member(o, "Active", "true or false", &json::is_boolean).get<bool>(); });
    IfPresent(j, "Device", [&](const json& o) {
        const json& s = o.at("Device");
        CheckMembers(s, "Device", {"Resolution", "Quality"});
        IfPresent(s, "Resolution", [&](const json& m) { d.Device.Resolution = JsonText(m, "Resolution"); });
        IfPresent(s, "Quality", [&](const json& m) { d.Device.Quality = JsonInteger(m, "Quality"); });
    });
    IfPresent(j, "Geofence", [&](const json& o) {
        const json& s = o.at("Geofence");
        CheckMembers(s, "Geofence", {"Latitude", "Longitude", "Radius"});
        // Any JSON number kind is read as a double and narrowed to float.
        IfPresent(s, "Latitude", [&](const json& m) { d.Geofence.Latitude = static_cast<float>(JsonNumber(m, "Latitude")); });
        IfPresent(s, "Longitude", [&](const json& m) { d.Geofence.Longitude = static_cast<float>(JsonNumber(m, "Longitude")); });
        IfPresent(s, "Radius", [&](const json& m) { d.Geofence.Radius = JsonInteger(m, "Radius"); });
    });
    IfPresent(j, "StreamServer", [&](const json& o) {
        const json& s = o.at("StreamServer");
        CheckMembers(s, "StreamServer", {"Address", "TCPPort", "HTTPPort"});
        IfPresent(s, "Address", [&](const json& m) { d.StreamServer.Address = JsonText(m, "Address"); });
        // TCPPort passes the same LocationPortFault check as --server-port; HTTPPort is only
        // range-checked as an int32.
        IfPresent(s, "TCPPort", [&](const json& m) { d.StreamServer.TCPPort = Checked("TCPPort", JsonInteger(m, "TCPPort"), LocationPortFault); });
        IfPresent(s, "HTTPPort", [&](const json& m) { d.StreamServer.HTTPPort = JsonInteger(m, "HTTPPort"); });
    });
    IfPresent(j, "OperationSchedule", [&](const json& o) {
        d.OperationSchedule = ParseHex("OperationSchedule", JsonText(o, "OperationSchedule"));
    });
}

// ---- Flags ----------------------------------------------------------------------------------------------

void ApplyLocationFlags(const std::vector<String>& flags, TFieldCasterControlLocationData& data)
{
    // Flags come in name-value pairs; an odd count means the last name lacks its value, so
    // {"--name", "X", "--radius"} reports --radius.
    if (flags.size() % 2 != 0) throw EConvertError("flag " + flags.back() + " needs a value");
    // front() is the --json entry, which is why --json must stay first in LocationFlags.
    const TLocationFlag* json = &LocationFlags().front();
    std::vector<std::pair<const TLocationFlag*, const String*>> steps;
    for (size_t i = 0; i < flags.size(); i += 2) {
        const TLocationFlag* found = nullptr;
        for (const auto& f : LocationFlags())
            if (flags[i] == f.Name) found = &f;
        if (!found) throw EConvertError("unknown flag " + flags[i]);
        // The file is the base the other flags change, wherever it stands.
        if (found == json)
            steps.insert(steps.begin(), {found, &flags[i + 1]});
        else
            steps.emplace_back(found, &flags[i + 1]);
    }
    // Each --json is moved to the front as it is met, so "--json a --name X --json b" applies b,
    // then a, then --name; a later flag of the same name overrides an earlier one.
    for (const auto& [flag, value] : steps) flag->Apply(data, flag->Name, *value);
}

String LocationFlagsUsage()
{
    return MakeFlagsUsage();
}

TKEVA NewLocationKEVA()
{
    // The random token's first 32 characters are grouped 8-4-4-4-12 with dashes before
    // TKEVA::CreateNew builds the identifier from them.
    const String hex = CreateRandomToken();
    return TKEVA::CreateNew(hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                            hex.substr(16, 4) + "-" + hex.substr(20, 12));
}

// ---- TControlLocationClient -----------------------------------------------------------------------------

TControlLocationClient::TControlLocationClient(TAdminClient& client) : FClient(client)
{
    // Checked at construction, so no location command goes out over a client of another family;
    // RunControlAdminWords relies on this for the location words.
    if (!SameTextAZ(client.Family(), ControlFamily))
        throw EAdminClientError("locations are the control server's; this service speaks " + client.Family());
}

void TControlLocationClient::Ask(TCommCommand& request, TCommCommand& answer)
{
    TCommParams& params = request.GetParams();
    // Nothing is sent of a request that is not whole: the service would act on it with the part left out empty.
    if (!request.ParamsWhole()) throw EAdminClientError(request.CommandName() + " not sent: " + request.ParamsFault());
    // A request with no parameters goes out with a null parameter pointer rather than an empty
    // set.
    FClient.Send(request.CommandName(), params.Count() > 0 ? &params : nullptr);
    const auto deadline = Clock::now() + FClient.Timeout();
    for (;;) {
        TAdminFrame frame;
        const auto now = Clock::now();
        // The whole exchange shares one deadline: each Receive gets only the time left, and frames
        // with another name are dropped, not kept.
        if (now >= deadline ||
            !FClient.Receive(frame, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
            throw EAdminClientError("no answer to " + request.CommandName());
        if (!SameTextAZ(frame.Command, answer.CommandName())) continue;
        // Decoded here rather than through the command registry, which the client program does not fill.
        if (!answer.LoadParams(*frame.Params)) throw EAdminClientError("the service's " + frame.Command + " did not decode");
        return;
    }
}

TControlLocationClient::TAnswer TControlLocationClient::AskResult(TCommCommand& request)
{
    // Set, SetActive and Delete are all answered with a location response that carries only the
    // registration error and the reason.
    TCommCommandFCCSLocationResponse answer;
    Ask(request, answer);
    return {answer.RegistrationError, answer.Reason};
}

std::vector<TSerializableObjectDescriptionListRecord> TControlLocationClient::List()
{
    TCommCommandFCCSGetLocationList request;
    TCommCommandFCCSLocationList answer;
    Ask(request, answer);
    auto& list = answer.List;
    std::vector<TSerializableObjectDescriptionListRecord> records;
    // The service's list is copied out record by record, so callers get a plain vector that does
    // not depend on answer.
    for (int i = 0; i < list.Count(); ++i) records.push_back(list[i]);
    return records;
}

TControlLocationClient::TAnswer TControlLocationClient::Get(const TKEVA& keva, TFieldCasterControlLocationData& data)
{
    TCommCommandFCCSGetLocation request(keva);
    TCommCommandFCCSLocation answer;
    Ask(request, answer);
    // data is overwritten whatever the answer; the caller decides with Done or HasRecord whether
    // it holds a usable record.
    data = answer.Data;
    return {answer.RegistrationError, answer.Reason};
}

TControlLocationClient::TAnswer TControlLocationClient::Set(const TFieldCasterControlLocationData& data)
{
    TCommCommandFCCSSetLocation request(data);
    return AskResult(request);
}

TControlLocationClient::TAnswer TControlLocationClient::SetActive(bool active, const String& kevas)
{
    TCommCommandFCCSSetLocationActive request(active, kevas);
    return AskResult(request);
}

TControlLocationClient::TAnswer TControlLocationClient::Delete(const String& kevas)
{
    TCommCommandFCCSDelLocation request(kevas);
    return AskResult(request);
}

// ---- fc-admin words -------------------------------------------------------------------------------------

bool IsControlAdminWord(const String& word)
{
    // True only for these three words.
    return word == "locations" || word == "location" || word == "reset-password";
}

String CheckControlAdminWords(const String& word, const std::vector<String>& args)
{
    try {
        // Only EConvertError, the usage error CheckArguments raises, turns into a message; an
        // empty string means the arguments are usable.
        CheckArguments(word, args);
        return {};
    } catch (const EConvertError& e) {
        return e.what();
    }
}

int RunControlAdminWords(TAdminClient& client, const String& word, const std::vector<String>& args, std::ostream& out,
                         std::ostream& err)
{
    try {
        // Checked again because this entry can be called without CheckControlAdminWords; a bad
        // argument therefore never causes a request.
        CheckArguments(word, args);
        // Handled before TControlLocationClient is built, because its constructor refuses other
        // families, while reset-password works for any service.
        if (word == "reset-password") return RunResetPassword(client, out, err);
        TControlLocationClient locations(client);
        if (word == "locations") return RunList(locations, out);
        const String& sub = args[0];
        if (sub == "show") {
            TFieldCasterControlLocationData data;
            const TKEVA keva = ParseKEVA(args[1]);
            const TControlLocationClient::TAnswer found = locations.Get(keva, data);
            if (!found.HasRecord()) {
                err << "fc-admin: no location " << keva.ToString();
                // With reObjectNotFound the reason is empty here, since HasRecord would otherwise
                // be true; so only other errors add a reason.
                if (found.Error != reObjectNotFound && !found.Reason.empty()) err << ": " << found.Reason;
                err << "\n";
                return 1;
            }
            out << LocationToJson(data).dump(2) << "\n";
            // A record the service does not serve as it stands is shown, with why, so that it can be mended.
            if (!found.Reason.empty()) err << "fc-admin: location " << keva.ToString() << " is " << found.Reason << "\n";
            return 0;
        }
        if (sub == "set") return RunSet(locations, args, out, err);
        const String kevas = JoinIdentifiers(args, 1);
        const TControlLocationClient::TAnswer result =
            sub == "delete" ? locations.Delete(kevas) : locations.SetActive(sub == "on", kevas);
        if (!result.Done()) return Refused(err, "location " + sub + " of " + kevas, result);
        out << "OK\n";
        return 0;
    } catch (const EConvertError& e) {
        // Usage errors end with status 2; EAdminClientError, raised on a time-out or a wrong
        // family, is not caught here and reaches the caller.
        err << "fc-admin: " << e.what() << "\n";
        return 2;
    }
}

String ControlAdminUsage()
{
    // MakeFlagsUsage's lines are placed under the set entry, so the flag list printed always
    // matches the LocationFlags table.
    return "Control server operations (its administration port is 8656, where config get|set work too):\n"
           "  locations                       every location, one per line\n"
           "  location show ID                a location as JSON\n"
           "  location set [ID] FLAGS         adds a location (a new ID when none is given) or changes the\n"
           "                                  given fields of one:\n" +
           MakeFlagsUsage() +
           "  location on|off ID...           switches locations on or off\n"
           "  location delete ID...           deletes locations\n"
           "  reset-password                  empties the administration password\n";
}

} // namespace fc
