/*
 * Builds an HTTP answer's status line, headers and body from a THTTPResponseInfo. MakeBody takes
 * the assigned bytes first, then the content text, then a short default page for error statuses.
 * Content text is recoded to ISO-8859-1 when its content type calls for it. MakeHead derives the
 * content type through the same EffectiveContentType, so the header matches the body it describes.
 * WriteHeader sends a head once, without a length, for answers a route streams itself.
 */
#include "UHTTPConnectionServer.h"

#include "UFuncoes.h"

#include <algorithm>

namespace fc {

namespace {

// Text answers travel in ISO-8859-1 unless their content type names UTF-8 or is not a text type.
bool SendsLatin1(const String& contentType)
{
    // Only ASCII letters are lowered, so "charset=" and the type prefix match in any case;
    // "text/plain; charset=UTF-8" yields "utf-8" and is sent unchanged.
    String lower = contentType;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    const size_t cs = lower.find("charset=");
    if (cs != String::npos) {
        const String charset = HTTPTrimmed(std::string_view(lower).substr(cs + 8));
        return !(charset.rfind("utf-8", 0) == 0 || charset.rfind("utf8", 0) == 0);
    }
    // Without a charset, only text types are recoded; "application/json" goes out byte for byte.
    return lower.rfind("text/", 0) == 0;
}

String ToLatin1(const String& text)
{
    // Each UTF-16 unit up to 0xFF becomes one byte ("é" gives 0xE9); any other character,
    // including a whole surrogate pair, becomes a single '?'.
    const std::u16string units = Utf8ToUtf16(text);
    String out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u <= 0xFF) {
            out += static_cast<char>(u);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) ++i;  // one mark for a surrogate pair
        out += '?';
    }
    return out;
}

// 1xx, 204 and 304 answers never carry a body, whatever content was set.
bool HasBody(int code) { return !(code < 200 || code == 204 || code == 304); }

} // namespace


String HTTPReasonPhrase(int Code)
{
    switch (Code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown Response Code";
    }
}

namespace {

// The body a server sends for an answer without content of its own: empty for success, a short page
// naming the status otherwise.
String DefaultBody(const THTTPResponseInfo& r)
{
    // Success statuses get no page; a bare 404 gives "<HTML><BODY><B>404 Not
    // Found</B></BODY></HTML>", with ResponseText replacing the phrase when set.
    if (r.ResponseNo < 300 || !HasBody(r.ResponseNo)) return {};
    const String phrase = r.ResponseText.empty() ? HTTPReasonPhrase(r.ResponseNo) : r.ResponseText;
    return "<HTML><BODY><B>" + std::to_string(r.ResponseNo) + " " + phrase + "</B></BODY></HTML>";
}

String EffectiveContentType(const THTTPResponseInfo& r)
{
    if (!r.ContentType.empty()) return r.ContentType;
    // Assigned bytes without a type send no Content-Type, even when the bytes are empty.
    if (r.ContentBytesAssigned) return {};
    if (!r.ContentText.empty()) return "text/html; charset=ISO-8859-1";
    if (!DefaultBody(r).empty()) return "text/html";
    return {};
}

} // namespace

String THTTPResponseInfo::MakeBody() const
{
    if (!HasBody(ResponseNo)) return {};
    // Assigned bytes win over ContentText, even when empty.
    if (ContentBytesAssigned) return String(ContentBytes.begin(), ContentBytes.end());
    if (!ContentText.empty()) return SendsLatin1(EffectiveContentType(*this)) ? ToLatin1(ContentText) : ContentText;
    return DefaultBody(*this);
}

String THTTPResponseInfo::MakeHead(bool WithLength, bool KeepAlive, size_t BodyLength) const
{
    String head = "HTTP/1.1 " + std::to_string(ResponseNo) + " " +
                  (ResponseText.empty() ? HTTPReasonPhrase(ResponseNo) : ResponseText) + "\r\n";
    head += KeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    const String type = EffectiveContentType(*this);
    if (!type.empty()) head += HTTPEntityHeaderFieldName(efContentType) + ": " + type + "\r\n";
    // A 204 or 304 gets no Content-Length even when WithLength asks for one.
    if (WithLength && HasBody(ResponseNo))
        head += HTTPEntityHeaderFieldName(efContentLength) + ": " + std::to_string(BodyLength) + "\r\n";
    // Custom header lines are appended verbatim after the computed ones, each given without its CR
    // LF.
    for (const String& line : CustomHeaders) head += line + "\r\n";
    head += "\r\n";
    return head;
}

bool THTTPResponseInfo::WriteHeader()
{
    // The flag is set before sending, so a failed send still counts as written and a second call
    // returns false.
    if (FHeaderWritten || FContext == nullptr) return false;
    FHeaderWritten = true;
    // No length and "Connection: close": a streamed answer ends only when the connection does.
    return FContext->SendHead(MakeHead(false, false, 0));
}

} // namespace fc
