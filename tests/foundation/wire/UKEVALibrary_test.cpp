/*
 * Checks TKEVA, a 16-byte trivially copyable identifier. The tests cover its hyphenated
 * hexadecimal text form and the parse back, its raw 16-byte form, the empty value, clearing,
 * equality and hashing through TKEVAHash. A parse that fails reports false. It leaves the
 * identifier empty, or, for a bad character, holding the bytes decoded before that character.
 */
#include "UKEVALibrary.h"

#include <gtest/gtest.h>

#include <random>
#include <type_traits>
#include <unordered_set>

using namespace fc;

namespace {

// In text form the first group reverses bytes 0..3 (3D2C1B0A), the next two groups reverse bytes
// 4..5 and 6..7, and bytes 8..15 follow in index order, as SampleText shows.
const TKEVA Sample{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};
const String SampleText = "3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3";

// Sample with only bytes 0..count-1 kept.
TKEVA SamplePrefix(size_t count)
{
    // Starts from the default value, which the tests treat as empty, so bytes at count and above
    // stay zero.
    TKEVA k;
    for (size_t i = 0; i < count; ++i) k.Data[i] = Sample.Data[i];
    return k;
}

} // namespace

static_assert(sizeof(TKEVA) == 16);
static_assert(std::is_trivially_copyable_v<TKEVA>);

TEST(TKEVA, TextFormPrintsLittleEndianGroupsMostSignificantFirst)
{
    EXPECT_EQ(Sample.ToString(), SampleText);

    TKEVA k;
    ASSERT_TRUE(k.FromString(SampleText));
    EXPECT_EQ(k, Sample);
    EXPECT_EQ(TKEVA::CreateNew(SampleText), Sample);
}

TEST(TKEVA, FromStringAcceptsLowerCaseAndToStringWritesUpperCase)
{
    TKEVA k;
    ASSERT_TRUE(k.FromString("3d2c1b0a-5f4e-7b6a-8c9d-aebfc0d1e2f3"));
    EXPECT_EQ(k, Sample);
    EXPECT_EQ(k.ToString(), SampleText);
}

TEST(TKEVA, TextRoundTripOfRandomIdentifiers)
{
    // A fixed seed gives the same 500 identifiers on every run, so a failing one can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int n = 0; n < 500; ++n) {
        TKEVA k;
        for (auto& b : k.Data) b = static_cast<uint8_t>(rng());
        TKEVA back;
        ASSERT_TRUE(back.FromString(k.ToString()));
        EXPECT_EQ(back, k) << k.ToString();
    }
}

TEST(TKEVA, FromStringOfWrongLengthLeavesEmpty)
{
    // The empty text, the braced 38-character form, and texts of 35 and 37 characters all fail on
    // length, and each still clears the identifier.
    for (const String& text : {String(), String("{" + SampleText + "}"), SampleText.substr(1), SampleText + "0"}) {
        TKEVA k = Sample;
        EXPECT_FALSE(k.FromString(text)) << text;
        EXPECT_TRUE(k.IsEmpty()) << text;
    }
}

// Bytes are decoded in index order, so a wrong character keeps exactly the bytes of lower index.
TEST(TKEVA, FromStringStopsAtFirstWrongCharacterKeepingEarlierBytes)
{
    struct Case {
        size_t Pos1;      // character position counted from 1
        char Replacement;
        size_t BytesKept;
    };
    // Worked case: position 10 starts "5F", which is byte 5, so bytes 0..4 are already decoded and
    // five are kept. Position 12 starts "4E", byte 4, so four are kept. Position 9 is the dash,
    // reached after bytes 0..3.
    const Case cases[] = {
        {8, 'X', 0},  {7, 'g', 0},  {1, 'Z', 3},  {9, '0', 4},  {12, 'X', 4}, {10, 'X', 5}, {14, 'X', 6},
        {17, ' ', 6}, {15, 'X', 7}, {19, '_', 8}, {20, 'X', 8}, {23, 'X', 9}, {24, 'A', 10}, {36, 'X', 15},
    };
    for (const Case& c : cases) {
        String text = SampleText;
        text[c.Pos1 - 1] = c.Replacement;
        TKEVA k;
        EXPECT_FALSE(k.FromString(text)) << text;
        EXPECT_EQ(k, SamplePrefix(c.BytesKept)) << text << " gave " << k.ToString();
    }
}

TEST(TKEVA, BytesFormTakesExactlySixteenBytes)
{
    TBytes bytes = Sample.ToBytes();
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[15], 0xF3);

    TKEVA k;
    EXPECT_TRUE(k.FromBytes(bytes));
    EXPECT_EQ(k, Sample);

    // Any length other than 16 is refused and clears the identifier, even though it held Sample
    // before.
    for (size_t len : {0u, 15u, 17u}) {
        TKEVA other = Sample;
        TBytes b(len, 0x55);
        EXPECT_FALSE(other.FromBytes(b)) << len;
        EXPECT_TRUE(other.IsEmpty()) << len;
    }
}

TEST(TKEVA, EmptyClearAndEquality)
{
    EXPECT_TRUE(TKEVA::Empty().IsEmpty());
    EXPECT_EQ(TKEVA::Empty().ToString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(TKEVA{}, TKEVA::Empty());

    TKEVA k = Sample;
    EXPECT_FALSE(k.IsEmpty());
    TKEVA oneBitOff = Sample;
    oneBitOff.Data[15] ^= 1;
    EXPECT_NE(k, oneBitOff);
    // A set bit in any one of the 16 positions makes the value non-empty, so IsEmpty has to look
    // at every byte.
    for (size_t i = 0; i < 16; ++i) {
        TKEVA single;
        single.Data[i] = 1;
        EXPECT_FALSE(single.IsEmpty()) << i;
    }
    k.Clear();
    EXPECT_TRUE(k.IsEmpty());
    EXPECT_EQ(k, TKEVA::Empty());
}

TEST(TKEVA, HashKeysAnUnorderedSet)
{
    std::unordered_set<TKEVA, TKEVAHash> set;
    std::mt19937 rng(7);
    for (int n = 0; n < 1000; ++n) {
        TKEVA k;
        for (auto& b : k.Data) b = static_cast<uint8_t>(rng());
        // The second insert of the same identifier must find the first, so the set grows only by
        // distinct values.
        set.insert(k);
        set.insert(k);
    }
    EXPECT_EQ(set.size(), 1000u);
    EXPECT_EQ(TKEVAHash{}(Sample), TKEVAHash{}(TKEVA::CreateNew(SampleText)));
}
