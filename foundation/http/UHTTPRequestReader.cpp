/*
 * Turns the bytes of one connection into requests, one step per call. Next looks for a whole head,
 * and ParseHead fills FRequest and stops at skHead. The caller then sets the body limit with
 * BeginBody, and the body is read either by a remaining length or through the chunk phases:
 * TakeBody moves bytes from FBuffer into the body and TakeLine takes the framing lines. A failure
 * leaves the reader in phWhole, so later calls to Next do nothing. TakeRequest hands the request
 * out and starts over, keeping any bytes already buffered.
 */
#include "UHTTPRequestReader.h"

#include "UFuncoes.h"

#include <algorithm>
#include <cctype>

namespace fc {

namespace {

// Splits the list at commas and compares each trimmed piece with the token. The loop runs while
// start is at most the size, so the last piece is checked too: for "a,b" it checks "a", then "b"
// (start 2), then stops at start 4.
bool ListHasTokenAZ(const String& list, std::string_view token)
{
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == String::npos) comma = list.size();
        if (SameTextAZ(HTTPTrimmed(std::string_view(list).substr(start, comma - start)), token)) return true;
        start = comma + 1;
    }
    return false;
}

// Empty input gives true, so callers reject an empty value first.
bool AllDigits(const String& v)
{
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Setting phWhole makes every later Next return skMore without touching the buffer.
THTTPRequestReader::TStep THTTPRequestReader::Fail(int Status)
{
    FPhase = phWhole;
    return {skFailed, Status};
}

// Swapping with an empty String frees the storage outright. A buffer of 1000 bytes with capacity
// 8000 shrinks, since 8000 exceeds 6096, while capacity 5000 is kept.
void THTTPRequestReader::Trim()
{
    if (FBuffer.empty()) String().swap(FBuffer);
    else if (FBuffer.capacity() > 2 * FBuffer.size() + 4096) FBuffer.shrink_to_fit();
}

THTTPRequestReader::TStep THTTPRequestReader::Next()
{
    switch (FPhase) {
    case phHead: {
        // Empty lines between requests are skipped.
        if (FScan == 0) {
            size_t skip = 0;
            while (skip < FBuffer.size() && (FBuffer[skip] == '\r' || FBuffer[skip] == '\n')) ++skip;
            FBuffer.erase(0, skip);
        }
        if (FBuffer.empty()) return {};
        const int64_t headLen = FindHTTPHeaderEnd(FBuffer.data(), static_cast<int64_t>(FBuffer.size()), &FScan);
        // With no head end found, more buffered bytes than FMaxHeaderSize means the head can never
        // fit.
        if (headLen < 0) return FBuffer.size() > FMaxHeaderSize ? Fail(431) : TStep{};
        // Reset so the next head is searched from the start of the buffer.
        FScan = 0;
        if (static_cast<size_t>(headLen) > FMaxHeaderSize) return Fail(431);
        return ParseHead(static_cast<size_t>(headLen));
    }
    case phLength: {
        // TakeBody takes at most FLeft bytes, so FLeft never goes below zero.
        FLeft -= TakeBody(static_cast<size_t>(FLeft), static_cast<size_t>(FLimit));
        if (FLeft > 0) return {};
        FPhase = phWhole;
        return {skWhole, 0};
    }
    case phChunkSize:
    case phChunkData:
    case phChunkEnd:
    case phTrailer:
        // Loops while the buffer allows progress, and returns skMore as soon as a line or data is
        // missing.
        for (;;) {
            String line;
            if (FPhase == phChunkData) {
                FLeft -= TakeBody(static_cast<size_t>(FLeft), static_cast<size_t>(FLimit));
                if (FLeft > 0) return {};
                FPhase = phChunkEnd;
                continue;
            }
            // With no line end yet, more than kMaxHTTPChunkLine buffered bytes fail.
            if (!TakeLine(line)) return FBuffer.size() > kMaxHTTPChunkLine ? Fail(400) : TStep{};
            if (FPhase == phChunkEnd) {
                if (!line.empty()) return Fail(400);
                FPhase = phChunkSize;
                continue;
            }
            if (FPhase == phTrailer) {
                // Trailer lines, up to the empty line; their total is bounded like a head.
                if (line.empty()) {
                    FPhase = phWhole;
                    return {skWhole, 0};
                }
                FTrailer += line.size();
                if (FTrailer > FMaxHeaderSize) return Fail(431);
                continue;
            }
            // Extensions after ';' are ignored. At most 15 hex digits (60 bits) keeps the value
            // within int64, so "1A;x=y" gives 26.
            const String sizeText = HTTPTrimmed(std::string_view(line).substr(0, line.find(';')));
            if (sizeText.empty() || sizeText.size() > 15 ||
                !std::all_of(sizeText.begin(), sizeText.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                return Fail(400);
            const int64_t size = std::stoll(sizeText, nullptr, 16);
            if (size == 0) {
                FPhase = phTrailer;
                continue;
            }
            // Checked before the chunk is read: with a body of 900, a limit of 1000 and a chunk of
            // 200, the total of 1100 fails.
            if (static_cast<int64_t>(FRequest.Body.size()) + size > FLimit) return Fail(413);
            FLeft = static_cast<uint64_t>(size);
            FPhase = phChunkData;
        }
    case phWhole:
        break;
    }
    return {};
}

THTTPRequestReader::TStep THTTPRequestReader::ParseHead(size_t HeadLen)
{
    THTTPRequestInfo& request = FRequest;
    // The previous request's fields are cleared before the new head is parsed into it.
    request = THTTPRequestInfo();
    ParseHTTPMessage(FBuffer.data(), static_cast<int64_t>(HeadLen), &request.Head);
    FBuffer.erase(0, HeadLen);

    const THTTPMessage& head = request.Head;
    if (head.Kind != 1 || head.Method == rmUnknown) return Fail(400);
    request.Method = head.Method;
    request.Command = HTTPRequestMethodName(head.Method);
    request.Version = HTTPVersionText(head.Version);
    request.URI = head.RawURI;
    String target = head.RawURI;
    // An absolute target ("http://host/path") names the same path.
    const size_t scheme = target.find("://");
    if (scheme != String::npos && target.find('/') > scheme) {
        const size_t path = target.find('/', scheme + 3);
        target = path == String::npos ? String("/") : target.substr(path);
    }
    // The fragment is cut off before the query is split off.
    const size_t hash = target.find('#');
    if (hash != String::npos) target.erase(hash);
    const size_t q = target.find('?');
    request.Document = target.substr(0, q);
    request.QueryParams = q == String::npos ? String() : target.substr(q + 1);
    request.ContentType = head.GetHeaderValue(efContentType);
    const String connection = head.GetHeaderValue(gfConnection);
    // With Version 2 the connection stays open unless the list holds "close"; otherwise it stays
    // open only with "keep-alive".
    request.KeepAlive = head.Version == 2 ? !ListHasTokenAZ(connection, "close") : ListHasTokenAZ(connection, "keep-alive");

    // Body framing: a length or chunks, never both; anything else is refused before reading.
    const String transfer = head.GetHeaderValue(gfTransferEncoding);
    FChunked = false;
    if (!transfer.empty()) {
        // Any value other than exactly "chunked" is refused, and chunks together with a
        // Content-Length are refused as well.
        if (!SameTextAZ(HTTPTrimmed(transfer), "chunked")) return Fail(501);
        if (head.IsHeaderPresent(efContentLength)) return Fail(400);
        FChunked = true;
    } else {
        // Every Content-Length header is checked, and repeats must agree. At most 18 digits keeps
        // the value within int64.
        for (const auto& h : head.EntityHeaders) {
            if (h.Field != efContentLength) continue;
            const String& v = h.FieldValue;
            if (v.empty() || v.size() > 18 || !AllDigits(v)) return Fail(400);
            const int64_t length = std::stoll(v);
            if (request.ContentLength >= 0 && request.ContentLength != length) return Fail(400);
            request.ContentLength = length;
        }
    }
    // Next does nothing until BeginBody chooses the body phase.
    FPhase = phWhole;  // until BeginBody
    return {skHead, 0};
}

bool THTTPRequestReader::WantsContinue() const
{
    // Only when a body is still to come.
    return (FChunked || FRequest.ContentLength > 0) && FRequest.Head.Version == 2 &&
           SameTextAZ(FRequest.Head.GetHeaderValue(qfExpect), "100-continue");
}

THTTPRequestReader::TStep THTTPRequestReader::BeginBody(int64_t Limit)
{
    FLimit = Limit;
    FTrailer = 0;
    // An announced length over the limit fails before any byte of the body is read.
    if (FRequest.ContentLength > Limit) return Fail(413);
    if (FChunked) {
        FPhase = phChunkSize;
    } else if (FRequest.ContentLength > 0) {
        FLeft = static_cast<uint64_t>(FRequest.ContentLength);
        FPhase = phLength;
    } else {
        return {skWhole, 0};
    }
    // Consumes whatever body bytes arrived with the head.
    return Next();
}

THTTPRequestInfo THTTPRequestReader::TakeRequest()
{
    // FChunked is left as it is here, because ParseHead sets it again for the next request.
    THTTPRequestInfo request = std::move(FRequest);
    FRequest = THTTPRequestInfo();
    FPhase = phHead;
    FScan = 0;
    FLeft = 0;
    return request;
}

size_t THTTPRequestReader::TakeBody(size_t Count, size_t Ceiling)
{
    const size_t n = std::min(Count, FBuffer.size());
    if (n == 0) return 0;
    TBytes& body = FRequest.Body;
    const size_t size = body.size() + n;
    // The body grows with what arrived, so an announced length alone costs nothing.
    if (size > body.capacity()) body.reserve(std::max(size, std::min(Ceiling, 2 * body.capacity())));
    body.insert(body.end(), FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(n));
    FBuffer.erase(0, n);
    return n;
}

bool THTTPRequestReader::TakeLine(String& Line)
{
    const size_t lf = FBuffer.find('\n');
    if (lf == String::npos) return false;
    Line = FBuffer.substr(0, lf);
    // A trailing CR is dropped, so both CR LF and LF endings give the same line.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    FBuffer.erase(0, lf + 1);
    return true;
}

} // namespace fc
