// A TLS client's first handshake message, its ClientHello, gathered before any TLS state is made for its
// connection: each record's head (5 bytes) must name a handshake record of a TLS version no longer than a
// plaintext fragment may be, and the message's own head (4 bytes) a ClientHello no longer than a real client's
// could be. The message may span as many records as its client splits it into. Its bytes are kept as they arrive,
// so a connection that has sent part of one costs what it sent, and the TLS library, which reserves the whole
// message its head announces, is handed nothing until the message is whole. No I/O: the caller reads and hands
// the bytes over, in any pieces.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>

namespace fc {

class TTLSClientHello {
public:
    static constexpr size_t RecordHeadSize = 5;
    // A ClientHello travels in plaintext records, whose fragment is at most 2^14 bytes.
    static constexpr size_t MaxFragment = 16384;
    static constexpr size_t MessageHeadSize = 4;
    // Clients send under 2 KiB, post-quantum key shares included; the TLS library would take 128 KiB.
    static constexpr size_t MaxMessageBody = 16384;

    enum TState { chMore, chWhole, chRefused };

    // Takes the next bytes; the state after them. Heads are judged byte by byte, so a wrong byte refuses at once.
    // Bytes past the message are kept for the TLS library; once refused, nothing more is kept.
    TState Add(const void* Data, size_t Len);

    TState State() const { return FState; }
    // What the message still lacks before the end of the record or head being read: as much as a read may take
    // without passing the message's end.
    size_t Missing() const;
    // The message's length, its head included; 0 until its head is whole.
    size_t MessageSize() const { return FMessageSize; }
    // Records begun so far.
    size_t Records() const { return FRecords; }
    // Why it was refused; empty otherwise.
    const String& Why() const { return FWhy; }
    // What was taken so far (the records and whatever followed the message), to hand to the TLS library.
    const TBytes& Bytes() const { return FBytes; }
    TBytes TakeBytes();

private:
    // Judges the bytes from the first not yet judged, refusing at a wrong one.
    void Judge();
    void JudgeRecordHead(size_t At, uint8_t Byte);
    void JudgeMessageHead(uint8_t Byte);
    void Refuse(String Why);

    TBytes FBytes;
    TState FState = chMore;
    size_t FJudged = 0;       // bytes judged so far
    size_t FRecordStart = 0;  // where the record being read begins
    size_t FRecordLeft = 0;   // of its fragment; 0 while its head is read
    size_t FRecords = 0;
    uint8_t FMessageHead[MessageHeadSize] = {};
    size_t FMessageGot = 0;   // of the message, its head included
    size_t FMessageSize = 0;
    String FWhy;
};

} // namespace fc
