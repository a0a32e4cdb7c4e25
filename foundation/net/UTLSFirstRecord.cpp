/*
 * Checks the first TLS record of a connection as its bytes come in. Add appends each piece to
 * FBytes and JudgeHead checks the five head bytes as they arrive. The record is whole once FBytes
 * reaches the size the head announced. A wrong head byte calls Refuse, which drops the bytes, and
 * Missing tells a reader how much to take next.
 */
#include "UTLSFirstRecord.h"

#include <algorithm>

namespace fc {

namespace {

constexpr uint8_t HandshakeContentType = 22;
constexpr uint8_t RecordVersionMajor = 3;
// Records carry 3.0 (SSL 3) to 3.4; a ClientHello's commonly says 3.1 whatever it offers.
constexpr uint8_t MostRecordVersionMinor = 4;

} // namespace

TTLSFirstRecord::TState TTLSFirstRecord::Add(const void* Data, size_t Len)
{
    if (FState == frRefused || Len == 0) return FState;
    const auto* p = static_cast<const uint8_t*>(Data);
    // Grows by what arrived: the length a head announces reserves nothing.
    FBytes.insert(FBytes.end(), p, p + Len);
    // Once whole, later bytes are only appended, unjudged.
    if (FState == frWhole) return FState;
    JudgeHead();
    // One piece may carry the whole record and more: a head of 16 03 01 02 00 gives 5 + 512 = 517,
    // and 600 bytes at once make it whole with 83 kept past it.
    if (FState == frMore && FRecordSize > 0 && FBytes.size() >= FRecordSize) FState = frWhole;
    return FState;
}

void TTLSFirstRecord::JudgeHead()
{
    // FJudged resumes where the last piece stopped and never passes the head's 5 bytes, so only
    // head bytes are ever judged; byte 3 is read back at byte 4.
    for (; FState == frMore && FJudged < std::min(FBytes.size(), HeadSize); ++FJudged) {
        const uint8_t b = FBytes[FJudged];
        switch (FJudged) {
        case 0:
            if (b & 0x80)
                Refuse("an SSL 2 style head");
            else if (b != HandshakeContentType)
                Refuse("a record of content type " + std::to_string(b) + ", not a handshake");
            break;
        case 1:
            if (b != RecordVersionMajor) Refuse("a record of version " + std::to_string(b) + ".x");
            break;
        case 2:
            if (b > MostRecordVersionMinor) Refuse("a record of version 3." + std::to_string(b));
            break;
        case 4: {
            const size_t fragment = size_t(FBytes[3]) << 8 | b;
            if (fragment == 0)
                Refuse("an empty handshake record");
            else if (fragment > MaxFragment)
                Refuse("a record of " + std::to_string(fragment) + " bytes, over the bound of " +
                       std::to_string(MaxFragment));
            else
                FRecordSize = HeadSize + fragment;
            break;
        }
        default:
            break;
        }
    }
}

void TTLSFirstRecord::Refuse(String Why)
{
    FState = frRefused;
    FWhy = std::move(Why);
    TBytes().swap(FBytes);
}

size_t TTLSFirstRecord::Missing() const
{
    if (FState != frMore) return 0;
    if (FRecordSize == 0) return HeadSize - FBytes.size();
    return FRecordSize - FBytes.size();
}

TBytes TTLSFirstRecord::TakeBytes()
{
    TBytes taken;
    taken.swap(FBytes);
    return taken;
}

} // namespace fc
