// The requests of one connection, read from its bytes as they arrive and apart from any socket: the head found
// and parsed into a request, the body framed by its length or its chunks and grown with what arrived, and what
// follows a request kept for the next one (a pipelining client).
#pragma once

#include "UBaseTypes.h"
#include "UHTTPConnectionServer.h"

#include <cstddef>
#include <cstdint>

namespace fc {

class THTTPRequestReader {
public:
    enum TStepKind {
        skMore,    // more bytes are needed
        skHead,    // the head is whole and parsed: the caller gives the body's limit (BeginBody)
        skWhole,   // the request is whole, body included
        skFailed,  // the request cannot be served: answer Status and close
    };
    struct TStep {
        TStepKind Kind = skMore;
        int Status = 0;
    };

    explicit THTTPRequestReader(size_t MaxHeaderSize) : FMaxHeaderSize(MaxHeaderSize) {}

    void Append(const char* Data, size_t Len) { FBuffer.append(Data, Len); }
    // Goes as far as the bytes buffered take it.
    TStep Next();
    // After skHead: the largest body taken (a longer one fails with 413, before any of it is read).
    TStep BeginBody(int64_t Limit);
    // After skHead: the client waits for "100 Continue" before its body.
    bool WantsContinue() const;
    // After skWhole: the request, moved out; the reader starts on the next one with what is buffered.
    THTTPRequestInfo TakeRequest();
    // After skHead or skWhole.
    const THTTPRequestInfo& Request() const { return FRequest; }

    // Bytes of a request begun (a head not yet whole, a body not yet read): a client stalled mid-way hears 408.
    bool MidRequest() const { return FPhase != phHead || !FBuffer.empty(); }
    // What it holds now, for a connection waiting long: nothing kept beyond what was read.
    void Trim();

private:
    enum TPhase { phHead, phLength, phChunkSize, phChunkData, phChunkEnd, phTrailer, phWhole };

    TStep ParseHead(size_t HeadLen);
    // Moves up to Count bytes of the buffer into the body, growing it by doubling at most and never past Ceiling.
    size_t TakeBody(size_t Count, size_t Ceiling);
    // A line of the chunk framing, CR LF or LF ended, taken off the buffer; false while it is not whole.
    bool TakeLine(String& Line);
    TStep Fail(int Status);

    const size_t FMaxHeaderSize;
    String FBuffer;
    int64_t FScan = 0;
    TPhase FPhase = phHead;
    THTTPRequestInfo FRequest;
    bool FChunked = false;
    int64_t FLimit = 0;
    uint64_t FLeft = 0;       // of the body (by length) or of the chunk
    size_t FTrailer = 0;
};

} // namespace fc
