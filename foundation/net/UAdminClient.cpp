/*
 * Drives a service's administration connection as fc-admin uses it. It connects over TCP or TLS
 * and reads the service's login request to learn its command family and nonce. It then logs in
 * with a digest and exchanges command frames, answering pings along the way. Every wait runs
 * TImpl's single io_context one handler at a time against a deadline, and Close lets aborted
 * handlers finish before their buffers go. Around this sit text forms of parameters, a printer for
 * frames with nested and zlib-compressed containers under an inflate budget, a table of each
 * family's operations, and a read-edit-write path that changes settings by dotted name.
 */
#include "UAdminClient.h"

#include "UCommCommandLibrary.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UFuncoesSubstrings.h"
#include "USerializableListsLibrary.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <iterator>
#include <limits>
#include <span>

namespace fc {

namespace {

using Clock = std::chrono::steady_clock;

// The first frame's command is the family followed by this, as in "TCommCommandFCSLoginRequired";
// what is left before it is the family.
const char* const LoginRequestSuffix = "LoginRequired";
// A name that already starts with this is taken by QualifiedName as fully qualified.
const char* const CommandPrefix = "TCommCommand";

bool EndsWithText(const String& text, const String& suffix)
{
    // A text shorter than the suffix never matches; the comparison uses SameTextAZ, as every name
    // comparison in this file does.
    return text.size() >= suffix.size() && SameTextAZ(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

bool StartsWithText(const String& text, const String& prefix)
{
    return text.size() >= prefix.size() && SameTextAZ(std::string_view(text).substr(0, prefix.size()), prefix);
}

// ---- Parsing parameter values

template <class T>
T ParseNumber(const String& name, const String& text)
{
    T value{};
    const char* end = text.data() + text.size();
    // from_chars must use up the whole text: "12x", " 12", "-1" for an unsigned type, an
    // out-of-range value and empty text all throw.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty())
        throw EConvertError("parameter " + name + ": \"" + text + "\" is not a valid number of its type");
    return value;
}

bool ParseBoolean(const String& name, const String& text)
{
    // Only these four spellings are accepted, with case ignored for the words; "yes" or "2" throw.
    if (SameTextAZ(text, "true") || text == "1") return true;
    if (SameTextAZ(text, "false") || text == "0") return false;
    throw EConvertError("parameter " + name + ": \"" + text + "\" is not true or false");
}

TBytes ParseBytes(const String& name, const String& text)
{
    // A leading @ names a file whose whole content, read in binary, is the value.
    if (!text.empty() && text[0] == '@') {
        std::ifstream in(text.substr(1), std::ios::binary);
        if (!in) throw EConvertError("parameter " + name + ": cannot read " + text.substr(1));
        return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    String hex;
    // Spaces and colons only separate, so "0A:1B 2C" reads as 0A1B2C.
    for (char c : text)
        if (c != ' ' && c != ':') hex += c;
    // Checked before HexTextToBytes, so that an odd length or a bad digit throws here with the
    // parameter's name.
    if (hex.size() % 2 != 0) throw EConvertError("parameter " + name + ": odd number of hexadecimal digits");
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw EConvertError("parameter " + name + ": \"" + text + "\" is not hexadecimal");
    return HexTextToBytes(hex);
}

// ---- Writing parameter values

String FloatText(double value, bool single)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
    char buf[64];
    // to_chars writes the shortest text that reads back to the same value; a Single goes through
    // float, so 0.1f shows as 0.1 rather than its double expansion.
    auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value))
                      : std::to_chars(buf, buf + sizeof buf, value);
    return String(buf, res.ptr);
}

String DateTimeText(TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    String text = FloatText(value, false);
    // When the decoded year is 0, only the number is shown; otherwise the decoded date and time
    // follow in parentheses.
    if (p.Year == 0) return text;
    char buf[48];
    std::snprintf(buf, sizeof buf, " (%04d-%02d-%02d %02d:%02d:%02d.%03d)", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second, p.MilliSecond);
    return text + buf;
}

String QuotedText(const String& text)
{
    // Quotes and backslashes are escaped and control bytes become \n, \r, \t or \xHH, so each
    // value prints on one line; bytes 0x80 and above pass through unchanged.
    String out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

using TByteView = std::span<const uint8_t>;

String HexText(TByteView data, size_t limit)
{
    static const char digits[] = "0123456789ABCDEF";
    String out;
    // At most limit bytes are shown, with " ..." when some were cut; {0x0A, 0xFF} gives "0A FF".
    const size_t shown = std::min(data.size(), limit);
    for (size_t i = 0; i < shown; ++i) {
        if (i) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    if (shown < data.size()) out += " ...";
    return out;
}

// How many bytes of a Bytes value are shown before it is cut.
constexpr size_t HexShown = 64;

const char* TypeName(TCommParamType type)
{
    switch (type) {
    case ptInteger: return "Integer";
    case ptCardinal: return "Cardinal";
    case ptInt64: return "Int64";
    case ptDouble: return "Double";
    case ptDateTime: return "DateTime";
    case ptBoolean: return "Boolean";
    case ptAnsiString: return "AnsiString";
    case ptString: return "String";
    case ptBytes: return "Bytes";
    case ptSingle: return "Single";
    default: return "Invalid";
    }
}

// A value as the settings show it: texts as they are, bytes in hexadecimal.
String LeafText(const TCommParam& p)
{
    // Each case casts to the class that matches the tag GetParamType reports.
    switch (p.GetParamType()) {
    case ptInteger: return std::to_string(static_cast<const TCommParamInteger&>(p).Data());
    case ptCardinal: return std::to_string(static_cast<const TCommParamCardinal&>(p).Data());
    case ptInt64: return std::to_string(static_cast<const TCommParamInt64&>(p).Data());
    case ptSingle: return FloatText(static_cast<const TCommParamSingle&>(p).Data(), true);
    case ptDouble: return FloatText(static_cast<const TCommParamDouble&>(p).Data(), false);
    case ptDateTime: return DateTimeText(static_cast<const TCommParamDateTime&>(p).Data());
    case ptBoolean: return static_cast<const TCommParamBoolean&>(p).Data() ? "True" : "False";
    case ptAnsiString: return AnsiToString(static_cast<const TCommParamAnsiString&>(p).Data());
    case ptString: return static_cast<const TCommParamString&>(p).Data();
    case ptBytes: return HexText(static_cast<const TCommParamBytes&>(p).Data(), HexShown);
    default: return "?";
    }
}

// ---- Containers read where they lie
// A nested container is judged and printed in place, one parameter at a time: no copy of a level's
// subtree is made, so a deep frame costs what its bytes cost.

uint32_t LoadUInt32(const uint8_t* p)
{
    // Little-endian: the bytes 01 00 00 00 load as 1.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One parameter of a container's binary form: its bytes and, apart, its value.
struct TFormEntry {
    TByteView Head; // name length, name, tag
    TByteView Value;
};

// One parameter, read back by a container of its own so that it is judged and shown exactly as a container
// reads it. A Bytes value stays where it lies: the container takes any bytes as they are.
class TOneParam {
public:
    // False when the parameter is not read, or (with check) is not written back as the same bytes.
    bool Read(const TFormEntry& entry, bool check)
    {
        // The tag is the last byte of the head.
        const bool bytes = entry.Head.back() == ptBytes;
        // A Bytes entry is written with size 0 and no value, so its bytes are never copied; every
        // other value is copied whole.
        const uint32_t size = bytes ? 0 : static_cast<uint32_t>(entry.Value.size());
        // A one-entry container form: the leading byte 1 that WalkForm checks, then a count of 1
        // in four little-endian bytes.
        FForm.assign({1, 1, 0, 0, 0});
        FForm.insert(FForm.end(), entry.Head.begin(), entry.Head.end());
        for (int i = 0; i < 4; ++i) FForm.push_back(static_cast<uint8_t>(size >> (8 * i)));
        if (!bytes) FForm.insert(FForm.end(), entry.Value.begin(), entry.Value.end());
        // With check, the read entry must serialize back to exactly the same bytes, so an entry a
        // container would rewrite does not count.
        return FParams.Deserialize(FForm) && (!check || FParams.Serialize() == FForm);
    }
    const TCommParam& Param() const { return FParams.Param(0); }

private:
    TBytes FForm;
    TCommParams FParams;
};

// Calls each(entry) for the parameters of a container's binary form in order, while it answers true. False
// when the bytes are not exactly one container's form or each answered false.
template <class F>
bool WalkForm(TByteView form, F&& each)
{
    // Byte 0 must be 1 and bytes 1 to 4 hold the count; each entry is a name length byte, the
    // name, a tag byte, a four-byte size, then the value.
    if (form.size() < 5 || form[0] != 1) return false;
    const uint32_t count = LoadUInt32(form.data() + 1);
    size_t pos = 5;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t left = form.size() - pos;
        // There must be room for the length byte, the name, the tag and the size: with 10 bytes
        // left and a name of 5, 1+5+1+4 = 11 is needed, so it fails.
        if (left < 1 || left - 1 < form[pos] + 5u) return false;
        const size_t head = 1 + form[pos] + 1u;
        const uint32_t size = LoadUInt32(form.data() + pos + head);
        // The size is compared with what is left rather than added to pos, so a huge size cannot
        // wrap the sum.
        if (size > left - head - 4) return false;
        if (!each(TFormEntry{form.subspan(pos, head), form.subspan(pos + head + 4, size)})) return false;
        pos += head + 4 + size;
    }
    // Bytes left over after the last entry mean the data is not exactly one container.
    return pos == form.size();
}

// Whether the bytes are exactly one container's binary form, so that arbitrary data that happens to start
// like one is still shown as bytes.
bool IsContainerForm(TByteView form)
{
    // Each entry is read alone and must round-trip, so data that only starts like a container is
    // refused at its first entry that does not.
    TOneParam one;
    return WalkForm(form, [&](const TFormEntry& entry) { return one.Read(entry, true); });
}

uint32_t FormCount(TByteView form)
{
    // Called only on forms that IsContainerForm accepted, so the five header bytes are there.
    return LoadUInt32(form.data() + 1);
}

bool ParseContainer(const TBytes& data, TCommParams& params)
{
    // Checked first, so Deserialize only sees bytes that are exactly one container.
    return IsContainerForm(data) && params.Deserialize(data);
}

// A zlib stream (RFC 1950: deflate, its header a multiple of 31, no preset dictionary). Anything else fails at
// its first bytes, so it is neither tried nor charged.
bool LooksLikeZlib(TByteView data)
{
    return data.size() > 2 && data[0] == 0x78 && (data[0] << 8 | data[1]) % 31 == 0 && (data[1] & 0x20) == 0;
}

// The most deflate can expand: a failed inflate is charged what it may have made before it gave up.
constexpr size_t DeflateMaxRatio = 1032;

// One printout of a frame. It recurses once per nested container, so never deeper than the nesting limit.
class TFramePrinter {
public:
    // The inflate budget grows with the frame's size, so a printout inflates at most in proportion
    // to what was received.
    TFramePrinter(String& out, size_t frameBytes)
        : FOut(out), FInflateLeft(FormatInflateFloor + FormatInflatePerByte * frameBytes)
    {
    }

    void Params(const TCommParams& params, int indent)
    {
        // A top-level Bytes value is passed on as a view, so nested containers are read where they
        // lie.
        for (int i = 0; i < params.Count(); ++i) {
            const TCommParam& p = params.Param(i);
            TByteView bytes;
            if (p.GetParamType() == ptBytes) bytes = static_cast<const TCommParamBytes&>(p).Data();
            Param(p, bytes, indent, 0);
        }
    }

private:
    // nesting: how many containers lie between the frame and the parameter.
    void Param(const TCommParam& p, TByteView bytes, int indent, int nesting)
    {
        const String head = String(static_cast<size_t>(indent), ' ') + p.Name();
        const TCommParamType type = p.GetParamType();
        if (type == ptBytes) {
            Bytes(head, bytes, indent, nesting);
            return;
        }
        const String value = LeafText(p);
        // Texts are quoted and escaped; other values print as LeafText writes them, as in "  Port
        // (Integer) = 8653".
        FOut += head + " (" + TypeName(type) + ") = " +
                (type == ptString || type == ptAnsiString ? QuotedText(value) : value) + "\n";
    }

    void Bytes(const String& head, TByteView data, int indent, int nesting)
    {
        const String size = std::to_string(data.size()) + " bytes";
        // Empty bytes are never a container, so they are not tested.
        if (data.empty()) {
            FOut += head + " (Bytes, " + size + ")\n";
            return;
        }
        // Past the nesting limit, bytes print in hexadecimal, which bounds the recursion whatever
        // the data holds.
        if (nesting < FormatNestingLimit) {
            if (IsContainerForm(data)) {
                FOut += head + " (Bytes, " + size + ", container of " + std::to_string(FormCount(data)) + "):\n";
                Form(data, indent + 2, nesting + 1);
                return;
            }
            // Lists that travel compressed.
            const TBytes inflated = Inflate(data);
            // Inflated bytes are printed as a container only when they are exactly one; other
            // compressed data is shown as raw bytes.
            if (!inflated.empty() && IsContainerForm(inflated)) {
                FOut += head + " (Bytes, " + size + ", zlib container of " + std::to_string(FormCount(inflated)) +
                        "):\n";
                Form(inflated, indent + 2, nesting + 1);
                return;
            }
        }
        FOut += head + " (Bytes, " + size + ") = " + HexText(data, HexShown) + "\n";
    }

    // A form IsContainerForm took.
    void Form(TByteView form, int indent, int nesting)
    {
        TOneParam one;
        WalkForm(form, [&](const TFormEntry& entry) {
            // An entry that does not read is skipped and the walk goes on; IsContainerForm has
            // already checked every entry.
            if (one.Read(entry, false)) Param(one.Param(), entry.Value, indent, nesting);
            return true;
        });
    }

    // Empty when the data is no zlib stream, or would take more than what is left to inflate.
    TBytes Inflate(TByteView data)
    {
        // Once the budget is spent, nothing more is inflated in this printout.
        if (!LooksLikeZlib(data) || FInflateLeft == 0) return {};
        TBytes inflated = ZDecompressBytes(TBytes(data.begin(), data.end()), FInflateLeft);
        // A failed inflate is charged the most it could have made, capped by what is left: 100
        // bytes cost 103200 or the rest. A success is charged its output size.
        const size_t cost = inflated.empty() ? std::min(FInflateLeft, DeflateMaxRatio * data.size()) : inflated.size();
        FInflateLeft -= cost;
        return inflated;
    }

    String& FOut;
    size_t FInflateLeft; // what this printout may still inflate
};

} // namespace

// ---- Digest and parameter texts -------------------------------------------------------------------------

String AdminLoginDigest(const String& password, const String& nonce, const String& cnonce)
{
    // The digest is Hash("admin:" + password + ":" + Hash(nonce + cnonce)), so each login's digest
    // depends on both the server's nonce and the client's.
    return TCrypt::Hash("admin:" + password + ":" + TCrypt::Hash(nonce + cnonce));
}

void AddParamFromText(TCommParams& params, const String& item)
{
    // The name ends at the first colon and the type at the first = after it, so a value may hold
    // both: "Note:str=a:b=c" gives the value "a:b=c".
    const size_t colon = item.find(':');
    const size_t equals = colon == String::npos ? String::npos : item.find('=', colon + 1);
    if (colon == 0 || colon == String::npos || equals == String::npos)
        throw EConvertError("parameter \"" + item + "\" is not Name:type=value");
    const String name = item.substr(0, colon);
    // Refused because the binary form stores a name's length in one byte.
    if (name.size() > 255) throw EConvertError("parameter name longer than 255 bytes: " + name);
    const String type = item.substr(colon + 1, equals - colon - 1);
    const String value = item.substr(equals + 1);
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (SameTextAZ(type, n)) return true;
        return false;
    };
    // Type names match with case ignored and have short aliases (int, uint, bool, ansi, str); a
    // datetime containing a slash is read as day/month/year by TextDMYToDate, otherwise as the raw
    // number.
    if (is({"integer", "int"}))
        params.CreateIntegerParam(name, ParseNumber<int32_t>(name, value));
    else if (is({"cardinal", "uint"}))
        params.CreateCardinalParam(name, ParseNumber<uint32_t>(name, value));
    else if (is({"int64"}))
        params.CreateInt64Param(name, ParseNumber<int64_t>(name, value));
    else if (is({"single"}))
        params.CreateSingleParam(name, ParseNumber<float>(name, value));
    else if (is({"double"}))
        params.CreateDoubleParam(name, ParseNumber<double>(name, value));
    else if (is({"datetime"}))
        params.CreateDateTimeParam(name, value.find('/') != String::npos ? TextDMYToDate(value)
                                                                          : ParseNumber<double>(name, value));
    else if (is({"boolean", "bool"}))
        params.CreateBooleanParam(name, ParseBoolean(name, value));
    else if (is({"ansistring", "ansi"}))
        params.CreateAnsiStringParam(name, StringToAnsi(value));
    else if (is({"string", "str"}))
        params.CreateStringParam(name, value);
    else if (is({"bytes"}))
        params.CreateBytesParam(name, ParseBytes(name, value));
    else
        throw EConvertError("parameter " + name + ": unknown type \"" + type + "\"");
}

String FormatParams(TCommParams& params, int indent)
{
    String out;
    // The serialized size of the parameters sets the inflate budget for the whole printout.
    TFramePrinter(out, params.FormSize()).Params(params, indent);
    return out;
}

String FormatFrame(const String& command, TCommParams& params)
{
    // Parameters are indented two spaces under the command line.
    return command + "\n" + FormatParams(params, 2);
}

// ---- The connection -------------------------------------------------------------------------------------

struct TAdminClient::TImpl {
    // A concurrency hint of 1: every handler runs on the calling thread, inside RunUntil or Close.
    asio::io_context Context{1};
    asio::ssl::context Ssl{asio::ssl::context::tls_client};
    // The SSL stream is made even for a plain connection; plain input and output go through its
    // next_layer socket.
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> Stream;
    bool Tls = false;
    bool Open = false;
    bool ReadPending = false;
    bool ReadDone = false;
    bool PeerClosed = false;
    // A frame may span several reads, and one read may carry several frames.
    TBytes Received; // bytes not yet cut into frames
    // The read buffer is owned here, so it outlives any pending read until Close lets that read
    // finish.
    std::array<uint8_t, 65536> Block{};

    asio::ip::tcp::socket& Socket() { return Stream->next_layer(); }

    // Runs handlers until done or the deadline; an operation still running at the deadline stays queued.
    bool RunUntil(const bool& done, Clock::time_point deadline)
    {
        while (!done) {
            const auto now = Clock::now();
            if (now >= deadline) return false;
            // run_one_for leaves the context stopped once it runs out of work, so it is restarted
            // before each turn.
            if (Context.stopped()) Context.restart();
            Context.run_one_for(deadline - now);
            // A context out of work has nothing left that could finish the wait.
            if (!done && Context.stopped() && Clock::now() < deadline) return false;
        }
        return true;
    }

    void StartRead()
    {
        // At most one read is in flight, and none is started after the peer closed.
        if (ReadPending || PeerClosed) return;
        ReadPending = true;
        ReadDone = false;
        // The handler keeps whatever arrived even with an error, so the last bytes before a close
        // are still decoded; any error marks the peer closed.
        auto done = [this](const asio::error_code& ec, size_t n) {
            ReadPending = false;
            ReadDone = true;
            if (n > 0) Received.insert(Received.end(), Block.begin(), Block.begin() + static_cast<ptrdiff_t>(n));
            if (ec) PeerClosed = true;
        };
        if (Tls)
            Stream->async_read_some(asio::buffer(Block), done);
        else
            Socket().async_read_some(asio::buffer(Block), done);
    }
};

TAdminClient::TAdminClient(std::chrono::milliseconds timeout) : FImpl(std::make_unique<TImpl>()), FTimeout(timeout)
{
    FImpl->Ssl.set_verify_mode(asio::ssl::verify_none);
    SSL_CTX_set_min_proto_version(FImpl->Ssl.native_handle(), TLS1_2_VERSION);
}

TAdminClient::~TAdminClient()
{
    // Close lets pending handlers finish, so none runs after the members are gone.
    Close();
}

void TAdminClient::Connect(const String& host, uint16_t port, bool tls)
{
    // A client may connect again: the earlier connection is closed and its leftover bytes dropped.
    Close();
    auto& impl = *FImpl;
    // One deadline covers connecting, the TLS handshake and the login request together.
    const auto deadline = Clock::now() + FTimeout;
    impl.Stream = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(impl.Context, impl.Ssl);
    impl.Tls = tls;
    impl.PeerClosed = false;
    impl.Received.clear();

    const String where = host + ":" + std::to_string(port);
    asio::error_code error;
    asio::ip::tcp::resolver resolver(impl.Context);
    // Resolving runs synchronously, outside the deadline.
    const auto endpoints = resolver.resolve(host, std::to_string(port), error);
    if (error) {
        Close();
        throw EAdminClientError("cannot resolve " + host + ": " + error.message());
    }
    bool done = false;
    if (FLocalAddress.empty()) {
        asio::async_connect(impl.Socket(), endpoints, [&](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
            error = ec;
            done = true;
        });
    } else {
        // Bound first, so one endpoint of the local address's family: trying others would reopen the socket.
        const auto local = asio::ip::make_address(FLocalAddress, error);
        if (error) {
            Close();
            throw EAdminClientError("not an address: " + FLocalAddress);
        }
        // The first endpoint of the local address's family: IPv4 with IPv4, IPv6 with IPv6.
        const auto match = std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& entry) {
            return entry.endpoint().address().is_v4() == local.is_v4();
        });
        if (match == endpoints.end()) {
            Close();
            throw EAdminClientError("no address of " + host + " to reach from " + FLocalAddress);
        }
        const asio::ip::tcp::endpoint target = match->endpoint();
        impl.Socket().open(target.protocol(), error);
        // Port 0 lets the system pick the local port.
        if (!error) impl.Socket().bind(asio::ip::tcp::endpoint(local, 0), error);
        if (error) {
            Close();
            throw EAdminClientError("cannot leave from " + FLocalAddress + ": " + error.message());
        }
        impl.Socket().async_connect(target, [&](const asio::error_code& ec) {
            error = ec;
            done = true;
        });
    }
    if (!impl.RunUntil(done, deadline)) {
        Close(); // runs the aborted handler while its captures live
        throw EAdminClientError("time-out connecting to " + where);
    }
    if (error) {
        Close();
        throw EAdminClientError("cannot connect to " + where + ": " + error.message());
    }
    // Nagle's algorithm is turned off so that each small frame leaves at once.
    impl.Socket().set_option(asio::ip::tcp::no_delay(true), error);
    if (tls) {
        done = false;
        impl.Stream->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& ec) {
            error = ec;
            done = true;
        });
        // After a time-out, error is still empty, so the message says time-out.
        if (!impl.RunUntil(done, deadline) || error) {
            const String why = error ? error.message() : String("time-out");
            Close();
            throw EAdminClientError("TLS handshake with " + where + " failed: " + why);
        }
    }
    impl.Open = true;

    // The login request is kept in FLoginRequest; its command is cleared first, so a failed read
    // leaves no stale name.
    TAdminFrame& first = FLoginRequest;
    first.Command.clear();
    if (!ReadFrame(first, deadline)) {
        Close();
        throw EAdminClientError("no login request from " + where);
    }
    if (!EndsWithText(first.Command, LoginRequestSuffix)) {
        Close();
        throw EAdminClientError("expected a login request, received " + first.Command);
    }
    // Example: "TCommCommandFCSLoginRequired" gives the family "TCommCommandFCS", which prefixes
    // every later command.
    FFamily = first.Command.substr(0, first.Command.size() - std::char_traits<char>::length(LoginRequestSuffix));
    // The Version read here is sent back unchanged in Login.
    FNonce = first.Params->ReadStringParam("NOnce", true);
    FVersion = first.Params->ReadStringParam("Version", true);
}

bool TAdminClient::Login(const String& password, const String& username)
{
    TCommParams params;
    // A fresh client nonce for each login, mixed into the digest together with the server's nonce.
    const String cnonce = CreateRandomToken();
    params.CreateStringParam("Username", username);
    params.CreateStringParam("CNOnce", cnonce);
    params.CreateStringParam("Auth", AdminLoginDigest(password, FNonce, cnonce));
    params.CreateStringParam("Version", FVersion);
    Send(FFamily + "Login", &params);

    const String answer = FFamily + "LoginResponse";
    const auto deadline = Clock::now() + FTimeout;
    TAdminFrame frame;
    // Frames other than the login answer are skipped until the deadline; pings are answered inside
    // Receive.
    for (;;) {
        const auto now = Clock::now();
        // The time still left is passed on, so skipped frames do not extend the wait.
        if (now >= deadline || !Receive(frame, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
            throw EAdminClientError("no answer to the login");
        if (!SameTextAZ(frame.Command, answer)) continue;
        const TCommParam* ok = frame.Params->FindParam("OK");
        // OK may come as a Boolean or as the string "True"; a missing OK, or one of another type,
        // is a refusal.
        if (!ok) return false;
        if (ok->GetParamType() == ptBoolean) return static_cast<const TCommParamBoolean*>(ok)->Data();
        return ok->GetParamType() == ptString && SameTextAZ(static_cast<const TCommParamString*>(ok)->Data(), "True");
    }
}

String TAdminClient::QualifiedName(const String& name) const
{
    // Example: "GetStatus" becomes "TCommCommandFCSGetStatus", while
    // "TCommCommandFCCSGetServerConfig" is kept as it is.
    return StartsWithText(name, CommandPrefix) ? name : FFamily + name;
}

void TAdminClient::Send(const String& command, TCommParams* params)
{
    TBytes frame;
    EncodeCommandFrame(command, params, frame);
    SendRaw(frame);
}

void TAdminClient::SendRaw(const TBytes& data)
{
    auto& impl = *FImpl;
    // Open is set only once Connect reached the login request.
    if (!impl.Open) throw EAdminClientError("not connected");
    bool done = false;
    asio::error_code error;
    // Locals are captured by reference: RunUntil waits in this frame, and on a time-out Close runs
    // the aborted handler while they still exist.
    auto written = [&](const asio::error_code& ec, size_t) {
        error = ec;
        done = true;
    };
    if (impl.Tls)
        asio::async_write(*impl.Stream, asio::buffer(data), written);
    else
        asio::async_write(impl.Socket(), asio::buffer(data), written);
    if (!impl.RunUntil(done, Clock::now() + FTimeout)) {
        // A time-out closes the connection, which also finishes the aborted write while data
        // lives; a failed write only throws.
        Close();
        throw EAdminClientError("time-out sending to the service");
    }
    if (error) throw EAdminClientError("send failed: " + error.message());
}

bool TAdminClient::ReadFrame(TAdminFrame& frame, Clock::time_point deadline)
{
    auto& impl = *FImpl;
    for (;;) {
        if (!impl.Received.empty()) {
            String name;
            // DecodeCommandFrame returns the bytes it used: 0 while the frame is not whole, below
            // 0 when the bytes cannot be a frame.
            const int64_t used = DecodeCommandFrame(impl.Received.data(), impl.Received.size(), name, frame.Params.get());
            if (used < 0) throw EAdminClientError("the service sent data that is not a frame");
            if (used > 0) {
                impl.Received.erase(impl.Received.begin(), impl.Received.begin() + used);
                frame.Command = name;
                return true;
            }
        }
        // Buffered frames are taken first, so frames that arrived before a close are still
        // returned.
        if (impl.PeerClosed) throw EAdminClientError("the service closed the connection");
        impl.StartRead();
        // After a time-out the read stays queued, and its bytes are appended when it completes.
        if (!impl.RunUntil(impl.ReadDone, deadline)) return false;
    }
}

bool TAdminClient::Receive(TAdminFrame& frame)
{
    return Receive(frame, FTimeout);
}

bool TAdminClient::Receive(TAdminFrame& frame, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const String ping = FFamily + "Ping";
    while (ReadFrame(frame, deadline)) {
        // Pings are answered and dropped, so callers see only other frames; before Connect has
        // learned a family, no frame is taken for a ping.
        if (!FFamily.empty() && SameTextAZ(frame.Command, ping)) {
            Send(FFamily + "Pong", nullptr);
            continue;
        }
        return true;
    }
    return false;
}

bool TAdminClient::Connected() const
{
    // A read that failed since Connect marks the connection closed even though Open is still set.
    return FImpl->Open && !FImpl->PeerClosed;
}

void TAdminClient::Close()
{
    auto& impl = *FImpl;
    if (impl.Stream) {
        asio::error_code ignored;
        // Shutting down and closing aborts pending operations, whose handlers then run with an
        // error.
        impl.Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        impl.Socket().close(ignored);
        // Let the aborted operations finish before their buffers go.
        impl.Context.restart();
        // poll runs those aborted handlers now, while Block and the locals captured by the waiting
        // call still exist.
        impl.Context.poll();
        impl.Context.restart();
        impl.Stream.reset();
    }
    impl.Open = false;
    impl.ReadPending = false;
    impl.ReadDone = false;
    impl.PeerClosed = false;
    impl.Received.clear();
}

// ---- Service conveniences ------------------------------------------------------------------------------

namespace {

// Each entry holds the family, the paths of the password setting and of its save flag, then
// operations as {name, request, parameter, answer, raw answer, payload, list item}. An empty
// answer means no reply is awaited, and a raw answer such as "DRIVES" is matched without the
// family prefix.
const std::vector<TAdminService> Services = {
    {"TCommCommandFCS",
     "General.AdminPassword",
     "General.SaveAdminPassword",
     {
         {"status", "GetStatus", "", "Status", false, "", ""},
         {"config get", "GetConfig", "", "Config", false, "Config", ""},
         {"config set", "SetConfig", "", "SetConfigResponse", false, "Config", ""},
         {"log-config get", "GetLogConfig", "", "LogConfig", false, "ConfigLog", ""},
         {"log-config set", "SetLogConfig", "", "LogResponse", false, "ConfigLog", ""},
         {"log-data", "GetLogData", "Date", "GetLogDataResponse", false, "ListLog", "LogData"},
         {"disconnect", "MobileDisconnect", "Device", "", false, "", ""},
         {"drives", "GetDir", "Param", "DRIVES", true, "", ""},
         {"dir", "ListDir", "Param", "LISTA_DIR", true, "", ""},
     }},
    // The control server; its locations have conveniences of their own (fc-admin's "location" words).
    {"TCommCommandFCCS",
     "General.AdminPassword",
     "General.SaveAdminPassword",
     {
         {"config get", "GetServerConfig", "", "ServerConfig", false, "Config", ""},
         {"config set", "SetServerConfig", "", "SetServerConfigResponse", false, "Config", ""},
     }},
};

// nesting: how many sections hold p. Past the printer's limit a section is a leaf, shown in hexadecimal and
// kept as it is: a service's settings are walked no deeper than its frames.
bool IsSettingsSection(const TCommParam& p, int nesting)
{
    // Only a Bytes value that is exactly a container form counts as a section.
    return nesting < FormatNestingLimit && p.GetParamType() == ptBytes &&
           IsContainerForm(static_cast<const TCommParamBytes&>(p).Data());
}

void FormatSettingsInto(String& out, const TBytes& settings, const String& prefix, int nesting)
{
    TCommParams params;
    // Settings that are not a container print nothing.
    if (!ParseContainer(settings, params)) return;
    for (int i = 0; i < params.Count(); ++i) {
        const TCommParam& p = params.Param(i);
        // A section recurses with its name and a dot added to the prefix, so leaves print as
        // dotted paths such as "Network.SSL.AdminPort = 8653".
        if (IsSettingsSection(p, nesting))
            FormatSettingsInto(out, static_cast<const TCommParamBytes&>(p).Data(), prefix + p.Name() + ".", nesting + 1);
        else
            out += prefix + p.Name() + " = " + LeafText(p) + "\n";
    }
}

void CollectSettings(const TBytes& settings, const String& prefix, int nesting, std::vector<String>& leaves,
                     std::vector<String>& sections)
{
    TCommParams params;
    if (!ParseContainer(settings, params)) return;
    for (int i = 0; i < params.Count(); ++i) {
        const TCommParam& p = params.Param(i);
        const String path = prefix + p.Name();
        if (IsSettingsSection(p, nesting)) {
            // Sections are collected so that a name meaning one can be refused with its own
            // message.
            sections.push_back(path);
            CollectSettings(static_cast<const TCommParamBytes&>(p).Data(), path + ".", nesting + 1, leaves, sections);
        } else {
            leaves.push_back(path);
        }
    }
}

// "Network.SSL.AdminPort" is meant by itself, "SSL.AdminPort" and "AdminPort".
bool NamesSetting(const String& path, const String& name)
{
    if (SameTextAZ(path, name)) return true;
    // A suffix matches only after a dot: "Port" does not name "AdminPort".
    return path.size() > name.size() && path[path.size() - name.size() - 1] == '.' &&
           SameTextAZ(std::string_view(path).substr(path.size() - name.size()), name);
}

String JoinNames(const std::vector<String>& names)
{
    String out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The full path of the leaf that name means.
String ResolveSetting(const String& name, const std::vector<String>& leaves, const std::vector<String>& sections)
{
    // An exact full path wins even when it is also the suffix of other paths.
    for (const auto& leaf : leaves)
        if (SameTextAZ(leaf, name)) return leaf;
    std::vector<String> found;
    for (const auto& leaf : leaves)
        if (NamesSetting(leaf, name)) found.push_back(leaf);
    // A section is reported only when no leaf matches.
    if (found.empty())
        for (const auto& section : sections)
            if (NamesSetting(section, name)) throw EConvertError("setting " + name + " is a section, not a field");
    // Example: with the leaves "A.Port" and "B.Port", "Port" is ambiguous, while "A.Port" resolves
    // exactly.
    if (found.size() == 1) return found.front();
    if (found.empty()) throw EConvertError("unknown setting " + name + " (settings: " + JoinNames(leaves) + ")");
    throw EConvertError("setting " + name + " is ambiguous: " + JoinNames(found));
}

using TSettingChanges = std::vector<std::pair<String, String>>; // full path, value text

const String* FindChange(const TSettingChanges& changes, const String& path)
{
    const String* value = nullptr;
    for (const auto& [p, v] : changes)
        if (SameTextAZ(p, path)) value = &v; // the last assignment wins
    return value;
}

// The new value of p, read by p's kind.
void ChangedParam(TCommParams& out, const TCommParam& p, const String& path, const String& text, bool freeText)
{
    const String& n = p.Name();
    switch (p.GetParamType()) {
    case ptInteger: out.CreateIntegerParam(n, ParseNumber<int32_t>(path, text)); break;
    case ptCardinal: out.CreateCardinalParam(n, ParseNumber<uint32_t>(path, text)); break;
    case ptInt64: out.CreateInt64Param(n, ParseNumber<int64_t>(path, text)); break;
    // Parsed as a double, then narrowed to float.
    case ptSingle: out.CreateSingleParam(n, static_cast<float>(ParseNumber<double>(path, text))); break;
    case ptDouble: out.CreateDoubleParam(n, ParseNumber<double>(path, text)); break;
    case ptDateTime:
        out.CreateDateTimeParam(n, text.find('/') != String::npos ? TextDMYToDate(text) : ParseNumber<double>(path, text));
        break;
    case ptBoolean: out.CreateBooleanParam(n, ParseBoolean(path, text)); break;
    case ptAnsiString: out.CreateAnsiStringParam(n, StringToAnsi(text)); break;
    case ptString: {
        // Field tables send Booleans as their names; anything else would silently read as the default.
        const String& current = static_cast<const TCommParamString&>(p).Data();
        // A string now holding "True" or "False" is taken as a Boolean field, so only true, false,
        // 1 or 0 are accepted and stored as "True" or "False". The password setting is exempt,
        // since any text may be a password.
        const bool boolean = !freeText && (current == "True" || current == "False");
        out.CreateStringParam(n, boolean ? String(ParseBoolean(path, text) ? "True" : "False") : text);
        break;
    }
    case ptBytes: out.CreateBytesParam(n, ParseBytes(path, text)); break;
    default: throw EConvertError("setting " + path + " cannot be changed");
    }
}

TBytes RebuildSettings(const TBytes& settings, const String& prefix, int nesting, const TSettingChanges& changes,
                       const TAdminService* service)
{
    TCommParams in, out;
    // A failed parse leaves in empty and gives an empty container; the top level is checked by
    // ChangeSettings, and sections by IsSettingsSection.
    ParseContainer(settings, in);
    for (int i = 0; i < in.Count(); ++i) {
        const TCommParam& p = in.Param(i);
        const String path = prefix + p.Name();
        // A section is rebuilt recursively with the same changes and replaces its old bytes in the
        // parent.
        if (IsSettingsSection(p, nesting)) {
            out.CreateBytesParam(p.Name(), RebuildSettings(static_cast<const TCommParamBytes&>(p).Data(), path + ".",
                                                           nesting + 1, changes, service));
        } else if (const String* value = FindChange(changes, path)) {
            const bool freeText = service && SameTextAZ(path, service->PasswordSetting);
            ChangedParam(out, p, path, *value, freeText);
        } else {
            // Unchanged parameters are copied, keeping their order and type.
            out.CreateParamCopy(p.Name(), p);
        }
    }
    // The rebuilt container, in its binary form.
    return out.Serialize();
}

bool AnswerOK(TCommParams& params)
{
    // OK is read the same way as in Login's answer.
    const TCommParam* ok = params.FindParam("OK");
    if (!ok) return false;
    if (ok->GetParamType() == ptBoolean) return static_cast<const TCommParamBoolean*>(ok)->Data();
    return ok->GetParamType() == ptString && SameTextAZ(static_cast<const TCommParamString*>(ok)->Data(), "True");
}

} // namespace

int RefusedChange(const String& reason, std::ostream& err)
{
    // Returns 1 for the caller to pass on as its result.
    err << "fc-admin: the service refused the change: " << reason << "\n";
    return 1;
}

TChangeAnswer ReadChangeAnswer(TCommParams& params)
{
    TChangeAnswer answer;
    answer.Accepted = AnswerOK(params);
    // Reason is read only for a refusal.
    if (!answer.Accepted) answer.Reason = params.ReadStringParam("Reason", true);
    return answer;
}

const std::vector<TAdminService>& AdminServices()
{
    return Services;
}

const TAdminService* FindAdminService(const String& family)
{
    // Families are compared with case ignored; an unknown family gives null.
    for (const auto& service : Services)
        if (SameTextAZ(service.Family, family)) return &service;
    return nullptr;
}

const TAdminOperation* FindAdminOperation(const TAdminService& service, const String& name)
{
    for (const auto& op : service.Operations)
        if (SameTextAZ(op.Name, name)) return &op;
    return nullptr;
}

String FormatSettings(const TBytes& settings)
{
    String out;
    FormatSettingsInto(out, settings, "", 0);
    return out;
}

TBytes ChangeSettings(const TBytes& settings, const std::vector<String>& assignments, const TAdminService* service)
{
    TCommParams check;
    // Checked up front, so settings that are not a container fail with a clear message rather than
    // an empty rebuild.
    if (!ParseContainer(settings, check)) throw EConvertError("the settings are not a parameter container");
    std::vector<String> leaves, sections;
    CollectSettings(settings, "", 0, leaves, sections);

    TSettingChanges changes;
    bool passwordChanged = false, passwordSaveSet = false;
    for (const auto& item : assignments) {
        const size_t equals = item.find('=');
        // The name ends at the first =, so a value may itself contain =.
        if (equals == 0 || equals == String::npos) throw EConvertError("\"" + item + "\" is not Name=value");
        // Every name resolves to one leaf path before anything is rebuilt, so one bad name refuses
        // the whole change.
        const String path = ResolveSetting(item.substr(0, equals), leaves, sections);
        changes.emplace_back(path, item.substr(equals + 1));
        if (service && SameTextAZ(path, service->PasswordSetting)) passwordChanged = true;
        if (service && SameTextAZ(path, service->PasswordSaveSetting)) passwordSaveSet = true;
    }
    // A new password is only taken when the change says so.
    if (passwordChanged && !passwordSaveSet) {
        // Example: changing General.AdminPassword alone also sets General.SaveAdminPassword to
        // True, when that leaf exists.
        for (const auto& leaf : leaves)
            if (SameTextAZ(leaf, service->PasswordSaveSetting)) changes.emplace_back(leaf, "True");
    }
    return RebuildSettings(settings, "", 0, changes, service);
}

TAdminOperations::TAdminOperations(TAdminClient& client) : FClient(client), FService(FindAdminService(client.Family()))
{
    // Only the families in the table have operations.
    if (!FService) throw EAdminClientError("no conveniences for the command family \"" + client.Family() + "\"");
}

bool TAdminOperations::Offers(const String& operation) const
{
    return FindAdminOperation(*FService, operation) != nullptr;
}

const TAdminOperation& TAdminOperations::Require(const String& operation) const
{
    const TAdminOperation* op = FindAdminOperation(*FService, operation);
    if (!op) throw EAdminClientError("the service does not offer \"" + operation + "\"");
    return *op;
}

TAdminFrame TAdminOperations::Run(const String& operation, TCommParams* params)
{
    const TAdminOperation& op = Require(operation);
    FClient.Send(FService->Family + String(op.Request), params);
    // An operation with no answer returns an empty frame at once.
    if (!*op.Answer) return {};
    // Example: "drives" awaits "DRIVES" as it is, while "status" awaits "TCommCommandFCSStatus".
    const String answer = op.RawAnswer ? String(op.Answer) : FService->Family + String(op.Answer);
    const auto deadline = Clock::now() + FClient.Timeout();
    for (;;) {
        TAdminFrame frame;
        const auto now = Clock::now();
        // Frames other than the answer are dropped until the single deadline passes.
        if (now >= deadline ||
            !FClient.Receive(frame, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
            throw EAdminClientError("no answer to " + operation);
        if (SameTextAZ(frame.Command, answer)) return frame;
    }
}

TAdminFrame TAdminOperations::RunWith(const String& operation, const String& value)
{
    const TAdminOperation& op = Require(operation);
    TCommParams params;
    // Without a parameter name, the value is ignored and no parameters are sent.
    if (*op.Param) params.CreateStringParam(op.Param, value);
    return Run(operation, *op.Param ? &params : nullptr);
}

TBytes TAdminOperations::GetSettings(const String& group)
{
    const String operation = group + " get";
    const TAdminOperation& op = Require(operation);
    TAdminFrame answer = Run(operation);
    // The payload is the Bytes parameter that the operation names, such as "Config".
    const TCommParam* payload = answer.Params->FindParam(op.Payload);
    if (!payload || payload->GetParamType() != ptBytes)
        throw EAdminClientError("the answer to " + operation + " carries no " + op.Payload);
    return static_cast<const TCommParamBytes*>(payload)->Data();
}

TChangeAnswer TAdminOperations::SetSettings(const String& group, const TBytes& settings)
{
    const String operation = group + " set";
    const TAdminOperation& op = Require(operation);
    TCommParams params;
    params.CreateBytesParam(op.Payload, settings);
    TAdminFrame answer = Run(operation, &params);
    return ReadChangeAnswer(*answer.Params);
}

TChangeAnswer TAdminOperations::ChangeSettings(const String& group, const std::vector<String>& assignments)
{
    // Checked before reading, so a group that cannot be set fails without a round trip.
    Require(group + " set");
    // The current settings are fetched, edited by path, and sent back whole.
    const TBytes changed = fc::ChangeSettings(GetSettings(group), assignments, FService);
    return SetSettings(group, changed);
}

std::vector<String> TAdminOperations::LogLines(TDateTime day)
{
    const TAdminOperation& op = Require("log-data");
    TCommParams params;
    // The day travels as a Double parameter named by the operation: "Date".
    params.CreateDoubleParam(op.Param, day);
    TAdminFrame answer = Run("log-data", &params);
    std::vector<String> lines;
    if (!ListFormTexts(answer.Params->ReadBytesParam(op.Payload, true), op.Item, lines))
        throw EAdminClientError(String("the answer to log-data carries no readable ") + op.Payload);
    return lines;
}

bool ListFormTexts(const TBytes& form, const String& itemName, std::vector<String>& texts)
{
    texts.clear();
    TCommParams list;
    if (!list.Deserialize(form)) return false;
    // The server is a peer like any other: its count is bounded by the bytes that carry it.
    const int count = ReadSerializableListCount(list, sizeof(String));
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
        TCommParams item;
        // Each item is a container holding one string named itemName, read from the list under the
        // item name for index i.
        item.Deserialize(list.ReadBytesParam(SerializableListItemName(i), true));
        texts.push_back(item.ReadStringParam(itemName, true));
    }
    return true;
}

} // namespace fc
