#include "UCommunicationLibrary.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fc;
using fc::test::Hex;
using fc::test::ToHex;

TEST(TCommParams, EmptyContainerRoundTrips)
{
    TCommParams p;
    EXPECT_EQ(ToHex(p.Serialize()), "01 00 00 00 00");
    TCommParams q;
    EXPECT_TRUE(q.Deserialize(p.Serialize()));
    EXPECT_EQ(q.Count(), 0);
}

TEST(TCommParams, PinnedFormOfIntegerAndString)
{
    TCommParams p;
    p.CreateIntegerParam("CO", 2);
    p.CreateStringParam("Name", "ab");
    EXPECT_EQ(p.Serialize(), Hex("01 02 00 00 00  02 43 4F 01 04 00 00 00 02 00 00 00  04 4E 61 6D 65 08 02 00 00 00 61 62"));
}

namespace {

// One parameter of every kind, each name after the prefix.
void AddEveryKind(TCommParams& p, const String& prefix = "")
{
    p.CreateIntegerParam(prefix + "i", -7);
    p.CreateCardinalParam(prefix + "c", 0xFFFFFFF0u);
    p.CreateInt64Param(prefix + "l", -1234567890123LL);
    p.CreateSingleParam(prefix + "s", 1.5f);
    p.CreateDoubleParam(prefix + "d", 2.25);
    p.CreateDateTimeParam(prefix + "t", 45000.5);
    p.CreateBooleanParam(prefix + "b", true);
    p.CreateAnsiStringParam(prefix + "a", AnsiString("x\xE9y"));
    p.CreateStringParam(prefix + "u", "\xC3\xA9");
    p.CreateBytesParam(prefix + "y", TBytes{0, 1, 255});
}

} // namespace

TEST(TCommParams, EveryKindRoundTrips)
{
    TCommParams p;
    AddEveryKind(p);
    TCommParams q;
    ASSERT_TRUE(q.Deserialize(p.Serialize()));
    EXPECT_EQ(q.ReadIntegerParam("i"), -7);
    EXPECT_EQ(q.ReadCardinalParam("c"), 0xFFFFFFF0u);
    EXPECT_EQ(q.ReadInt64Param("l"), -1234567890123LL);
    EXPECT_EQ(q.ReadSingleParam("s"), 1.5f);
    EXPECT_EQ(q.ReadDoubleParam("d"), 2.25);
    EXPECT_EQ(q.ReadDateTimeParam("t"), 45000.5);
    EXPECT_TRUE(q.ReadBooleanParam("b"));
    EXPECT_EQ(q.ReadAnsiStringParam("a"), AnsiString("x\xE9y"));
    EXPECT_EQ(q.ReadStringParam("u"), "\xC3\xA9");
    EXPECT_EQ(q.ReadBytesParam("y"), (TBytes{0, 1, 255}));
    // A String of one non-ASCII character travels as its two UTF-8 bytes.
    EXPECT_EQ(q.Param(8).DataSize(), 2u);
}

TEST(TCommParams, ACopyKeepsKindAndValueUnderTheNameGiven)
{
    TCommParams from, copies, expected;
    AddEveryKind(from);
    for (int i = 0; i < from.Count(); ++i)
        EXPECT_TRUE(copies.CreateParamCopy("copy-" + from.Param(i).Name(), from.Param(i)));
    AddEveryKind(expected, "copy-");
    EXPECT_EQ(copies.Serialize(), expected.Serialize());
}

struct TReadCase {
    const char* Name;
    const char* Form;
    bool Ok;
    int Count;
};

class TCommParamsReader : public ::testing::TestWithParam<TReadCase> {};

TEST_P(TCommParamsReader, ReadsOrRefusesWholeForms)
{
    const auto& c = GetParam();
    TCommParams p;
    p.CreateStringParam("junk", "x"); // a failed read must leave the container empty
    EXPECT_EQ(p.Deserialize(Hex(c.Form)), c.Ok);
    EXPECT_EQ(p.Count(), c.Count);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TCommParamsReader,
    ::testing::Values(
        TReadCase{"FourBytes", "01 00 00 00", false, 0},
        TReadCase{"Version2", "02 00 00 00 00", false, 0},
        TReadCase{"CountAboveParams", "01 03 00 00 00  01 41 01 04 00 00 00 01 00 00 00  01 42 01 04 00 00 00 02 00 00 00", false, 0},
        TReadCase{"OneParamMoreThanCount", "01 01 00 00 00  01 41 01 04 00 00 00 01 00 00 00  01 42 01 04 00 00 00 02 00 00 00", false, 0},
        TReadCase{"StrayTail", "01 02 00 00 00  01 41 01 04 00 00 00 01 00 00 00  01 42 01 04 00 00 00 02 00 00 00  09 09 09", true, 2},
        TReadCase{"IntegerOfSixBytes", "01 02 00 00 00  01 41 01 06 00 00 00 01 00 00 00 EE EE  01 42 01 04 00 00 00 02 00 00 00", true, 2},
        TReadCase{"IntegerOfThreeBytes", "01 01 00 00 00  01 41 01 03 00 00 00 01 00 00", false, 0},
        TReadCase{"TagZero", "01 01 00 00 00  01 41 00 00 00 00 00", false, 0},
        TReadCase{"TagEleven", "01 01 00 00 00  01 41 0B 00 00 00 00", false, 0},
        TReadCase{"NameRunsPastEnd", "01 01 00 00 00  09 41 41", false, 0},
        TReadCase{"ValueLengthPastEnd", "01 01 00 00 00  01 41 09 FF FF FF FF 00", false, 0},
        TReadCase{"HugeCountNoParams", "01 FF FF FF FF", false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TCommParams, FixedKindTakesFirstBytesAndSkipsRest)
{
    TCommParams p;
    ASSERT_TRUE(p.Deserialize(Hex("01 02 00 00 00  01 41 01 06 00 00 00 01 00 00 00 EE EE  01 42 01 04 00 00 00 02 00 00 00")));
    EXPECT_EQ(p.ReadIntegerParam("A"), 1);
    EXPECT_EQ(p.ReadIntegerParam("B"), 2);
}

TEST(TCommParams, BooleanIsTrueOnlyForByteOne)
{
    TCommParams p;
    ASSERT_TRUE(p.Deserialize(Hex("01 02 00 00 00  01 41 06 01 00 00 00 01  01 42 06 01 00 00 00 02")));
    EXPECT_TRUE(p.ReadBooleanParam("A"));
    EXPECT_FALSE(p.ReadBooleanParam("B"));
}

TEST(TCommParams, ReadRules)
{
    TCommParams p;
    p.CreateCardinalParam("Port", 80);
    EXPECT_EQ(p.ReadCardinalParam("port"), 80u); // names ignore case
    EXPECT_THROW(p.ReadIntegerParam("Port"), EInvalidParamType);
    EXPECT_EQ(p.ReadIntegerParam("Port", true, 5), 5);
    EXPECT_THROW(p.ReadIntegerParam("Missing"), EParamNotFound);
    EXPECT_EQ(p.ReadIntegerParam("Missing", true, 9), 9);
    try {
        p.ReadIntegerParam("Missing");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Parameter not found");
    }
    try {
        p.ReadIntegerParam("Port");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter type");
    }
    // No conversion between kinds, even of the same width.
    p.CreateDateTimeParam("When", 1.0);
    EXPECT_THROW(p.ReadDoubleParam("When"), EInvalidParamType);
}

TEST(TCommParams, LongNamesAreCut)
{
    TCommParams p;
    p.CreateIntegerParam(std::string(300, 'n'), 1);
    EXPECT_EQ(p.Param(0).Name().size(), 255u);
    EXPECT_TRUE(p.ParamExists(std::string(255, 'N')));
    TCommParams q;
    ASSERT_TRUE(q.Deserialize(p.Serialize()));
    EXPECT_EQ(q.Param(0).Name(), std::string(255, 'n'));
}

TEST(TCommParams, ClearEmptiesIndex)
{
    TCommParams p;
    p.CreateIntegerParam("A", 1);
    EXPECT_TRUE(p.ParamExists("a"));
    p.ClearParams();
    EXPECT_FALSE(p.ParamExists("A"));
}

TEST(TCommParams, DuplicateNamesSerializeButLookupsRaise)
{
    TCommParams p;
    p.CreateIntegerParam("A", 1);
    p.CreateIntegerParam("a", 2);
    EXPECT_EQ(p.Serialize().size(), 5u + 2 * (6 + 1 + 4));
    EXPECT_THROW(p.ParamExists("A"), EDuplicateParamName);
    // A default does not hide the broken container.
    EXPECT_THROW(p.ReadIntegerParam("B", true, 0), EDuplicateParamName);
}

// Small containers are searched in order and larger ones through an index, and a lookup first tries the
// parameter after the last one found: every size and order of lookups finds the same parameters.
TEST(TCommParams, LookupsFindTheSameParametersWhateverTheSizeAndOrder)
{
    for (const int size : {0, 1, 8, 9, 10, 300}) {
        TCommParams p;
        for (int i = 0; i < size; ++i) p.CreateIntegerParam("Name" + std::to_string(i), i);
        const struct {
            const char* What;
            std::vector<int> Order;
        } orders[] = {
            {"in order", [&] { std::vector<int> v; for (int i = 0; i < size; ++i) v.push_back(i); return v; }()},
            {"backwards", [&] { std::vector<int> v; for (int i = size - 1; i >= 0; --i) v.push_back(i); return v; }()},
            {"every third, twice", [&] {
                 std::vector<int> v;
                 for (int round = 0; round < 2; ++round)
                     for (int i = 0; i < size; ++i) v.push_back(i * 3 % size);
                 return v;
             }()},
        };
        for (const auto& order : orders) {
            for (const int i : order.Order) {
                const TCommParam* found = nullptr;
                ASSERT_TRUE(p.LookupParam("NAME" + std::to_string(i), found)) << size << ' ' << order.What;
                ASSERT_NE(found, nullptr) << size << ' ' << order.What << ' ' << i;
                EXPECT_EQ(static_cast<const TCommParamInteger*>(found)->Data(), i) << size << ' ' << order.What;
            }
        }
        for (const String& missing : {String("Name") + std::to_string(size), String("Name"), String(), String("Name0x")})
            EXPECT_EQ(p.FindParam(missing), nullptr) << size << " '" << missing << "'";

        // A change after lookups is seen by the next one.
        p.CreateStringParam("Late", "l");
        EXPECT_NE(p.FindParam("late"), nullptr) << size;
        if (size > 2) {
            EXPECT_TRUE(p.DeleteParam("Name1"));
            EXPECT_EQ(p.FindParam("Name1"), nullptr) << size;
            EXPECT_EQ(p.ReadIntegerParam("Name2"), 2) << size;
        }
        // Typed: another kind reads as none, without raising.
        const TCommParamString* text = nullptr;
        if (size > 0) {
            EXPECT_TRUE(p.LookupParam("Name0", text));
            EXPECT_EQ(text, nullptr) << size;
        }
        EXPECT_TRUE(p.LookupParam("Late", text));
        ASSERT_NE(text, nullptr) << size;
        EXPECT_EQ(text->Data(), "l");
    }
}

// Wherever two parameters share a name, every lookup raises naming the later one, or answers false without
// raising; removing the name mends the container.
TEST(TCommParams, ANameHeldTwiceFailsEveryLookupWhateverTheSize)
{
    for (const int size : {2, 8, 9, 40}) {
        for (const int second : {1, size - 1}) {
            TCommParams p;
            for (int i = 0; i < size; ++i) p.CreateIntegerParam(i == second ? "key" : "Name" + std::to_string(i), i);
            p.CreateIntegerParam("KEY", -1);
            p.CreateIntegerParam("Tail", 7);
            for (int round = 0; round < 2; ++round) {
                try {
                    p.FindParam("Tail");
                    ADD_FAILURE() << size << ' ' << second << ": no exception";
                } catch (const EDuplicateParamName& e) {
                    EXPECT_STREQ(e.what(), "Duplicates not allowed: KEY") << size << ' ' << second;
                }
                const TCommParam* found = &p.Param(0);
                EXPECT_FALSE(p.LookupParam("Name0", found)) << size << ' ' << second;
                EXPECT_EQ(found, nullptr);
            }
            EXPECT_TRUE(p.DeleteParam("Key"));
            EXPECT_EQ(p.ReadIntegerParam("Tail"), 7) << size << ' ' << second;
        }
    }
}

TEST(TCommParams, DeleteRemovesEveryParamOfTheNameInAnyCase)
{
    TCommParams p;
    p.CreateIntegerParam("A", 1);
    p.CreateIntegerParam("B", 2);
    p.CreateIntegerParam("a", 3);
    const size_t before = p.Serialize().size();
    EXPECT_TRUE(p.DeleteParam("a"));
    EXPECT_FALSE(p.DeleteParam("A"));
    EXPECT_EQ(p.Count(), 1);
    EXPECT_FALSE(p.ParamExists("A"));
    EXPECT_EQ(p.ReadIntegerParam("B"), 2);
    EXPECT_EQ(p.Serialize().size(), before - 2 * 11);
}

TEST(TCommParams, SerializeIsCachedUntilChange)
{
    TCommParams p;
    p.CreateIntegerParam("A", 1);
    const TBytes first = p.Serialize();
    EXPECT_EQ(&p.Serialize(), &p.Serialize());
    EXPECT_EQ(p.Serialize(), first);
    p.CreateIntegerParam("B", 2);
    EXPECT_EQ(p.Serialize().size(), first.size() + 11);
}

// The size of the form without building it: what the count ceiling of a container is measured against.
TEST(TCommParams, FormSizeIsTheLengthOfTheBinaryForm)
{
    TCommParams p;
    EXPECT_EQ(p.FormSize(), 5u);
    p.CreateIntegerParam("CO", 2);
    p.CreateStringParam("Nome", "São Paulo");
    p.CreateBytesParam(String(300, 'n'), TBytes(40, 1));
    const size_t built = p.FormSize();
    EXPECT_EQ(built, p.Serialize().size());
    EXPECT_EQ(p.FormSize(), built);
    TCommParams read;
    ASSERT_TRUE(read.Deserialize(p.Serialize()));
    EXPECT_EQ(read.FormSize(), built);
}

// A count follows the form that carries it: refused when the form could not hold that many items at the fewest
// bytes of one, or when they would take more than 16 bytes of memory per byte of the form; never below 4096
// items where the form has a byte for each.
TEST(PeerCounts, ACountFollowsTheBytesOfItsForm)
{
    // "REC0".."REC4999", each an empty Bytes parameter: 5000 * 9 bytes and 18890 digits.
    const TPeerItem rec = NumberedParam(3, 0, 0, 8);
    const TPeerItem big{1000, false, 0, 8};
    // Items of 8 bytes on the wire that take 1000 bytes in memory: the memory bounds them, not the wire.
    const TPeerItem heavy{8, false, 0, 1000};
    const struct {
        int64_t Count;
        size_t FormBytes;
        TPeerItem Item;
        bool Fits;
    } cases[] = {
        {0, 0, rec, true},
        {40, 40, big, true},                // within the floor, a byte for each
        {41, 40, big, false},
        {4096, 4096, big, true},
        {4097, 4097, big, false},
        {4096, 4095, rec, false},
        {5000, 63890, rec, true},           // exactly the fewest bytes of 5000 items
        {5000, 63889, rec, false},
        {4097, size_t(4097) * 1000, big, true},
        {600000, size_t(10) << 20, NumberedParam(3, 0, 0, 8), true},
        {800000, size_t(10) << 20, NumberedParam(3, 0, 0, 8), false},
        {-1, 8192, rec, false},
        {INT32_MIN, 8192, rec, false},
        {int64_t(INT32_MAX) + 1, SIZE_MAX, rec, false},
        {INT32_MAX, SIZE_MAX, rec, true},
        {4096, 4096, heavy, true},          // the floor holds whatever the items cost
        {(size_t(10) << 20) * 16 / 1000, size_t(10) << 20, heavy, true},
        {(size_t(10) << 20) * 16 / 1000 + 1, size_t(10) << 20, heavy, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeerCountFits(c.Count, c.FormBytes, c.Item), c.Fits) << c.Count << " in " << c.FormBytes << " bytes";
    EXPECT_EQ(kPeerCountFloor, 4096);
}

TEST(PeerCounts, NumberedItemsCountTheDigitsOfTheirIndexes)
{
    const struct {
        int64_t Count;
        TPeerItem Item;
        uint64_t Bytes;
    } cases[] = {
        {0, NumberedParam(3, 0, 0, 8), 0},
        {-5, NumberedParam(3, 0, 0, 8), 0},
        {1, NumberedParam(3, 0, 0, 8), 10},     // "REC0"
        {10, NumberedParam(3, 0, 0, 8), 100},   // "REC0".."REC9"
        {10, NumberedParam(3, 0, 1, 8), 101},   // "REC1".."REC10"
        {3, NumberedParam(2, 4, 98, 8), 3 * 12 + 2 + 2 + 3},
        {2, NumberedTextPiece(2, 1, 8), 2 * 5 + 2}, // "5-EV1:" and "5-EV2:" at the least
        {4, TPeerItem{7, false, 0}, 28},
        {INT32_MAX, TPeerItem{SIZE_MAX, false, 0}, UINT64_MAX},
        // Indexes past INT64_MAX still have 19 digits.
        {2, NumberedParam(0, 0, INT64_MAX, 8), 2 * 6 + 19 + 19},
        {INT32_MAX, NumberedParam(0, 0, INT64_MAX, 8), uint64_t(INT32_MAX) * (6 + 19)},
    };
    for (const auto& c : cases) EXPECT_EQ(PeerItemsBytes(c.Count, c.Item), c.Bytes) << c.Count;

    // What a container holds of numbered items is never less than their fewest bytes.
    for (int n : {1, 9, 10, 11, 99, 100, 101, 4097}) {
        TCommParams params;
        for (int i = 0; i < n; ++i) params.CreateBytesParam("REC" + std::to_string(i), {});
        EXPECT_EQ(params.FormSize() - 5, PeerItemsBytes(n, NumberedParam(3, 0, 0, 8))) << n;
    }
}

// Inside a peer load, a count's items must fit what the load has left before their list is made; the count
// takes nothing itself (the list's blocks are counted as they are made), and the rules of the form hold whatever
// the load could take.
TEST(PeerCounts, InsideAPeerLoadTheItemsMustFitWhatIsLeft)
{
    const TPeerItem item = NumberedParam(3, 0, 0, 100);
    {
        const TPeerLoad load = TPeerLoad::Apart(100 * 5000);
        EXPECT_FALSE(PeerCountFits(5000, 63889, item)); // the form cannot hold them
        EXPECT_TRUE(PeerCountFits(5000, 63890, item));
        EXPECT_TRUE(PeerCountFits(5000, 63890, item));
        EXPECT_EQ(TPeerLoad::Held(), 0u);
        EXPECT_FALSE(TPeerLoad::Refused());
    }
    const TPeerLoad load = TPeerLoad::Apart(100 * 5000 - 1);
    EXPECT_TRUE(PeerCountFits(0, 63890, item));
    EXPECT_FALSE(PeerCountFits(5000, 63890, item));
    EXPECT_TRUE(TPeerLoad::Refused());
}

// A parsed container is counted while it lives: a form of many small parameters is refused by a small load while
// it is built, before it holds much more than that load, and what a container held is counted no more once it
// is destroyed.
TEST(TCommParams, InsideAPeerLoadTheParametersAreCountedWhileTheyLive)
{
    TCommParams built;
    for (int i = 0; i < 1000; ++i) built.CreateBytesParam("", {});
    const TBytes form = built.Serialize();
    ASSERT_EQ(form.size(), 5u + 6 * 1000);

    const TPeerLoad load = TPeerLoad::Apart(uint64_t(1) << 20);
    for (int round = 0; round < 3; ++round) {
        TCommParams read;
        ASSERT_TRUE(read.Deserialize(form));
        // The parameters' objects and their slots.
        EXPECT_GT(TPeerLoad::Held(), 1000 * (sizeof(TCommParamBytes) + sizeof(void*)));
        read.ClearParams();
        EXPECT_LE(TPeerLoad::Held(), 1000 * sizeof(void*) + 64);
        ASSERT_TRUE(read.Deserialize(form));
    }
    EXPECT_EQ(TPeerLoad::Held(), 0u);

    constexpr uint64_t kSmall = 50 * 1000;
    const TPeerLoad small = TPeerLoad::Apart(kSmall);
    TCommParams refused;
    EXPECT_THROW(refused.Deserialize(form), EPeerLoadExceeded);
    EXPECT_EQ(refused.Count(), 0);
    // One parameter past the allowance at the most, and the exception that carries the refusal (the C++ runtime
    // takes it with malloc, which the load counts too).
    EXPECT_LT(TPeerLoad::Peak(), kSmall + 2 * sizeof(TCommParamBytes) + 64 + 1024);
}
