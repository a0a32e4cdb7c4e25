// A TLS client's first record, gathered before any TLS state is made for its connection: its head (5 bytes) must
// name a handshake record of a TLS version no longer than a plaintext fragment may be, and its bytes are kept as
// they arrive, so a connection that has sent part of one costs what it sent. No I/O: the caller reads and hands
// the bytes over, in any pieces.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>

namespace fc {

class TTLSFirstRecord {
public:
    static constexpr size_t HeadSize = 5;
    // A ClientHello travels in plaintext records, whose fragment is at most 2^14 bytes.
    static constexpr size_t MaxFragment = 16384;

    enum TState { frMore, frWhole, frRefused };

    // Takes the next bytes; the state after them. A head is judged byte by byte, so a wrong first byte refuses at
    // once. Bytes past the record are kept for the TLS library; once refused, nothing more is kept.
    TState Add(const void* Data, size_t Len);

    TState State() const { return FState; }
    // What the record still lacks, its head first: as much as a read may take without passing the record's end.
    size_t Missing() const;
    // The record's length, head included; 0 until the head is whole.
    size_t RecordSize() const { return FRecordSize; }
    // Why it was refused; empty otherwise.
    const String& Why() const { return FWhy; }
    // What was taken so far (the record and whatever followed it), to hand to the TLS library.
    const TBytes& Bytes() const { return FBytes; }
    TBytes TakeBytes();

private:
    // Judges the head's bytes from the first not yet judged, refusing at a wrong one.
    void JudgeHead();
    void Refuse(String Why);

    TBytes FBytes;
    TState FState = frMore;
    size_t FJudged = 0;  // head bytes judged so far
    size_t FRecordSize = 0;
    String FWhy;
};

} // namespace fc
