/*
 * Tests how TSerializableStringArray round-trips through a TCommParams container: an integer Count
 * followed by string entries Item0, Item1, and so on. Reads tolerate missing or mistyped items and
 * a missing or mistyped count, turning them into empty texts or zero. Reads refuse bytes that are
 * not a container, a cut container, a negative count, a count the blob is too small for, and a
 * count above 4096. A refused read keeps the previous items. Make builds arrays and Blob builds
 * hand-made containers.
 */
#include "UArrayLibrary.h"
#include "UCommunicationLibrary.h"

#include <gtest/gtest.h>

#include <climits>

using namespace fc;

namespace {

TSerializableStringArray Make(TStringArray items)
{
    TSerializableStringArray a;
    a.Items = std::move(items);
    return a;
}

// Blob lets a case write any parameters, including names and types the array itself never writes.
TBytes Blob(void (*fill)(TCommParams&))
{
    TCommParams p;
    fill(p);
    return p.Serialize();
}

// Arrays start with these items, so a test can tell whether a read replaced them or left them.
const TStringArray Previous{"kept", "as", "before"};

} // namespace

TEST(TSerializableStringArray, RoundTripKeepsOrderEmptyAndNonAsciiTexts)
{
    const TStringArray items{"first", "", "S\xC3\xA3o Paulo", "last"};
    // The target starts full, so the check shows the read replaces the items rather than appending
    // to them.
    TSerializableStringArray back = Make(Previous);
    ASSERT_TRUE(back.Deserialize(Make(items).Serialize()));
    EXPECT_EQ(back.Items, items);
    EXPECT_EQ(back.GetCount(), 4);
}

TEST(TSerializableStringArray, SerializedFormIsCountAndNumberedItems)
{
    TCommParams p;
    ASSERT_TRUE(p.Deserialize(Make({"a", "b"}).Serialize()));
    // The count comes first, then one parameter per item in order.
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p.Param(0).Name(), "Count");
    EXPECT_EQ(p.Param(0).GetParamType(), ptInteger);
    EXPECT_EQ(p.ReadIntegerParam("Count"), 2);
    EXPECT_EQ(p.Param(1).GetParamType(), ptString);
    EXPECT_EQ(p.ReadStringParam("Item0"), "a");
    EXPECT_EQ(p.ReadStringParam("Item1"), "b");
}

TEST(TSerializableStringArray, EmptyArraySerializesCountZeroAndReadsBackEmpty)
{
    TCommParams p;
    ASSERT_TRUE(p.Deserialize(TSerializableStringArray().Serialize()));
    EXPECT_EQ(p.Count(), 1);
    EXPECT_EQ(p.ReadIntegerParam("Count"), 0);

    TSerializableStringArray back = Make(Previous);
    ASSERT_TRUE(back.Deserialize(TSerializableStringArray().Serialize()));
    EXPECT_EQ(back.GetCount(), 0);
}

// Missing or mistyped entries read as empty texts, a missing or mistyped count as zero.
TEST(TSerializableStringArray, LenientReadsOfIncompleteBlobs)
{
    struct Case {
        const char* Name;
        TBytes Data;
        TStringArray Expected;
    };
    const Case cases[] = {
        {"count 3, only Item0",
         Blob([](TCommParams& p) {
             p.CreateIntegerParam("Count", 3);
             p.CreateStringParam("Item0", "x");
         }),
         {"x", "", ""}},
        {"item of another kind",
         Blob([](TCommParams& p) {
             p.CreateIntegerParam("Count", 2);
             p.CreateStringParam("Item0", "x");
             p.CreateIntegerParam("Item1", 5);
         }),
         {"x", ""}},
        {"count of the ceiling, only Item0",
         Blob([](TCommParams& p) {
             // The padding makes the blob large enough for 4096 entries, so the case checks only
             // that a count at the ceiling is accepted.
             p.CreateIntegerParam("Count", 4096);
             p.CreateStringParam("Item0", "x");
             p.CreateBytesParam("PAD", TBytes(8192, 0));
         }),
         [] {
             // Items 1 through 4095 are absent from the blob and read as empty texts.
             TStringArray items(4096);
             items[0] = "x";
             return items;
         }()},
        {"no count", Blob([](TCommParams& p) { p.CreateStringParam("Item0", "x"); }), {}},
        {"count as text",
         Blob([](TCommParams& p) {
             // A count stored as text reads as zero, so the present Item0 is ignored.
             p.CreateStringParam("Count", "1");
             p.CreateStringParam("Item0", "x");
         }),
         {}},
        {"names ignore case",
         Blob([](TCommParams& p) {
             p.CreateIntegerParam("COUNT", 1);
             p.CreateStringParam("item0", "y");
         }),
         {"y"}},
    };
    for (const Case& c : cases) {
        TSerializableStringArray a = Make(Previous);
        EXPECT_TRUE(a.Deserialize(c.Data)) << c.Name;
        EXPECT_EQ(a.Items, c.Expected) << c.Name;
    }
}

TEST(TSerializableStringArray, RefusedBlobsLeaveTheArrayAsItWas)
{
    struct Case {
        const char* Name;
        TBytes Data;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"not a container", {0x07, 0x01, 0x02}},
        {"container cut short", [] {
             TBytes b = Make({"abc", "def"}).Serialize();
             // Dropping the last two bytes cuts the container short.
             b.resize(b.size() - 2);
             return b;
         }()},
        {"negative count", Blob([](TCommParams& p) { p.CreateIntegerParam("Count", -1); })},
        // A count the blob cannot be sized to must not size the array.
        {"count beyond the blob", Blob([](TCommParams& p) { p.CreateIntegerParam("Count", INT_MAX); })},
        {"count past the ceiling", Blob([](TCommParams& p) {
             // 4097 is one past the ceiling. The long item keeps the blob large enough that the
             // refusal comes from the ceiling, not from the size check.
             p.CreateIntegerParam("Count", 4097);
             p.CreateStringParam("Item0", String(8192, 'x'));
         })},
    };
    for (const Case& c : cases) {
        TSerializableStringArray a = Make(Previous);
        EXPECT_FALSE(a.Deserialize(c.Data)) << c.Name;
        // A refused read leaves the earlier items in place.
        EXPECT_EQ(a.Items, Previous) << c.Name;
    }
}

TEST(TSerializableStringArray, ClearAndCount)
{
    TSerializableStringArray a = Make({"a", "b", "c"});
    EXPECT_EQ(a.GetCount(), 3);
    a.Clear();
    EXPECT_EQ(a.GetCount(), 0);
}
