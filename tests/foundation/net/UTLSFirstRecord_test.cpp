/*
 * Feeds a TTLSFirstRecord byte streams in pieces of a chosen size and checks the state it reports
 * after each Add: more bytes needed, a whole first record, or a refusal with a reason. Each table
 * row gives an input, the piece size, the expected end state, the record size read from the
 * five-byte head, the bytes held, and, for a refusal, a fragment of the reason and the byte count
 * after which it came. The parameterized test walks every row. Two plain tests check that the
 * buffer grows with what arrives rather than with the announced length, and that a refusal drops
 * what was held.
 */
#include "UTLSFirstRecord.h"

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

using TState = TTLSFirstRecord::TState;

// One row of the table. RecordSize is the head's length field plus five, so 00 04 gives 9; Kept
// counts every byte added, including any past the record's end.
struct TFirstRecordCase {
    const char* Name;
    std::vector<uint8_t> Input;
    size_t Piece;          // bytes handed over at a time; 0: all at once
    TState Final;
    size_t RecordSize;     // once the head is whole; 0 otherwise
    size_t Kept;           // bytes kept at the end
    const char* Why;       // part of the reason, for a refusal
    size_t RefusedAfter;   // for a refusal: the bytes it took to know
};

// The record is the given head, then body bytes counting 0, 1, 2 and wrapping at 256 through the
// cast, then any trailing bytes; passing the body as a length means a 16384-byte body needs no
// literal.
std::vector<uint8_t> Record(std::vector<uint8_t> head, size_t body, std::vector<uint8_t> after = {})
{
    for (size_t i = 0; i < body; ++i) head.push_back(static_cast<uint8_t>(i));
    head.insert(head.end(), after.begin(), after.end());
    return head;
}

// Accepted heads start with 16 (type 22) and carry versions 3.0 to 3.4, and 40 00 is 16384, the
// largest length accepted, giving 16389. Each refusal comes at the byte that shows it: the type at
// byte 1, the major version at byte 2, the minor at byte 3, and the length only at byte 5, once
// both of its bytes are in.
const TFirstRecordCase FirstRecordCases[] = {
    {"whole in one piece", Record(Hex("16 03 01 00 04"), 4), 0, TTLSFirstRecord::frWhole, 9, 9, "", 0},
    {"whole in pieces of one byte", Record(Hex("16 03 01 00 04"), 4), 1, TTLSFirstRecord::frWhole, 9, 9, "", 0},
    {"head split, the rest in pieces of three", Record(Hex("16 03 03 00 0a"), 10), 3, TTLSFirstRecord::frWhole, 15, 15, "", 0},
    {"the longest fragment", Record(Hex("16 03 03 40 00"), 16384), 1000, TTLSFirstRecord::frWhole, 16389, 16389, "", 0},
    {"the SSL 3 record version", Record(Hex("16 03 00 00 01"), 1), 0, TTLSFirstRecord::frWhole, 6, 6, "", 0},
    {"bytes after the record kept", Record(Hex("16 03 01 00 02"), 2, Hex("14 03 03")), 0, TTLSFirstRecord::frWhole, 7, 10, "", 0},
    {"bytes after the record, a byte at a time", Record(Hex("16 03 04 00 02"), 2, Hex("17 03")), 1, TTLSFirstRecord::frWhole, 7, 9, "", 0},
    {"a head and one byte of a 512-byte record", Hex("16 03 01 02 00 01"), 1, TTLSFirstRecord::frMore, 517, 6, "", 0},
    {"a head split and stalled", Hex("16 03 01"), 1, TTLSFirstRecord::frMore, 0, 3, "", 0},
    {"application data", Record(Hex("17 03 03 00 05"), 5), 0, TTLSFirstRecord::frRefused, 0, 0, "content type 23", 1},
    {"an alert, a byte at a time", Record(Hex("15 03 03 00 02"), 2), 1, TTLSFirstRecord::frRefused, 0, 0, "content type 21", 1},
    {"an HTTP request on the TLS port", Hex("47 45 54 20 2f"), 1, TTLSFirstRecord::frRefused, 0, 0, "content type 71", 1},
    {"an SSL 2 style head", Hex("80 2e 01 00 02 00 15"), 1, TTLSFirstRecord::frRefused, 0, 0, "SSL 2", 1},
    {"a major version not 3", Hex("16 02 00 00 04"), 1, TTLSFirstRecord::frRefused, 0, 0, "version 2.x", 2},
    {"a minor version past 3.4", Hex("16 03 05 00 04"), 1, TTLSFirstRecord::frRefused, 0, 0, "version 3.5", 3},
    {"over-long, by one", Hex("16 03 01 40 01"), 1, TTLSFirstRecord::frRefused, 0, 0, "16385 bytes, over the bound of 16384", 5},
    {"over-long, the most a head says", Hex("16 03 01 ff ff 00"), 0, TTLSFirstRecord::frRefused, 0, 0, "65535 bytes", 5},
    {"an empty record", Hex("16 03 01 00 00 16"), 1, TTLSFirstRecord::frRefused, 0, 0, "empty", 5},
};

// gtest prints a failing row with this instead of dumping its byte vector, so only the case name
// shows.
void PrintTo(const TFirstRecordCase& c, std::ostream* out)
{
    *out << c.Name;
}

class TLSFirstRecordTest : public ::testing::TestWithParam<TFirstRecordCase> {};

} // namespace

TEST_P(TLSFirstRecordTest, SaysMoreWholeOrRefusedAsTheBytesArrive)
{
    const TFirstRecordCase& c = GetParam();
    TTLSFirstRecord record;
    // Piece 0 hands the whole input over in a single Add.
    const size_t piece = c.Piece == 0 ? c.Input.size() : c.Piece;
    size_t given = 0;
    size_t refusedAfter = 0;
    while (given < c.Input.size()) {
        // What a read may take now never passes the record's end.
        const size_t n = std::min(piece, c.Input.size() - given);
        const TState before = record.State();
        const TState after = record.Add(c.Input.data() + given, n);
        given += n;
        // This keeps the running total from the Add that first turned the state to refused; later
        // Adds leave it alone because their before state is already refused.
        if (after == TTLSFirstRecord::frRefused && before != after) refusedAfter = given;
        // Whole only once its last byte is there.
        if (after == TTLSFirstRecord::frWhole && before == TTLSFirstRecord::frMore) {
            EXPECT_GE(given, c.RecordSize) << "whole early";
        }
        // While more is needed, Missing counts to the record's end once the head has given a size,
        // and to the head's end before that: the 512-byte case ends with 517 - 6 = 511 missing,
        // the stalled head with HeadSize - 3.
        if (after == TTLSFirstRecord::frMore) {
            EXPECT_GT(record.Missing(), 0u);
            if (record.RecordSize() > 0) EXPECT_EQ(record.Missing(), record.RecordSize() - given);
            else EXPECT_EQ(record.Missing(), TTLSFirstRecord::HeadSize - given);
        }
    }
    EXPECT_EQ(record.State(), c.Final);
    EXPECT_EQ(record.RecordSize(), c.RecordSize);
    EXPECT_EQ(record.Bytes().size(), c.Kept);
    if (c.Final == TTLSFirstRecord::frRefused) {
        EXPECT_NE(record.Why().find(c.Why), String::npos) << record.Why();
        // With one byte at a time, refused at the byte that shows it.
        if (c.Piece == 1) {
            EXPECT_EQ(refusedAfter, c.RefusedAfter);
        }
        // A refused record asks for nothing more.
        EXPECT_EQ(record.Missing(), 0u);
    } else {
        EXPECT_TRUE(record.Why().empty()) << record.Why();
        // What goes to the TLS library is every byte taken, in order.
        const TBytes taken = record.TakeBytes();
        EXPECT_EQ(taken, TBytes(c.Input.begin(), c.Input.end()));
        EXPECT_TRUE(record.Bytes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TLSFirstRecordTest, ::testing::ValuesIn(FirstRecordCases),
                         [](const ::testing::TestParamInfo<TFirstRecordCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.Name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A head announcing 16384 bytes plus one body byte must not reserve room for the whole record:
// RecordSize already reads 16389 while capacity stays under 256.
TEST(TLSFirstRecord, HoldsWhatArrivedNotWhatTheHeadAnnounced)
{
    TTLSFirstRecord record;
    const auto head = Hex("16 03 01 40 00 01");
    record.Add(head.data(), head.size());
    EXPECT_EQ(record.State(), TTLSFirstRecord::frMore);
    EXPECT_EQ(record.RecordSize(), 16389u);
    EXPECT_LT(record.Bytes().capacity(), 256u);
}

// The first byte already refuses; the second Add still answers refused and stores none of the
// remaining bytes.
TEST(TLSFirstRecord, KeepsNothingOnceRefused)
{
    TTLSFirstRecord record;
    const auto bytes = Hex("17 03 03 00 05 01 02 03");
    record.Add(bytes.data(), 1);
    EXPECT_EQ(record.Add(bytes.data() + 1, bytes.size() - 1), TTLSFirstRecord::frRefused);
    EXPECT_TRUE(record.Bytes().empty());
}
