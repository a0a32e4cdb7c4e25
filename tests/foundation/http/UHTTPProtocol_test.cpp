/*
 * Tests the HTTP helpers: name and code lookups, parsing of a message's start line and header
 * block, URL decoding, encoding and splitting, and Digest authentication. Parsing goes through
 * ParseHTTPMessage, which returns the length of the header block and fills a THTTPMessage, or
 * returns -1 and leaves it cleared. FindHTTPHeaderEnd finds the same end and can resume a search
 * across reads. THTTPDigestAuthentication takes a server challenge through SetChallenge before
 * MakeAuthentication builds the header line, and counts nonces between calls. Expected digests are
 * built with a separate MD5 helper so the unit's own hashing is checked, not reused.
 */
#include "UHTTPProtocol.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

using namespace fc;

namespace {

// Returns ParseHTTPMessage's result: the byte count up to and including the empty line ending the
// headers, or -1.
int64_t Parse(const std::string& data, THTTPMessage& m) { return ParseHTTPMessage(data.data(), static_cast<int64_t>(data.size()), &m); }

// MD5 in lower-case hexadecimal straight from libcrypto, apart from the unit's own digest helper.
std::string Md5(const std::string& text)
{
    // Sized for any digest; EVP_Digest writes the real length into len, 16 bytes for MD5.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first, so a byte 0x3c gives "3c", lower case as the expected header values
        // need.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace

// ---- Vocabulary

TEST(UHTTPProtocolTables, LookupsIgnoreCaseAndAnswerZeroOrEmptyOutsideTheTables)
{
    EXPECT_EQ(HTTPRequestMethodFromName("get"), rmGet);
    EXPECT_EQ(HTTPRequestMethodFromName("UnSubscribe"), rmUnsubscribe);
    // Lookups need the whole name; a longer word with a known prefix is unknown.
    EXPECT_EQ(HTTPRequestMethodFromName("GETX"), rmUnknown);
    EXPECT_EQ(HTTPRequestMethodFromName(""), rmUnknown);
    EXPECT_EQ(HTTPRequestMethodName(rmOptions), "OPTIONS");
    EXPECT_EQ(HTTPRequestMethodName(rmUnknown), "");
    // A value the table does not name gives an empty name rather than failing.
    EXPECT_EQ(HTTPRequestMethodName(static_cast<THTTPRequestMethod>(13)), "");
    EXPECT_EQ(HTTPVersionFromText("1.0"), 1);
    // Version codes: 1 for "1.0", 2 for "1.1", 0 for any other text.
    EXPECT_EQ(HTTPVersionFromText("1.1"), 2);
    EXPECT_EQ(HTTPVersionFromText("2.0"), 0);
    EXPECT_EQ(HTTPVersionText(2), "1.1");
    EXPECT_EQ(HTTPGeneralHeaderFieldFromName("transfer-ENCODING"), gfTransferEncoding);
    EXPECT_EQ(HTTPRequestHeaderFieldFromName("Referer"), qfRefer);
    EXPECT_EQ(HTTPRequestHeaderFieldFromName("te"), qfTE);
    EXPECT_EQ(HTTPResponseHeaderFieldFromName("www-authenticate"), pfWWWAuthenticate);
    EXPECT_EQ(HTTPEntityHeaderFieldFromName("content-md5"), efContentMD5);
    EXPECT_EQ(HTTPEntityHeaderFieldFromName("X-Other"), efUnknown);
    EXPECT_EQ(HTTPEntityHeaderFieldName(efContentType), "Content-Type");
    EXPECT_EQ(HTTPEntityHeaderFieldName(efContentLength), "Content-Length");
    EXPECT_EQ(HTTPEntityHeaderFieldName(static_cast<THTTPEntityHeaderField>(11)), "");
    EXPECT_EQ(HTTPGeneralHeaderFieldName(gfWarning), "Warning");
    EXPECT_EQ(HTTPResponseHeaderFieldName(pfETag), "ETag");
    EXPECT_EQ(HTTPRequestHeaderFieldName(qfUserAgent), "User-Agent");
}

TEST(UHTTPProtocolTables, StatusTableHoldsExactlyTheFortyCodes)
{
    int accepted = 0;
    // Every three-digit text from "000" to "999" is tried; each accepted one must map back to its
    // own number.
    for (int code = 0; code < 1000; ++code) {
        char text[8];
        std::snprintf(text, sizeof text, "%03d", code);
        if (HTTPStatusCodeFromText(text) != 0) {
            ++accepted;
            EXPECT_EQ(HTTPStatusCodeFromText(text), code);
        }
    }
    EXPECT_EQ(accepted, 40);
    for (const char* code : {"100", "206", "305", "417", "499", "505"}) EXPECT_NE(HTTPStatusCodeFromText(code), 0) << code;
    // Codes inside a known class but not in the table are rejected, as are texts not exactly three
    // digits or with a leading blank.
    for (const char* code : {"299", "306", "418", "431", "498", "506", "20", "2000", " 200"})
        EXPECT_EQ(HTTPStatusCodeFromText(code), 0) << code;
}

TEST(UHTTPProtocolTables, StartLineKind)
{
    const struct {
        const char* Line;
        uint8_t Kind;
    } cases[] = {
        {"GET / HTTP/1.1", 1}, {"post /x HTTP/1.0", 1}, {"HTTP/1.1 200 OK", 2}, {"http/1.0 404 x", 2},
        {"HTTPX 1", 2},        {"GET", 0},              {"Host: x", 0},         {"FOO / HTTP/1.1", 0},
        {"", 0},               {" GET / HTTP/1.1", 0},
    };
    // Kind 1 is a request line with a known method and kind 2 a status line; a line starting with
    // HTTP in any case counts as a status line, and a leading blank or an unknown method gives 0.
    for (const auto& c : cases) EXPECT_EQ(StartLineKind(c.Line), c.Kind) << c.Line;
}

// ---- Parsing

TEST(UHTTPProtocolParse, StatusLineWithHeaders)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    THTTPMessage m;
    // The result stops before the body: the five body bytes are not counted.
    ASSERT_EQ(Parse(head + "hello", m), static_cast<int64_t>(head.size()));
    EXPECT_EQ(m.Kind, 2);
    EXPECT_EQ(m.Version, 2);
    EXPECT_EQ(m.StatusCode, 200);
    EXPECT_EQ(m.StatusValue, 200);
    EXPECT_EQ(m.StatusClass, 2);
    EXPECT_TRUE(m.Success);
    EXPECT_EQ(m.ReasonPhrase, "OK");
    ASSERT_EQ(m.EntityHeaders.size(), 1u);
    EXPECT_EQ(m.EntityHeaders[0].Field, efContentLength);
    EXPECT_EQ(m.EntityHeaders[0].FieldValue, "5");
    EXPECT_TRUE(m.IsHeaderPresent(efContentLength));
    EXPECT_FALSE(m.IsHeaderPresent(efContentType));
    // Lines keeps the start line and header lines without their line ends, and not the empty line.
    EXPECT_EQ(m.Lines, (TStringArray{"HTTP/1.1 200 OK", "Content-Length: 5"}));
}

TEST(UHTTPProtocolParse, StatusLines)
{
    const struct {
        const char* Line;
        uint8_t Version;
        int32_t Value;
        uint8_t Class;
        const char* Reason;
    } cases[] = {
        {"HTTP/1.1 299 Odd", 0, -1, 0, ""},
        {"HTTP/1.0 404 Not Found", 1, 404, 4, "Not Found"},
        {"HTTP/1.1 499", 2, 499, 4, ""},
        {"HTTP/1.1 101 Switching Protocols", 2, 101, 1, "Switching Protocols"},
        {"HTTP/1.1 503 Busy now", 2, 503, 5, "Busy now"},
        {"HTTP/3.0 200 OK", 0, -1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        THTTPMessage m;
        ASSERT_GT(Parse(std::string(c.Line) + "\r\n\r\n", m), 0);
        EXPECT_EQ(m.Kind, 2);
        EXPECT_EQ(m.Version, c.Version);
        EXPECT_EQ(m.StatusValue, c.Value);
        EXPECT_EQ(m.StatusClass, c.Class);
        EXPECT_EQ(m.Success, c.Class == 2);
        EXPECT_EQ(m.ReasonPhrase, c.Reason);
    }
}

TEST(UHTTPProtocolParse, RequestLines)
{
    const struct {
        const char* Line;
        THTTPRequestMethod Method;
        uint8_t Version;
        const char* URI;
    } cases[] = {
        {"GET /a%20b HTTP/1.1", rmGet, 2, "/a b"},
        {"GET /x HTTP/2.0", rmUnknown, 0, ""},
        {"post /p?q=a+b HTTP/1.0", rmPost, 1, "/p?q=a b"},
        {"GET /nospace", rmUnknown, 0, ""},
        {"GET  HTTP/1.1", rmUnknown, 0, ""},                // empty URI
        {"HEAD /h HTTP/1.1", rmHead, 2, "/h"},
        {"GET /x HTTP/1.1 trailing", rmUnknown, 0, ""},     // the version text must be exact
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        THTTPMessage m;
        ASSERT_GT(Parse(std::string(c.Line) + "\r\nHost: h\r\n\r\n", m), 0);
        EXPECT_EQ(m.Kind, 1);
        EXPECT_EQ(m.Method, c.Method);
        // Version is only checked for accepted lines.
        if (c.Method != rmUnknown) {
            EXPECT_EQ(m.Version, c.Version);
        }
        EXPECT_EQ(m.URI, c.URI);
    }
}

TEST(UHTTPProtocolParse, HeadersByKindIgnoringCase)
{
    const std::string text =
        "GET /x HTTP/1.1\r\n"
        "host:  example  \r\n"
        "REFERER: http://r/\r\n"
        "Expires: never\r\n"
        "Connection: keep-alive\r\n"
        "X-Custom: 1\r\n"
        "no colon here\r\n"
        "\r\n";
    THTTPMessage m;
    ASSERT_EQ(Parse(text, m), static_cast<int64_t>(text.size()));
    ASSERT_EQ(m.RequestHeaders.size(), 2u);
    EXPECT_EQ(m.RequestHeaders[0].Field, qfHost);
    EXPECT_EQ(m.RequestHeaders[0].FieldValue, "example");
    EXPECT_EQ(m.RequestHeaders[1].Field, qfRefer);
    // GetHeaderValue has an overload per header kind and gives the first matching value, or empty
    // when absent.
    EXPECT_EQ(m.GetHeaderValue(qfRefer), "http://r/");
    ASSERT_EQ(m.EntityHeaders.size(), 1u);
    EXPECT_EQ(m.EntityHeaders[0].Field, efExpires);
    EXPECT_EQ(m.GetHeaderValue(gfConnection), "keep-alive");
    EXPECT_EQ(m.GetHeaderValue(gfDate), "");
    EXPECT_TRUE(m.ResponseHeaders.empty());
    // Headers in no table stay reachable by name, case ignored, through FindHeaderLine.
    EXPECT_EQ(m.FindHeaderLine("x-custom"), "1");
    // Seven lines: the request line and all six header lines, the one without a colon included.
    EXPECT_EQ(m.Lines.size(), 7u);
}

TEST(UHTTPProtocolParse, ResponseHeadersOnlyInResponsesAndAuthenticationChallenges)
{
    const struct {
        const char* Headers;
        uint8_t Scheme;
        const char* Challenge;
    } cases[] = {
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nWWW-Authenticate: Basic realm=\"b\"\r\n", 2,
         "realm=\"r\", nonce=\"n\""},
        {"WWW-Authenticate: Basic realm=\"b\"\r\nWWW-Authenticate: Digest realm=\"r\"\r\n", 2, "realm=\"r\""},
        {"WWW-Authenticate: basic realm=\"b\"\r\n", 1, "realm=\"b\""},
        {"WWW-Authenticate: X-Digest realm=\"x\"\r\n", 2, "realm=\"x\""},
        {"WWW-Authenticate: Bearer token\r\n", 0, ""},
        {"Server: s\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Headers);
        THTTPMessage m;
        ASSERT_GT(Parse(std::string("HTTP/1.1 401 Unauthorized\r\n") + c.Headers + "\r\n", m), 0);
        EXPECT_EQ(m.AuthScheme, c.Scheme);
        EXPECT_EQ(m.AuthChallenge, c.Challenge);
        EXPECT_FALSE(m.ResponseHeaders.empty());
    }
    // The same header in a request is no challenge.
    THTTPMessage m;
    // Response headers are sorted only when the start line is a status line.
    ASSERT_GT(Parse("GET / HTTP/1.1\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n", m), 0);
    EXPECT_EQ(m.AuthScheme, 0);
    EXPECT_TRUE(m.ResponseHeaders.empty());
}

TEST(UHTTPProtocolParse, IncompleteBlocksAtEverySplitPoint)
{
    const std::string text = "POST /up%2Fload?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
    const int64_t headLen = static_cast<int64_t>(text.size()) - 3;
    THTTPMessage full;
    ASSERT_EQ(Parse(text, full), headLen);
    // Each prefix of the message is parsed as if it were all the data received so far.
    for (int64_t cut = 0; cut < static_cast<int64_t>(text.size()); ++cut) {
        SCOPED_TRACE(cut);
        // An exact-size copy, so a read past the cut shows up under the sanitizers.
        std::string part = text.substr(0, static_cast<size_t>(cut));
        THTTPMessage m;
        // Set beforehand to show that a failed parse clears the message instead of keeping old
        // fields.
        m.URI = "stale";
        const int64_t used = ParseHTTPMessage(part.data(), cut, &m);
        if (cut < headLen) {
            EXPECT_EQ(used, -1);
            EXPECT_EQ(m.URI, "");  // cleared
            EXPECT_TRUE(m.Lines.empty());
        } else {
            // Once the whole header block is present, any extra body bytes do not change the
            // result.
            EXPECT_EQ(used, headLen);
            EXPECT_EQ(m.URI, full.URI);
            EXPECT_EQ(m.Lines, full.Lines);
        }
    }
}

TEST(UHTTPProtocolParse, ResumedHeaderEndSearchMatchesTheWholeSearch)
{
    const std::string texts[] = {
        "GET / HTTP/1.1\r\nHost: h\r\n\r\nrest",
        "GET / HTTP/1.1\nHost: h\n\nrest",
        "GET / HTTP/1.1\r\nA: 1\r\n\nrest",
        "GET / HTTP/1.1\nA: 1\n\r\nrest",
        "\r\nGET / HTTP/1.1\r\n\r\n",
    };
    for (const std::string& text : texts) {
        // Without a scan position the search runs over the whole buffer.
        const int64_t whole = FindHTTPHeaderEnd(text.data(), static_cast<int64_t>(text.size()));
        ASSERT_GT(whole, 0) << text;
        // Every way of splitting the input in two reads gives the same end.
        for (size_t first = 1; first < text.size(); ++first) {
            int64_t scan = 0;
            // scan carries how far the first search got, so the second call resumes there without
            // missing an end that straddles the split.
            int64_t end = FindHTTPHeaderEnd(text.data(), static_cast<int64_t>(first), &scan);
            if (end < 0) {
                // The saved position never passes the data already given.
                EXPECT_LE(scan, static_cast<int64_t>(first));
                end = FindHTTPHeaderEnd(text.data(), static_cast<int64_t>(text.size()), &scan);
            }
            EXPECT_EQ(end, whole) << first;
        }
    }
}

TEST(UHTTPProtocolParse, OnlyARealEmptyLineEndsTheBlock)
{
    const struct {
        const char* Name;
        std::string Data;
        int64_t Used;  // -1: incomplete
    } cases[] = {
        {"CR LF CR LF", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 27},
        {"LF LF", "GET / HTTP/1.1\nHost: h\n\n", 24},
        {"CR LF LF", "GET / HTTP/1.1\r\nHost: h\r\n\n", 26},
        {"LF CR LF", "GET / HTTP/1.1\nHost: h\n\r\n", 25},
        {"lone CR CR", "GET / HTTP/1.1\rHost: h\r\r", -1},
        {"CR LF CR", "GET / HTTP/1.1\r\nHost: h\r\n\r", -1},
        {"CR CR LF", "GET / HTTP/1.1\r\nHost: h\r\r\n", -1},  // a line holding a CR is not empty
        {"no line end", "GET / HTTP/1.1", -1},
        {"empty", "", -1},
        {"empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THTTPMessage m;
        EXPECT_EQ(ParseHTTPMessage(c.Data.data(), static_cast<int64_t>(c.Data.size()), &m), c.Used);
        // Both entry points must agree on where the block ends.
        EXPECT_EQ(FindHTTPHeaderEnd(c.Data.data(), static_cast<int64_t>(c.Data.size())), c.Used);
    }
}

TEST(UHTTPProtocolParse, AStrayCRCannotHideAHeaderInsideAnotherLine)
{
    THTTPMessage m;
    // Read as one line with blanks in place of the CRs: no Host header, and the request line fails.
    const std::string text = "GET / HTTP/1.1\rHost: evil\r\n\r\n";
    ASSERT_EQ(Parse(text, m), static_cast<int64_t>(text.size()));
    ASSERT_EQ(m.Lines.size(), 1u);
    EXPECT_EQ(m.Lines[0], "GET / HTTP/1.1 Host: evil");
    EXPECT_EQ(m.Method, rmUnknown);
    EXPECT_TRUE(m.RequestHeaders.empty());

    THTTPMessage n;
    // The stray CR folds "Content-Length: 99" into the value of header A, so it is never read as
    // its own header.
    ASSERT_GT(Parse("GET / HTTP/1.1\r\nA: x\rContent-Length: 99\r\n\r\n", n), 0);
    EXPECT_FALSE(n.IsHeaderPresent(efContentLength));
}

TEST(UHTTPProtocolParse, BadInputNeverBreaksTheParser)
{
    // Each input has an empty line, so the parser must return a positive length whatever it makes
    // of the content.
    const std::string cases[] = {
        std::string("\0\0\0\n\n", 5),
        "\xff\xfe\xfd\r\n\r\n",
        ": \r\n:\r\n\r\n",
        "GET\r\n\r\n",
        "GET / \r\n\r\n",
        "HTTP/1.1\r\n\r\n",
        "HTTP/1.1 \r\n\r\n",
        "HTTP/1.1 200\r\nWWW-Authenticate:\r\n\r\n",
        "   \r\n \t \r\n\r\n",
        "GET %zz%u12%uD800%F0 HTTP/1.1\r\n\r\n",
    };
    for (const std::string& c : cases) {
        THTTPMessage m;
        EXPECT_GT(Parse(c, m), 0);
    }
    THTTPMessage m;
    // A null buffer or a null message gives -1 rather than a parse.
    EXPECT_EQ(ParseHTTPMessage(nullptr, 5, &m), -1);
    EXPECT_EQ(ParseHTTPMessage("x\r\n\r\n", 5, nullptr), -1);
}

TEST(UHTTPProtocolParse, LinesAreReadAsWindows1252AndTrimmed)
{
    THTTPMessage m;
    // Bytes are read as Windows-1252 and stored as UTF-8: 0xE1 becomes á (C3 A1), 0xE9 é (C3 A9),
    // and 0x80 the euro sign (E2 82 AC); leading blanks of the header line are dropped.
    ASSERT_GT(Parse("HTTP/1.1 200 Ol\xe1\r\n  X-Name: Jos\xe9 \x80 \r\n\r\n", m), 0);
    EXPECT_EQ(m.ReasonPhrase, "Ol\xc3\xa1");
    EXPECT_EQ(m.FindHeaderLine("X-Name"), "Jos\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(m.Lines[1], "X-Name: Jos\xc3\xa9 \xe2\x82\xac");
}

TEST(UHTTPProtocolParse, ClearResetsEveryField)
{
    THTTPMessage m;
    ASSERT_GT(Parse("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic r=1\r\nDate: d\r\nAllow: GET\r\n\r\n", m), 0);
    m.Clear();
    EXPECT_TRUE(m.Lines.empty());
    EXPECT_TRUE(m.GeneralHeaders.empty());
    EXPECT_TRUE(m.ResponseHeaders.empty());
    EXPECT_TRUE(m.EntityHeaders.empty());
    EXPECT_EQ(m.Kind, 0);
    EXPECT_EQ(m.Version, 0);
    EXPECT_EQ(m.StatusCode, 0);
    // StatusValue resets to -1, not 0, so a cleared message holds no status.
    EXPECT_EQ(m.StatusValue, -1);
    EXPECT_EQ(m.StatusClass, 0);
    EXPECT_FALSE(m.Success);
    EXPECT_EQ(m.ReasonPhrase, "");
    EXPECT_EQ(m.AuthScheme, 0);
    EXPECT_EQ(m.AuthChallenge, "");
}

// ---- URLs

TEST(UHTTPProtocolURL, DecodeForm)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"a+b%2B", "a b+"},
        {"%C3%A9t%C3%A9", "\xc3\xa9t\xc3\xa9"},
        {"%u00E9", "\xc3\xa9"},
        {"%uD83D%uDE00", "\xf0\x9f\x98\x80"},
        {"%uD83D", "\xef\xbf\xbd"},     // a lone surrogate
        {"%FF", "\xef\xbf\xbd"},        // not UTF-8
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"%u12G4", "%u12G4"},
        {"%2f%2F", "//"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(URLDecodeForm(c.In), c.Out) << c.In;
}

TEST(UHTTPProtocolURL, Encode)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"a b/\xc3\xa9", "a%20b/%C3%A9"},
        {"<\">", "%3C%22%3E"},
        {"100%&x=y", "100%&x=y"},
        {"\xf0\x9f\x98\x80", "%F0%9F%98%80"},
        {"\t\x7f", "%09\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(URLEncode(c.In), c.Out) << c.In;
}

TEST(UHTTPProtocolURL, ParseSplitsEveryPart)
{
    const struct {
        const char* URL;
        const char* Protocol;
        const char* Address;
        const char* Port;
        const char* Params;
        const char* User;
        const char* Password;
        TIPVersion IP;
        const char* Host;
    } cases[] = {
        {"http://user:pw@cam.local:8080/dir/doc.cgi?a=1&b=2", "http", "cam.local", "8080", "/dir/doc.cgi?a=1&b=2",
         "user", "pw", ipV4, "cam.local"},
        {"10.0.0.5/x", "", "10.0.0.5", "", "/x", "", "", ipV4, "10.0.0.5"},
        {"https://host", "https", "host", "", "/", "", "", ipV4, "host"},
        {"http://[::1]:81/a?", "http", "::1", "81", "/a?", "", "", ipV6, "[::1]"},
        {"rtsp://[fe80::1]/s", "rtsp", "fe80::1", "", "/s", "", "", ipV6, "[fe80::1]"},
        {"http://u@h/p#frag", "http", "h", "", "/p", "u", "", ipV4, "h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.URL);
        TURLData d;
        d.Parse(c.URL);
        EXPECT_EQ(d.Protocol, c.Protocol);
        EXPECT_EQ(d.Address, c.Address);
        EXPECT_EQ(d.Port, c.Port);
        EXPECT_EQ(d.Params, c.Params);
        EXPECT_EQ(d.Username, c.User);
        EXPECT_EQ(d.Password, c.Password);
        EXPECT_EQ(d.IPVersion, c.IP);
        EXPECT_EQ(HostFromURL(c.URL), c.Host);
    }
}

// ---- Digest authentication

TEST(UHTTPProtocolDigest, ChallengesNeedRealmAndNonceAndMD5)
{
    const struct {
        const char* Challenge;
        bool Accepted;
    } cases[] = {
        {"realm=\"r\", nonce=\"n\"", true},
        {"realm=\"r\", nonce=\"n\", algorithm=md5", true},
        {"realm=\"r\", nonce=\"n\", algorithm=\"SHA-256\"", false},
        {"realm=\"r\"", false},
        {"nonce=\"n\"", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Challenge);
        THTTPDigestAuthentication auth;
        auth.Challenge = "before";
        auth.NonceCount = 7;
        // A rejected challenge keeps the stored challenge and count; an accepted one stores it and
        // resets NonceCount to 1.
        EXPECT_EQ(auth.SetChallenge(c.Challenge), c.Accepted);
        EXPECT_EQ(auth.Challenge, c.Accepted ? c.Challenge : "before");
        EXPECT_EQ(auth.NonceCount, c.Accepted ? 1 : 7);
    }
}

TEST(UHTTPProtocolDigest, ChallengeParametersRespectQuotes)
{
    // A quoted comma stays in its value, and ';' separates parameters as ',' does.
    const std::string challenge = "realm=\"a, b\", qop=\"auth,auth-int\" ;nonce=xyz, opaque=\"\"";
    // Parameter names are matched ignoring case.
    EXPECT_EQ(HTTPChallengeParam(challenge, "REALM"), "a, b");
    EXPECT_EQ(HTTPChallengeParam(challenge, "qop"), "auth,auth-int");
    EXPECT_EQ(HTTPChallengeParam(challenge, "nonce"), "xyz");
    // An empty quoted value and an absent parameter both give an empty string.
    EXPECT_EQ(HTTPChallengeParam(challenge, "opaque"), "");
    EXPECT_EQ(HTTPChallengeParam(challenge, "stale"), "");
}

TEST(UHTTPProtocolDigest, QopAuthCountsNonces)
{
    THTTPDigestAuthentication auth;
    auth.UserName = "Mufasa";
    auth.Password = "Circle Of Life";
    ASSERT_TRUE(auth.SetChallenge(
        "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    const std::string ha1 = Md5("Mufasa:testrealm@host.com:Circle Of Life");
    const std::string ha2 = Md5("GET:/dir/index.html");
    // Each call uses the next nonce count as eight hex digits, and the client nonce is MD5 of
    // nonce and count, so both calls are predictable.
    for (const char* nc : {"00000001", "00000002"}) {
        SCOPED_TRACE(nc);
        const std::string cnonce = Md5(nonce + ":" + nc);
        // With qop=auth the response is MD5 of HA1, nonce, nc, cnonce, "auth" and HA2 joined by
        // colons; "auth" is picked from the offered list.
        const std::string response = Md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        EXPECT_EQ(auth.MakeAuthentication(rmGet, "/dir/index.html"),
                  "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" + nonce +
                      "\", uri=\"/dir/index.html\", response=\"" + response + "\", qop=\"auth\", nc=\"" + nc +
                      "\", cnonce=\"" + cnonce + "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    }
    // Two headers made, so the next count to use is 3.
    EXPECT_EQ(auth.NonceCount, 3);
}

TEST(UHTTPProtocolDigest, WithoutQopAndWithoutAuth)
{
    THTTPDigestAuthentication auth;
    auth.UserName = "a\"b";
    auth.Password = "p";
    ASSERT_TRUE(auth.SetChallenge("realm=r, nonce=n"));
    // Without qop the response is MD5 of HA1, nonce and HA2 alone.
    const std::string response = Md5(Md5("a\"b:r:p") + ":n:" + Md5("POST:/x"));
    // A double quote in the user name is written doubled inside the quoted value.
    EXPECT_EQ(auth.MakeAuthentication(rmPost, "/x"), "Authorization: Digest username=\"a\"\"b\", realm=\"r\", nonce=\"n\", "
                                                      "uri=\"/x\", response=\"" + response + "\"");
    // No nc is sent without qop, so the count does not advance.
    EXPECT_EQ(auth.NonceCount, 1);

    ASSERT_TRUE(auth.SetChallenge("realm=r, nonce=n, qop=\"auth-int\""));
    // A qop offering only auth-int cannot be answered, and MakeAuthentication returns an empty
    // string.
    EXPECT_EQ(auth.MakeAuthentication(rmGet, "/x"), "");
}
