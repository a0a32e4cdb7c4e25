/*
 * Implements the HTTP lookups, header-block parsing, client-side Digest answers and URL coding
 * declared in UHTTPProtocol.h. Received bytes go through FindHTTPHeaderEnd to find where the block
 * ends, then ParseHTTPMessage to split it into trimmed lines, then AnalyseLines to pick the start
 * line and sort every other line into the general, entity and request or response header lists.
 * Name tables are searched one entry at a time, ignoring case, and their positions counted from 1
 * match the enumerations, where 0 is the unknown value. A Digest answer reads each parameter back
 * from the stored challenge text on every call, and when qop is used it advances the nonce count.
 */
#include "UHTTPProtocol.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace fc {

namespace {

// ---- Name tables, in enumeration order from 1

constexpr const char* MethodNames[] = {
    "OPTIONS", "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "TRACE", "CONNECT", "SUBSCRIBE", "RENEW",
    "UNSUBSCRIBE",
};
// Position 1 is "1.0" and position 2 is "1.1", so HTTPVersionFromText gives 1 for HTTP/1.0 and 2
// for HTTP/1.1, as THTTPMessage::Version expects.
constexpr const char* VersionTexts[] = {"1.0", "1.1"};
constexpr const char* GeneralHeaderNames[] = {
    "Cache-Control", "Connection", "Date", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade", "Via", "Warning",
};
constexpr const char* RequestHeaderNames[] = {
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Expect", "From", "Host",
    "If-Match", "If-Modified-Since", "If-None-Match", "If-Range", "If-Unmodified-Since", "Max-Forwards",
    "Proxy-Authorization", "Range", "Referer", "TE", "User-Agent",
};
constexpr const char* ResponseHeaderNames[] = {
    "Accept-Ranges", "Age", "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server", "Vary",
    "WWW-Authenticate",
};
constexpr const char* EntityHeaderNames[] = {
    "Allow", "Content-Encoding", "Content-Language", "Content-Length", "Content-Location", "Content-MD5",
    "Content-Range", "Content-Type", "Expires", "Last-Modified",
};
// The accepted status codes; 499 is among them, the status the client's made-up error answers
// carry, so that those answers read back like real ones.
constexpr uint16_t StatusCodes[] = {
    100, 101, 200, 201, 202, 203, 204, 205, 206, 300, 301, 302, 303, 304, 305, 400, 401, 402, 403, 404,
    405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 499, 500, 501, 502, 503, 504, 505,
};
// Keeps the table at the count the header promises for HTTPStatusCodeFromText.
static_assert(std::size(StatusCodes) == 40);

// Gives the position counted from 1 of the first entry matching name while ignoring case, so a
// table's first name maps to enumeration value 1 and a name that is not found gives 0, the unknown
// value.
template <size_t N>
int IndexOfName(const char* const (&table)[N], std::string_view name)
{
    for (size_t i = 0; i < N; ++i)
        if (SameTextAZ(table[i], name)) return static_cast<int>(i) + 1;
    return 0;
}

// The inverse of IndexOfName: value 0 or any value past the table gives an empty string, not an
// out-of-range read.
template <size_t N>
String NameAt(const char* const (&table)[N], int value)
{
    if (value < 1 || value > static_cast<int>(N)) return {};
    return table[value - 1];
}

// The unsigned cast keeps bytes 0x80 and above (parts of UTF-8 text) from reading as negative and
// so as blanks; only control characters and the space are blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A single hex digit's value in either case, or -1 so callers can reject a malformed escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A text shorter than the prefix is never a match, which keeps substr from reading past its end.
bool StartsWithAZ(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameTextAZ(text.substr(0, prefix.size()), prefix);
}

// ---- Header block analysis

void SplitHeaderLine(const String& line, String& name, String& value)
{
    // A line with no colon gets an empty name, which no table lookup matches, so it lands in no
    // header list; its whole text is kept as the value.
    const size_t colon = line.find(':');
    if (colon == String::npos) {
        name.clear();
        value = HTTPTrimmed(line);
        return;
    }
    name = HTTPTrimmed(std::string_view(line).substr(0, colon));
    value = HTTPTrimmed(std::string_view(line).substr(colon + 1));
}

void ReadRequestLine(const String& line, THTTPMessage& m)
{
    // StartLineKind chose this line only because it has a space, so sp1 is always found here.
    const size_t sp1 = line.find(' ');
    m.Method = HTTPRequestMethodFromName(line.substr(0, sp1));
    if (m.Method == rmUnknown) return;
    const size_t sp2 = line.find(' ', sp1 + 1);
    // Two spaces in a row (an empty target) or no second space make the line no request at all.
    if (sp2 == String::npos || sp2 == sp1 + 1) {
        m.Method = rmUnknown;
        return;
    }
    m.RawURI = line.substr(sp1 + 1, sp2 - sp1 - 1);
    m.URI = URLDecodeForm(m.RawURI);
    // The version is read from the sixth character on, past "HTTP/".
    const String rest = line.substr(sp2 + 1);
    // For "HTTP/1.1", rest.substr(5) is "1.1", which gives version 2; anything shorter than six
    // characters gives 0.
    m.Version = HTTPVersionFromText(rest.size() > 5 ? rest.substr(5) : String());
    // On a bad version the request fields are cleared, so a caller never sees a method or URI from
    // a line that was rejected.
    if (m.Version == 0) {
        m.Method = rmUnknown;
        m.URI.clear();
        m.RawURI.clear();
    }
}

void ReadStatusLine(const String& line, THTTPMessage& m)
{
    const size_t sp1 = line.find(' ');
    const String word = line.substr(0, sp1);
    // Reads the version past the first five characters; StartLineKind only made sure the word
    // begins with "HTTP".
    m.Version = HTTPVersionFromText(word.size() > 5 ? word.substr(5) : String());
    if (m.Version == 0) return;
    const size_t sp2 = line.find(' ', sp1 + 1);
    // Without a second space the code runs to the line end, so "HTTP/1.1 204" is accepted with an
    // empty reason phrase.
    const String codeText = line.substr(sp1 + 1, sp2 == String::npos ? String::npos : sp2 - sp1 - 1);
    const uint16_t code = HTTPStatusCodeFromText(codeText);
    // A code missing from the table resets the version and marks StatusValue -1, so the message
    // reads as having no valid status.
    if (code == 0) {
        m.Version = 0;
        m.StatusValue = -1;
        return;
    }
    m.StatusCode = code;
    m.StatusValue = code;
    m.StatusClass = static_cast<uint8_t>(code / 100);
    m.Success = m.StatusClass == 2;
    // Everything after the second space is the reason phrase, spaces and all: "HTTP/1.1 404 Not
    // Found" gives "Not Found".
    m.ReasonPhrase = sp2 == String::npos ? String() : line.substr(sp2 + 1);
}

// Called once for each WWW-Authenticate header in order, so later headers can change what earlier
// ones set.
void ReadAuthenticateHeader(const String& value, THTTPMessage& m)
{
    const size_t sp = value.find(' ');
    const String scheme = value.substr(0, sp);
    const String challenge = sp == String::npos ? String() : HTTPTrimmed(std::string_view(value).substr(sp + 1));
    if (SameTextAZ(scheme, "Basic")) {
        if (m.AuthScheme == 2) return;  // a Digest challenge already seen wins
        m.AuthScheme = 1;
    } else if (SameTextAZ(scheme, "Digest") || SameTextAZ(scheme, "X-Digest")) {
        m.AuthScheme = 2;
    } else {
        m.AuthScheme = 0;
    }
    m.AuthChallenge = m.AuthScheme != 0 ? challenge : String();
}

void AnalyseLines(THTTPMessage& m)
{
    // Only the first line that reads as a request or status line is the start line; a message
    // without one keeps Kind 0 and has only general and entity headers.
    int start = -1;
    for (size_t i = 0; i < m.Lines.size(); ++i) {
        const uint8_t kind = StartLineKind(m.Lines[i]);
        if (kind != 0) {
            start = static_cast<int>(i);
            m.Kind = kind;
            break;
        }
    }
    if (m.Kind == 1) ReadRequestLine(m.Lines[static_cast<size_t>(start)], m);
    else if (m.Kind == 2) ReadStatusLine(m.Lines[static_cast<size_t>(start)], m);

    String name, value;
    // Every line except the start line is looked up in the general and entity tables; a name may
    // appear in the lists more than once, in arrival order.
    for (size_t i = 0; i < m.Lines.size(); ++i) {
        if (static_cast<int>(i) == start) continue;
        SplitHeaderLine(m.Lines[i], name, value);
        if (const auto g = HTTPGeneralHeaderFieldFromName(name)) m.GeneralHeaders.push_back({g, value});
        if (const auto e = HTTPEntityHeaderFieldFromName(name)) m.EntityHeaders.push_back({e, value});
        if (i == 0) continue;  // kind-specific headers from the second line on
        if (m.Kind == 1) {
            if (const auto q = HTTPRequestHeaderFieldFromName(name)) m.RequestHeaders.push_back({q, value});
        } else if (m.Kind == 2) {
            if (const auto p = HTTPResponseHeaderFieldFromName(name)) {
                m.ResponseHeaders.push_back({p, value});
                // The challenge is read as each header is stored, so the last matching
                // WWW-Authenticate header decides, within the rules of ReadAuthenticateHeader.
                if (p == pfWWWAuthenticate) ReadAuthenticateHeader(value, m);
            }
        }
    }
}

// ---- URL pieces

void AppendUtf8(String& out, uint32_t cp)
{
    // Standard UTF-8 with one to four bytes; for example U+00E9 gives C3 A9 and U+1F600 gives F0
    // 9F 98 80.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A %uXXXX escape at i: its unit, or -1.
int32_t UnicodeEscapeAt(std::string_view s, size_t i)
{
    // Needs all six characters "%uXXXX" within the text, so an escape cut off at the end gives -1
    // and is decoded some other way.
    if (i + 6 > s.size() || s[i] != '%' || (s[i + 1] != 'u' && s[i + 1] != 'U')) return -1;
    int32_t v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = HexValue(s[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

} // namespace

// ---- Lookups

THTTPRequestMethod HTTPRequestMethodFromName(const String& Name)
{
    // The cast relies on MethodNames being in enumeration order, so "GET" at position 2 gives
    // rmGet.
    return static_cast<THTTPRequestMethod>(IndexOfName(MethodNames, Name));
}
String HTTPRequestMethodName(THTTPRequestMethod Method) { return NameAt(MethodNames, Method); }
uint8_t HTTPVersionFromText(const String& Text) { return static_cast<uint8_t>(IndexOfName(VersionTexts, Text)); }
String HTTPVersionText(uint8_t Version) { return NameAt(VersionTexts, Version); }

uint16_t HTTPStatusCodeFromText(const String& Text)
{
    // Only exactly three characters are tried and they are compared as decimal text, so " 200",
    // "+20" or "0200" give 0.
    if (Text.size() != 3) return 0;
    for (const uint16_t code : StatusCodes)
        if (Text == std::to_string(code)) return code;
    return 0;
}

THTTPGeneralHeaderField HTTPGeneralHeaderFieldFromName(const String& Name)
{
    return static_cast<THTTPGeneralHeaderField>(IndexOfName(GeneralHeaderNames, Name));
}
THTTPRequestHeaderField HTTPRequestHeaderFieldFromName(const String& Name)
{
    return static_cast<THTTPRequestHeaderField>(IndexOfName(RequestHeaderNames, Name));
}
THTTPResponseHeaderField HTTPResponseHeaderFieldFromName(const String& Name)
{
    return static_cast<THTTPResponseHeaderField>(IndexOfName(ResponseHeaderNames, Name));
}
THTTPEntityHeaderField HTTPEntityHeaderFieldFromName(const String& Name)
{
    return static_cast<THTTPEntityHeaderField>(IndexOfName(EntityHeaderNames, Name));
}
String HTTPGeneralHeaderFieldName(THTTPGeneralHeaderField Field) { return NameAt(GeneralHeaderNames, Field); }
String HTTPRequestHeaderFieldName(THTTPRequestHeaderField Field) { return NameAt(RequestHeaderNames, Field); }
String HTTPResponseHeaderFieldName(THTTPResponseHeaderField Field) { return NameAt(ResponseHeaderNames, Field); }
String HTTPEntityHeaderFieldName(THTTPEntityHeaderField Field) { return NameAt(EntityHeaderNames, Field); }

uint8_t StartLineKind(const String& Line)
{
    // A line with no space (a bare word) is no start line; a header line such as "Host: x" has a
    // space but its first word "Host:" is no method.
    const size_t sp = Line.find(' ');
    if (sp == String::npos) return 0;
    const std::string_view first = std::string_view(Line).substr(0, sp);
    // The "HTTP" prefix is matched ignoring case, so "http/1.1 200 OK" also counts as a status
    // line.
    if (StartsWithAZ(first, "HTTP")) return 2;
    return HTTPRequestMethodFromName(String(first)) != rmUnknown ? 1 : 0;
}

// ---- THTTPMessage

void THTTPMessage::Clear()
{
    *this = THTTPMessage();
}

// Looks only in the entity headers; the other groups have no presence test here.
bool THTTPMessage::IsHeaderPresent(THTTPEntityHeaderField Field) const
{
    return std::any_of(EntityHeaders.begin(), EntityHeaders.end(), [&](const auto& h) { return h.Field == Field; });
}

String THTTPMessage::GetHeaderValue(THTTPGeneralHeaderField Field) const
{
    for (const auto& h : GeneralHeaders)
        if (h.Field == Field) return h.FieldValue;
    return {};
}

String THTTPMessage::GetHeaderValue(THTTPEntityHeaderField Field) const
{
    for (const auto& h : EntityHeaders)
        if (h.Field == Field) return h.FieldValue;
    return {};
}

String THTTPMessage::GetHeaderValue(THTTPRequestHeaderField Field) const
{
    for (const auto& h : RequestHeaders)
        if (h.Field == Field) return h.FieldValue;
    return {};
}

// Works on the raw lines, so it also finds names the tables do not know; a line without a colon
// has an empty name and is skipped.
String THTTPMessage::FindHeaderLine(const String& Name) const
{
    String name, value;
    for (const String& line : Lines) {
        SplitHeaderLine(line, name, value);
        if (!name.empty() && SameTextAZ(name, Name)) return value;
    }
    return {};
}

int64_t FindHTTPHeaderEnd(const void* Data, int64_t Len, int64_t* ScanFrom)
{
    if (Data == nullptr || Len <= 0) return -1;
    const char* p = static_cast<const char*>(Data);
    const auto n = static_cast<size_t>(Len);
    // ScanFrom is clamped into the data, so a stale value past Len resumes at the end rather than
    // reading beyond it.
    size_t lineStart = ScanFrom ? static_cast<size_t>(std::clamp<int64_t>(*ScanFrom, 0, Len)) : 0;
    for (;;) {
        const void* lf = std::memchr(p + lineStart, '\n', n - lineStart);
        if (lf == nullptr) {
            // Records where the unfinished line starts, so the next call rescans only that line
            // and what came after it.
            if (ScanFrom) *ScanFrom = static_cast<int64_t>(lineStart);
            return -1;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - p);
        const size_t content = (end > lineStart && p[end - 1] == '\r') ? end - 1 : end;
        // An empty line ends the block; for "GET / HTTP/1.1\r\n\r\n" the second LF is at 17, its
        // line holds only the CR at 16, and 18 is returned.
        if (content == lineStart) return static_cast<int64_t>(end + 1);
        lineStart = end + 1;
    }
}

int64_t ParseHTTPMessage(const void* Data, int64_t Len, THTTPMessage* Message)
{
    if (Data == nullptr || Message == nullptr) return -1;
    // Cleared before anything else, so on every -1 the message is left empty.
    Message->Clear();
    const int64_t used = FindHTTPHeaderEnd(Data, Len);
    if (used < 0) return -1;

    const char* p = static_cast<const char*>(Data);
    size_t pos = 0;
    const auto blockEnd = static_cast<size_t>(used);
    while (pos < blockEnd) {
        // memchr cannot fail here: the block found ends with an LF, and each line before it ends
        // with one too.
        const size_t end = static_cast<size_t>(static_cast<const char*>(std::memchr(p + pos, '\n', blockEnd - pos)) - p);
        const size_t content = (end > pos && p[end - 1] == '\r') ? end - 1 : end;
        if (content == pos) break;  // the empty line
        AnsiString raw(std::string_view(p + pos, content - pos));
        // A stray CR is no line end; it reads as a space, so it cannot hide a header inside another.
        std::replace(raw.begin(), raw.end(), '\r', ' ');
        // A line that is blank after trimming is dropped, so Lines never holds empty entries.
        String line = HTTPTrimmed(AnsiToString(raw));
        if (!line.empty()) Message->Lines.push_back(std::move(line));
        pos = end + 1;
    }
    AnalyseLines(*Message);
    return used;
}

// ---- Digest authentication

String HTTPTrimmed(std::string_view Text)
{
    size_t b = 0, e = Text.size();
    while (b < e && IsBlank(Text[b])) ++b;
    while (e > b && IsBlank(Text[e - 1])) --e;
    return String(Text.substr(b, e - b));
}

String HTTPChallengeParam(const String& Challenge, const String& Name)
{
    // Commas outside double quotes become semicolons, so items may be separated by either, while a
    // comma inside a quoted value such as realm="a,b" is kept.
    String text = Challenge;
    bool quoted = false;
    for (char& c : text) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) c = ';';
    }
    size_t start = 0;
    // The "<=" lets the last item, which has no separator after it, be read; an empty challenge
    // reads one empty item and finds nothing.
    while (start <= text.size()) {
        size_t semi = text.find(';', start);
        if (semi == String::npos) semi = text.size();
        const std::string_view item = std::string_view(text).substr(start, semi - start);
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos && SameTextAZ(HTTPTrimmed(item.substr(0, eq)), Name)) {
            String value = HTTPTrimmed(item.substr(eq + 1));
            // Only a value quoted at both ends loses its quotes; one with a single quote stays as
            // written.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return value;
        }
        start = semi + 1;
    }
    return {};
}

bool THTTPDigestAuthentication::SetChallenge(const String& AChallenge)
{
    // A challenge without realm or nonce, or with an algorithm other than MD5, is refused and the
    // previous challenge stays in place.
    if (HTTPChallengeParam(AChallenge, "realm").empty() || HTTPChallengeParam(AChallenge, "nonce").empty())
        return false;
    const String algorithm = HTTPChallengeParam(AChallenge, "algorithm");
    if (!algorithm.empty() && !SameTextAZ(algorithm, "MD5")) return false;
    Challenge = AChallenge;
    // A newly accepted challenge restarts the count, so the first answer to it carries nc
    // 00000001.
    NonceCount = 1;
    return true;
}

namespace {

String LowerMD5(const String& text)
{
    String h = TCrypt::Hash(text, TCrypt::MD5);
    // Only ASCII A to Z are lowered, so the hash text compares in lower case while other
    // characters stay as they are.
    std::transform(h.begin(), h.end(), h.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    return h;
}

String Quoted(const String& value)
{
    String out = "\"";
    for (char c : value) {
        // A double quote inside the value is written twice before the closing quote is added.
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Looks for "auth" as one whole item of a comma list: "auth,auth-int" has it, "auth-int" alone
// does not.
bool QopListHasAuth(const String& qop)
{
    size_t start = 0;
    while (start <= qop.size()) {
        size_t comma = qop.find(',', start);
        if (comma == String::npos) comma = qop.size();
        if (SameTextAZ(HTTPTrimmed(std::string_view(qop).substr(start, comma - start)), "auth")) return true;
        start = comma + 1;
    }
    return false;
}

} // namespace

String THTTPDigestAuthentication::MakeAuthentication(THTTPRequestMethod Method, const String& URI)
{
    const String realm = HTTPChallengeParam(Challenge, "realm");
    const String nonce = HTTPChallengeParam(Challenge, "nonce");
    const String opaque = HTTPChallengeParam(Challenge, "opaque");
    const String algorithm = HTTPChallengeParam(Challenge, "algorithm");
    const String qop = HTTPChallengeParam(Challenge, "qop");

    const String ha1 = (algorithm.empty() || SameTextAZ(algorithm, "MD5"))
        ? LowerMD5(UserName + ":" + realm + ":" + Password) : String();
    // A qop list that does not offer "auth" gives an empty answer rather than one the server would
    // not accept.
    if (!qop.empty() && !QopListHasAuth(qop)) return {};
    const String ha2 = LowerMD5(HTTPRequestMethodName(Method) + ":" + URI);

    String response, nc, cnonce;
    if (!qop.empty()) {
        char buf[16];
        // The count goes out as eight uppercase hex digits, so NonceCount 10 is sent as 0000000A.
        std::snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(NonceCount));
        nc = buf;
        // Derived, not random: one challenge and count always give the same header.
        cnonce = LowerMD5(nonce + ":" + nc);
        // The count goes up only for answers that use qop; answers without qop always send the
        // same response for the same nonce and request.
        ++NonceCount;
        // With qop the response is built from ha1, the nonce, count, client nonce, "auth" and ha2;
        // without qop only ha1, the nonce and ha2 are used.
        response = LowerMD5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    } else {
        response = LowerMD5(ha1 + ":" + nonce + ":" + ha2);
    }

    String list = "username=" + Quoted(UserName) + ", realm=" + Quoted(realm) + ", nonce=" + Quoted(nonce) +
                  ", uri=" + Quoted(URI) + ", response=" + Quoted(response);
    // qop, nc and cnonce are sent only when the challenge offered qop, matching how the response
    // was built.
    if (!qop.empty()) list += ", qop=" + Quoted("auth") + ", nc=" + Quoted(nc) + ", cnonce=" + Quoted(cnonce);
    if (!opaque.empty()) list += ", opaque=" + Quoted(opaque);
    return "Authorization: Digest " + list;
}

// ---- URLs

String URLDecodeForm(const String& Text)
{
    String bytes;
    bytes.reserve(Text.size());
    const std::string_view s = Text;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        // "+" becomes a space before any escape is read, so a literal plus has to arrive as %2B.
        if (c == '+') {
            bytes += ' ';
            ++i;
            continue;
        }
        if (c != '%') {
            bytes += c;
            ++i;
            continue;
        }
        // The %uXXXX form is tried first, so "%u00E9" is read as one unit rather than as the byte
        // escape "%u0".
        const int32_t unit = UnicodeEscapeAt(s, i);
        if (unit >= 0) {
            i += 6;
            uint32_t cp = static_cast<uint32_t>(unit);
            // A high surrogate is joined with a low one right after it: %uD83D%uDE00 gives 0x10000
            // + (0x3D << 10) + 0x200 = U+1F600; without a low one it becomes U+FFFD and the next
            // escape is read by itself.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                const int32_t low = UnicodeEscapeAt(s, i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                    i += 6;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            AppendUtf8(bytes, cp);
            continue;
        }
        // The two-digit form needs both hex digits present; "%4" at the end, or "%zz", keeps its
        // "%" as it is.
        if (i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 3;
            continue;
        }
        bytes += c;  // a "%" that starts no escape stays as it is
        ++i;
    }
    // Decoded bytes that are no valid UTF-8 become U+FFFD.
    return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

String URLEncode(const String& Text)
{
    static const char* digits = "0123456789ABCDEF";
    String out;
    out.reserve(Text.size());
    // Works on whole code points: the text goes to UTF-16 and surrogate pairs are joined again, so
    // a four-byte character comes out as four %XX escapes.
    const std::u16string units = Utf8ToUtf16(Text);
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        }
        // Spaces, controls, <, > and " are escaped, as is everything from 128 up; "a b" gives
        // "a%20b" and "é" gives "%C3%A9".
        if (cp <= 32 || cp >= 128 || cp == '<' || cp == '>' || cp == '"') {
            String utf8;
            AppendUtf8(utf8, cp);
            for (unsigned char b : utf8) {
                out += '%';
                out += digits[b >> 4];
                out += digits[b & 15];
            }
        } else {
            out += static_cast<char>(cp);
        }
    }
    return out;
}

void TURLData::Parse(const String& URL)
{
    *this = TURLData();
    String url = URL;
    // A URL without "://" gets an empty protocol, so "host:81/x" still gives the host "host" and
    // the port "81".
    if (url.find("://") == String::npos) url = "://" + url;
    const size_t sep = url.find("://");
    Protocol = url.substr(0, sep);
    String rest = url.substr(sep + 3);

    // The authority runs to the first "/", "?" or "#"; the rest is the path, document and query.
    const size_t pathStart = rest.find_first_of("/?#");
    String authority = rest.substr(0, pathStart);
    String tail = pathStart == String::npos ? String() : rest.substr(pathStart);
    const size_t hash = tail.find('#');
    // The fragment is dropped before the query is looked for, so a "?" inside the fragment is
    // never taken as the query.
    if (hash != String::npos) tail.erase(hash);
    const size_t q = tail.find('?');
    Params = q == 0 || tail.empty() ? String(1, '/') : String();
    Params += tail;

    // The last "@" ends the user part, so a password may contain "@"; the first ":" in it splits
    // the user name from the password.
    const size_t at = authority.rfind('@');
    if (at != String::npos) {
        const String user = authority.substr(0, at);
        authority.erase(0, at + 1);
        const size_t colon = user.find(':');
        Username = user.substr(0, colon);
        if (colon != String::npos) Password = user.substr(colon + 1);
    }

    // A bracketed IPv6 host: "[::1]:8080" gives the address "::1" and the port "8080"; a missing
    // "]" takes the rest as the address.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        Address = authority.substr(1, close == String::npos ? String::npos : close - 1);
        IPVersion = ipV6;
        if (close != String::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            Port = authority.substr(close + 2);
        return;
    }
    const size_t firstColon = authority.find(':');
    // Two or more colons without brackets mean a bare IPv6 address, so no port is split off.
    if (firstColon != String::npos && authority.find(':', firstColon + 1) != String::npos) {
        Address = authority;  // an IPv6 address written without brackets has no port
        IPVersion = ipV6;
        return;
    }
    Address = authority.substr(0, firstColon);
    if (firstColon != String::npos) Port = authority.substr(firstColon + 1);
}

String HostFromURL(const String& URL)
{
    TURLData data;
    data.Parse(URL);
    // The brackets are added back for IPv6 so the host can be followed by ":port" without
    // ambiguity.
    return data.IPVersion == ipV6 ? "[" + data.Address + "]" : data.Address;
}

} // namespace fc
