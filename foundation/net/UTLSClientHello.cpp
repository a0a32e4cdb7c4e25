/*
 * Checks a TLS ClientHello as its bytes come in. Add appends each piece to FBytes, and Judge walks
 * the bytes not yet judged: record head bytes go to JudgeRecordHead, message head bytes go to
 * JudgeMessageHead, and body bytes are stepped over in spans. Record position (FRecordStart,
 * FRecordLeft) and message position (FMessageGot, FMessageSize) are tracked apart, since the
 * message may run over several records. A wrong byte calls Refuse, and Missing tells a reader how
 * much to take next without crossing a boundary.
 */
#include "UTLSClientHello.h"

#include <algorithm>

namespace fc {

namespace {

constexpr uint8_t HandshakeContentType = 22;
constexpr uint8_t ClientHelloType = 1;
constexpr uint8_t RecordVersionMajor = 3;
// Records carry 3.0 (SSL 3) to 3.4; a ClientHello's commonly says 3.1 whatever it offers.
constexpr uint8_t MostRecordVersionMinor = 4;

} // namespace

TTLSClientHello::TState TTLSClientHello::Add(const void* Data, size_t Len)
{
    if (FState == chRefused || Len == 0) return FState;
    const auto* p = static_cast<const uint8_t*>(Data);
    // Grows by what arrived: the lengths the heads announce reserve nothing.
    FBytes.insert(FBytes.end(), p, p + Len);
    if (FState == chMore) Judge();
    return FState;
}

void TTLSClientHello::Judge()
{
    // Stops at a refusal, at the message's end, or when the bytes run out; FJudged persists, so a
    // head split over several Adds resumes where it stopped.
    while (FState == chMore && FJudged < FBytes.size()) {
        if (FRecordLeft == 0) {
            if (FJudged == FRecordStart) ++FRecords;
            JudgeRecordHead(FJudged - FRecordStart, FBytes[FJudged]);
            ++FJudged;
            continue;
        }
        // The message's head byte by byte, its body in one step up to the record's or the message's end.
        size_t n = 1;
        if (FMessageGot < MessageHeadSize) {
            JudgeMessageHead(FBytes[FJudged]);
        } else {
            // E.g. a record fragment of 200 holding a message body of 196: after the 4 head bytes
            // both limits are 196, so the whole body is stepped over at once if it has arrived.
            n = std::min({FRecordLeft, FBytes.size() - FJudged, FMessageSize - FMessageGot});
        }
        if (FState == chRefused) return;
        FJudged += n;
        FRecordLeft -= n;
        FMessageGot += n;
        // The message's end wins, and whatever follows it is left unjudged; otherwise a spent
        // record makes the next byte the start of a new record head.
        if (FMessageSize > 0 && FMessageGot == FMessageSize) FState = chWhole;
        else if (FRecordLeft == 0) FRecordStart = FJudged;
    }
}

void TTLSClientHello::JudgeRecordHead(size_t At, uint8_t Byte)
{
    switch (At) {
    case 0:
        if (Byte & 0x80)
            Refuse("an SSL 2 style head");
        else if (Byte != HandshakeContentType)
            Refuse("a record of content type " + std::to_string(Byte) + ", not a handshake");
        break;
    case 1:
        if (Byte != RecordVersionMajor) Refuse("a record of version " + std::to_string(Byte) + ".x");
        break;
    case 2:
        if (Byte > MostRecordVersionMinor) Refuse("a record of version 3." + std::to_string(Byte));
        break;
    case 4: {
        // The fragment length is bytes 3 and 4 read big-endian, and byte 3 is only stored until
        // now: 00 C8 gives 200.
        const size_t fragment = size_t(FBytes[FRecordStart + 3]) << 8 | Byte;
        if (fragment == 0)
            Refuse("an empty handshake record");
        else if (fragment > MaxFragment)
            Refuse("a record of " + std::to_string(fragment) + " bytes, over the bound of " + std::to_string(MaxFragment));
        else
            FRecordLeft = fragment;
        break;
    }
    default:
        break;
    }
}

void TTLSClientHello::JudgeMessageHead(uint8_t Byte)
{
    FMessageHead[FMessageGot] = Byte;
    // Bytes 1 and 2 are only stored until the last head byte completes the 24-bit body length,
    // which FMessageSize then counts with its head: body 196 gives 200.
    if (FMessageGot == 0 && Byte != ClientHelloType) {
        Refuse("a first handshake message of type " + std::to_string(Byte) + ", not a ClientHello");
    } else if (FMessageGot == MessageHeadSize - 1) {
        const size_t body = size_t(FMessageHead[1]) << 16 | size_t(FMessageHead[2]) << 8 | Byte;
        if (body == 0)
            Refuse("an empty ClientHello");
        else if (body > MaxMessageBody)
            Refuse("a ClientHello of " + std::to_string(body) + " bytes, over the bound of " +
                   std::to_string(MaxMessageBody));
        else
            FMessageSize = MessageHeadSize + body;
    }
}

void TTLSClientHello::Refuse(String Why)
{
    FState = chRefused;
    FWhy = std::move(Why);
    // Swapping with an empty vector gives the memory back, which clear alone need not do.
    TBytes().swap(FBytes);
}

size_t TTLSClientHello::Missing() const
{
    if (FState != chMore) return 0;
    if (FRecordLeft == 0) return RecordHeadSize - (FJudged - FRecordStart);
    // Otherwise capped by the record's end: with fragment 200 and no message byte read yet,
    // min(200, 4) = 4 bytes of message head.
    const size_t message = FMessageSize > 0 ? FMessageSize - FMessageGot : MessageHeadSize - FMessageGot;
    return std::min(FRecordLeft, message);
}

TBytes TTLSClientHello::TakeBytes()
{
    TBytes taken;
    taken.swap(FBytes);
    return taken;
}

} // namespace fc
