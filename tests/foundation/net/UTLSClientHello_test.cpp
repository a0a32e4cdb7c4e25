/*
 * Tests TTLSClientHello, which judges bytes as they arrive from a connection: they may open with
 * TLS handshake records carrying a whole ClientHello (Whole), need more (More), or never be able
 * to (Refused). Each table case is fed in pieces of a chosen size. It is then checked against the
 * final state, the announced message size, the records begun and the bytes kept, and, for a
 * refusal, the reason and the byte at which it came. Separate tests check three more things:
 * Missing never asks past the message's end, buffers grow with what arrived rather than what was
 * announced, and a refusal drops everything.
 */
#include "UTLSClientHello.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

using TState = TTLSClientHello::TState;
// Short names for the three states, used by the table and the checks.
constexpr TState More = TTLSClientHello::chMore, Whole = TTLSClientHello::chWhole, Refused = TTLSClientHello::chRefused;

struct THelloCase {
    const char* Name;
    std::vector<uint8_t> Input;
    size_t Piece;          // bytes handed over at a time; 0: all at once
    TState Final;
    size_t MessageSize;    // once the message's head is whole; 0 otherwise
    // A record counts as begun once its first head byte arrives, so a stalled three-byte head
    // still gives 1.
    size_t Records;        // records begun
    size_t Kept;           // bytes kept at the end
    const char* Why;       // part of the reason, for a refusal
    size_t RefusedAfter;   // for a refusal: the bytes it took to know
};

// A record head of version 3.1 for a fragment of Length bytes.
std::vector<uint8_t> Head(size_t Length)
{
    // 22 is the handshake content type; the length goes big-endian into two bytes, so 512 gives 02
    // 00.
    return {22, 3, 1, static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(Length)};
}

// A ClientHello of Body bytes after its head, split into records of the fragment lengths given (the last takes
// the rest), followed by After.
std::vector<uint8_t> Hello(size_t Body, std::vector<size_t> Fragments = {}, std::vector<uint8_t> After = {})
{
    // The handshake head is type 1 followed by the body length in three big-endian bytes; the body
    // is only a counting pattern.
    std::vector<uint8_t> message{1, static_cast<uint8_t>(Body >> 16), static_cast<uint8_t>(Body >> 8),
                                 static_cast<uint8_t>(Body)};
    for (size_t i = 0; i < Body; ++i) message.push_back(static_cast<uint8_t>(i));
    std::vector<uint8_t> out;
    size_t at = 0;
    for (size_t i = 0; at < message.size(); ++i) {
        // Past the given lengths, one record takes all that is left, so Hello(508, {200, 200})
        // splits its 512 bytes into 200, 200 and 112.
        const size_t n = i < Fragments.size() ? Fragments[i] : message.size() - at;
        const auto head = Head(n);
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), message.begin() + static_cast<ptrdiff_t>(at), message.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
    }
    out.insert(out.end(), After.begin(), After.end());
    return out;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n)
{
    bytes.resize(n);
    return bytes;
}

std::vector<size_t> Fragments(size_t count, size_t each)
{
    return std::vector<size_t>(count, each);
}

const THelloCase HelloCases[] = {
    {"whole in one record", Hello(508), 0, Whole, 512, 1, 517, "", 0},
    {"whole in one record, a byte at a time", Hello(508), 1, Whole, 512, 1, 517, "", 0},
    {"over three records", Hello(508, {200, 200}), 0, Whole, 512, 3, 527, "", 0},
    {"over three records, a byte at a time", Hello(508, {200, 200}), 1, Whole, 512, 3, 527, "", 0},
    {"its head split over records", Hello(60, {1, 2, 1}), 1, Whole, 64, 4, 84, "", 0},
    {"over sixty records, in pieces of seven", Hello(1796, Fragments(59, 30)), 7, Whole, 1800, 60, 2100, "", 0},
    {"the longest message, over two records", Hello(16384, {16384}), 1000, Whole, 16388, 2, 16398, "", 0},
    {"the SSL 3 record version", Join(Hex("16 03 00 00 05"), Hex("01 00 00 01 03")), 0, Whole, 5, 1, 10, "", 0},
    {"the rest of its record and what followed kept", Join(Join(Hex("16 03 03 00 07"), Hex("01 00 00 01 03 0e 00")), Hex("14 03")), 1, Whole, 5, 1, 14, "", 0},
    {"a head and one byte of a 512-byte record", Hex("16 03 01 02 00 01"), 1, More, 0, 1, 6, "", 0},
    {"a head split and stalled", Hex("16 03 01"), 1, More, 0, 1, 3, "", 0},
    {"a whole record with a ClientHello's head alone", Hex("16 03 01 00 04 01 00 02 00"), 0, More, 516, 1, 9, "", 0},
    {"a record ended mid-message, the next head split", Prefix(Hello(508, {100}), 108), 1, More, 512, 2, 108, "", 0},
    {"a head announcing the library's most", Hex("16 03 01 00 04 01 02 01 44"), 1, Refused, 0, 1, 0, "131396 bytes, over the bound of 16384", 9},
    {"a message over the bound by one", Hex("16 03 01 00 04 01 00 40 01"), 1, Refused, 0, 1, 0, "16385 bytes, over the bound of 16384", 9},
    {"a first message that is no ClientHello", Hex("16 03 01 00 04 02 00 00 26"), 1, Refused, 0, 1, 0, "type 2, not a ClientHello", 6},
    {"an empty ClientHello", Hex("16 03 01 00 04 01 00 00 00"), 1, Refused, 0, 1, 0, "an empty ClientHello", 9},
    {"a second record that is no handshake", Join(Hex("16 03 01 00 02 01 00"), Hex("17 03 03 00 02 00 10")), 1, Refused, 0, 2, 0, "content type 23", 8},
    {"a second record over-long", Join(Hex("16 03 01 00 02 01 00"), Hex("16 03 01 40 01")), 1, Refused, 0, 2, 0, "16385 bytes, over the bound of 16384", 12},
    {"application data", Join(Hex("17 03 03 00 05"), Hex("00 01 02 03 04")), 0, Refused, 0, 1, 0, "content type 23", 1},
    {"an alert, a byte at a time", Hex("15 03 03 00 02 02 28"), 1, Refused, 0, 1, 0, "content type 21", 1},
    {"an HTTP request on the TLS port", Hex("47 45 54 20 2f"), 1, Refused, 0, 1, 0, "content type 71", 1},
    {"an SSL 2 style head", Hex("80 2e 01 00 02 00 15"), 1, Refused, 0, 1, 0, "SSL 2", 1},
    {"a major version not 3", Hex("16 02 00 00 04"), 1, Refused, 0, 1, 0, "version 2.x", 2},
    {"a minor version past 3.4", Hex("16 03 05 00 04"), 1, Refused, 0, 1, 0, "version 3.5", 3},
    {"a record over-long, by one", Hex("16 03 01 40 01"), 1, Refused, 0, 1, 0, "16385 bytes, over the bound of 16384", 5},
    {"a record over-long, the most a head says", Hex("16 03 01 ff ff 00"), 0, Refused, 0, 1, 0, "65535 bytes", 5},
    {"an empty record", Hex("16 03 01 00 00 16"), 1, Refused, 0, 1, 0, "empty", 5},
};

void PrintTo(const THelloCase& c, std::ostream* out)
{
    *out << c.Name;
}

class TLSClientHelloTest : public ::testing::TestWithParam<THelloCase> {};

} // namespace

TEST_P(TLSClientHelloTest, SaysMoreWholeOrRefusedAsTheBytesArrive)
{
    const THelloCase& c = GetParam();
    TTLSClientHello hello;
    // A Piece of 0 hands the whole input over in one Add.
    const size_t piece = c.Piece == 0 ? c.Input.size() : c.Piece;
    size_t given = 0;
    size_t refusedAfter = 0;
    while (given < c.Input.size()) {
        const size_t n = std::min(piece, c.Input.size() - given);
        const TState before = hello.State();
        const TState after = hello.Add(c.Input.data() + given, n);
        given += n;
        // Notes the bytes given by the call that first turned the state to Refused; with larger
        // pieces this is only the end of that piece, so it is checked for a Piece of 1 alone.
        if (after == Refused && before != after) refusedAfter = given;
        if (after == More) {
            EXPECT_GT(hello.Missing(), 0u);
        }
        // Once whole or refused, it stays so.
        if (before != More) {
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_EQ(hello.State(), c.Final);
    EXPECT_EQ(hello.MessageSize(), c.MessageSize);
    EXPECT_EQ(hello.Records(), c.Records);
    EXPECT_EQ(hello.Bytes().size(), c.Kept);
    if (c.Final == Refused) {
        // Why need only contain the expected text.
        EXPECT_NE(hello.Why().find(c.Why), String::npos) << hello.Why();
        // With one byte at a time, refused at the byte that shows it.
        if (c.Piece == 1) {
            EXPECT_EQ(refusedAfter, c.RefusedAfter);
        }
        EXPECT_EQ(hello.Missing(), 0u);
    } else {
        EXPECT_TRUE(hello.Why().empty()) << hello.Why();
        // What goes to the TLS library is every byte taken, in order.
        const TBytes taken = hello.TakeBytes();
        // TakeBytes hands back the kept bytes and leaves the buffer empty, as the next check
        // shows.
        EXPECT_EQ(taken, TBytes(c.Input.begin(), c.Input.end()));
        EXPECT_TRUE(hello.Bytes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TLSClientHelloTest, ::testing::ValuesIn(HelloCases),
                         [](const ::testing::TestParamInfo<THelloCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.Name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(TLSClientHello, ReadsOfWhatItLacksStopAtTheMessagesEnd)
{
    // A reader takes at most what it is told lacks: the bytes after the message stay for the library to read.
    const auto message = Hello(508, {3, 100, 1, 200});
    // The record after the message must stay unread, so the loop below may only ever take the
    // message's own bytes.
    const auto stream = Join(message, Hex("14 03 03 00 01 01"));
    TTLSClientHello hello;
    size_t taken = 0;
    while (hello.State() == More) {
        const size_t n = hello.Missing();
        ASSERT_GT(n, 0u);
        ASSERT_LE(taken + n, message.size()) << "a read would pass the message's end";
        hello.Add(stream.data() + taken, n);
        taken += n;
    }
    EXPECT_EQ(hello.State(), Whole);
    EXPECT_EQ(taken, message.size());
    // Fragments of 3, 100, 1 and 200 leave 208 of the 512 bytes for a fifth record.
    EXPECT_EQ(hello.Records(), 5u);
}

TEST(TLSClientHello, HoldsWhatArrivedNotWhatTheHeadsAnnounced)
{
    TTLSClientHello hello;
    // The record head announces 16384 bytes and the message head a 16384-byte body, giving
    // MessageSize 16388, yet only nine bytes arrive.
    const auto heads = Hex("16 03 01 40 00 01 00 40 00");
    hello.Add(heads.data(), heads.size());
    EXPECT_EQ(hello.State(), More);
    EXPECT_EQ(hello.MessageSize(), 16388u);
    // A capacity under 256 shows that the buffer was not reserved to the announced size.
    EXPECT_LT(hello.Bytes().capacity(), 256u);
}

TEST(TLSClientHello, KeepsNothingOnceRefused)
{
    TTLSClientHello hello;
    const auto bytes = Hex("16 03 01 00 04 02 00 00 05 01 02");
    hello.Add(bytes.data(), 5);
    // The type byte, the sixth, refuses the message, and the five head bytes kept so far are
    // dropped.
    EXPECT_EQ(hello.Add(bytes.data() + 5, bytes.size() - 5), Refused);
    EXPECT_TRUE(hello.Bytes().empty());
    // Bytes added after a refusal are neither judged nor kept.
    EXPECT_EQ(hello.Add(bytes.data(), 1), Refused);
    EXPECT_TRUE(hello.Bytes().empty());
}
