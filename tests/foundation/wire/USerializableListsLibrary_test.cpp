#include "USerializableListsLibrary.h"

#include "ListTestSupport.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace fc;
using fc::test::Items;

namespace {

// ---- Writing container forms by hand, so the tests pin the bytes rather than trust the writer --------------

struct TRawParam {
    std::string Name;
    uint8_t Tag;
    TBytes Value;
};

void PutLE32(TBytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TBytes Form(const std::vector<TRawParam>& params)
{
    TBytes out{1};
    PutLE32(out, static_cast<uint32_t>(params.size()));
    for (const auto& p : params) {
        out.push_back(static_cast<uint8_t>(p.Name.size()));
        out.insert(out.end(), p.Name.begin(), p.Name.end());
        out.push_back(p.Tag);
        PutLE32(out, static_cast<uint32_t>(p.Value.size()));
        out.insert(out.end(), p.Value.begin(), p.Value.end());
    }
    return out;
}

TBytes Text(const std::string& s)
{
    return TBytes(s.begin(), s.end());
}

TBytes Int(int32_t v)
{
    TBytes out;
    PutLE32(out, static_cast<uint32_t>(v));
    return out;
}

TRawParam Count(int32_t n)
{
    return {"CO", ptInteger, Int(n)};
}

TRawParam Rec(int i, TBytes value)
{
    return {"REC" + std::to_string(i), ptBytes, std::move(value)};
}

TBytes StringItem(const std::string& s)
{
    return Form({{"Data", ptString, Text(s)}});
}

// A record with a field table: a lenient text field, then a strict Integer.
struct TItemRec {
    String Name;
    int32_t Count = 0;
    FC_RECORD(TItemRec, Name, Count)
    bool operator==(const TItemRec&) const = default;
};

TBytes ItemRecForm(const std::string& name, int32_t count)
{
    return Form({{"Name", ptString, Text(name)}, {"Count", ptInteger, Int(count)}});
}

} // namespace

// ---- Order of the text and date-and-time lists -----------------------------------------------------------

TEST(USerializableListsLibrary, SortedStringListIgnoresCase)
{
    struct Case {
        std::vector<std::string> Input;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {{"b", "A", "c"}, {"A", "b", "c"}},
        {{"beta", "Alpha", "ALPHA2", "alpha1"}, {"Alpha", "alpha1", "ALPHA2", "beta"}},
        {{"\xC3\xA9z", "\xC3\x89" "a"}, {"\xC3\x89" "a", "\xC3\xA9z"}}, // "éz", "Éa": É and é fold together
        {{"ab", "a", ""}, {"", "a", "ab"}},
    };
    for (const auto& c : cases) {
        TSerializableStringList list;
        list.SetSorted(true);
        for (const auto& s : c.Input) list.Add(s);
        EXPECT_EQ(Items(list), c.Expected);
    }
}

TEST(USerializableListsLibrary, DateTimeListOrdersByValueAndTravelsAsDateTime)
{
    TSerializableDateTimeList list;
    list.SetSorted(true);
    for (TDateTime d : {45000.75, 1.5, 45000.25}) list.Add(d);
    EXPECT_EQ(Items(list), (std::vector<TDateTime>{1.5, 45000.25, 45000.75}));

    TSerializableDateTimeList copy;
    EXPECT_TRUE(copy.Deserialize(list.Serialize()));
    EXPECT_EQ(Items(copy), Items(list));

    // A Double "Data" is of another kind: the item does not decode.
    TDateTime value = 7;
    TBytes asDouble = Form({{"Data", ptDouble, TBytes(8, 0)}});
    EXPECT_FALSE(copy.DeserializeItem(value, asDouble));
    EXPECT_EQ(value, 7);
}

// ---- The "CO" / "REC<i>" form ----------------------------------------------------------------------------

TEST(USerializableListsLibrary, TwoItemStringListFormIsPinned)
{
    TSerializableStringList list;
    list.Add("x");
    list.Add("yz");
    const TBytes expected = test::Hex(
        "01 03000000"
        "  02 434F   01 04000000 02000000"                                    // CO = 2
        "  04 52454330 09 10000000 01 01000000 04 44617461 08 01000000 78"    // REC0: "Data" = "x"
        "  04 52454331 09 11000000 01 01000000 04 44617461 08 02000000 797A"); // REC1: "Data" = "yz"
    EXPECT_EQ(test::ToHex(list.Serialize()), test::ToHex(expected));

    TSerializableStringList back;
    back.Add("stale");
    EXPECT_TRUE(back.Deserialize(expected));
    EXPECT_EQ(Items(back), (std::vector<std::string>{"x", "yz"}));
}

TEST(USerializableListsLibrary, MissingRecStopsTheLoadKeepingTheItemsBefore)
{
    TSerializableStringList list;
    EXPECT_FALSE(list.Deserialize(Form({Count(3), Rec(0, StringItem("a")), Rec(1, StringItem("b"))})));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));

    // A REC of another kind is as good as missing.
    EXPECT_FALSE(list.Deserialize(Form({Count(2), Rec(0, StringItem("a")), {"REC1", ptString, Text("b")}})));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a"}));
}

// The failed item is kept as its decoding left it, and the load ends there: never a copy of it per index.
TEST(USerializableListsLibrary, ItemThatDoesNotDecodeEndsTheLoad)
{
    // REC1 lacks "Data": the text keeps REC0's value, and REC2 is never read.
    TSerializableStringList list;
    const TBytes bad = Form({{"Other", ptString, Text("b")}});
    EXPECT_FALSE(list.Deserialize(Form({Count(3), Rec(0, StringItem("a")), Rec(1, bad), Rec(2, StringItem("c"))})));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "a"}));

    // A record: fields read before the failure take their new values, the rest keep the previous item's.
    TSerializableSimpleDataList<TItemRec> records;
    const TBytes nameOnly = Form({{"Name", ptString, Text("n1")}});
    EXPECT_FALSE(records.Deserialize(
        Form({Count(3), Rec(0, ItemRecForm("n0", 5)), Rec(1, nameOnly), Rec(2, ItemRecForm("n2", 9))})));
    EXPECT_EQ(Items(records), (std::vector<TItemRec>{{"n0", 5}, {"n1", 5}}));

    // Item bytes that are not a container fail the item and leave it as the item before.
    TSerializableSimpleDataList<TItemRec> damaged;
    EXPECT_FALSE(damaged.Deserialize(Form({Count(2), Rec(0, ItemRecForm("n0", 5)), Rec(1, TBytes{1, 2, 3})})));
    EXPECT_EQ(Items(damaged), (std::vector<TItemRec>{{"n0", 5}, {"n0", 5}}));

    // A large failed item followed by a count the form could hold: one copy, not one per index.
    const TBytes bigName = Form({{"Name", ptString, Text(String(100000, 'x'))}});
    TSerializableSimpleDataList<TItemRec> big;
    EXPECT_FALSE(big.Deserialize(Form({Count(20000), Rec(0, bigName), {"PAD", ptBytes, TBytes(300000, 0)}})));
    EXPECT_EQ(big.Count(), 1);
}

TEST(USerializableListsLibrary, NoBytesGiveAnEmptyListAndUnreadableBytesFail)
{
    const struct {
        TBytes Data;
        bool Result;
    } cases[] = {{TBytes{}, true}, {TBytes{0xFF, 0x00, 0x12}, false}};
    for (const auto& c : cases) {
        TSerializableStringList list;
        list.Add("stale");
        EXPECT_EQ(list.Deserialize(c.Data), c.Result);
        EXPECT_EQ(list.Count(), 0);
    }
}

// The count is read leniently and only ever within the ceiling; items are added as they are read, so a count
// past the items present ends with the ones read.
TEST(USerializableListsLibrary, CountIsReadLenientlyAndRefusedPastTheCeiling)
{
    const TRawParam padding{"PAD", ptBytes, TBytes(8192, 0)};
    struct Case {
        const char* Name;
        TBytes Data;
        bool Result;
        int Items;
    };
    const Case cases[] = {
        {"no CO", Form({Rec(0, StringItem("a"))}), true, 0},
        {"CO of another kind", Form({{"CO", ptString, Text("1")}, Rec(0, StringItem("a"))}), true, 0},
        {"CO past the items present", Form({Count(5), Rec(0, StringItem("a")), Rec(1, StringItem("b"))}), false, 2},
        {"CO of the ceiling", Form({Count(4096), Rec(0, StringItem("a")), padding}), false, 1},
        // Refused before anything is added.
        {"negative CO", Form({Count(-4), Rec(0, StringItem("a"))}), false, 0},
        {"CO past the ceiling", Form({Count(4097), Rec(0, StringItem("a")), padding}), false, 0},
        {"huge CO", Form({Count(1000000000), Rec(0, StringItem("a")), Rec(1, StringItem("b"))}), false, 0},
        {"CO past the bytes of its form", Form({Count(100), Rec(0, StringItem("a"))}), false, 0},
        {"CO sent twice", Form({Count(1), Rec(0, StringItem("a")), Count(1)}), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSerializableStringList list;
        list.Add("old");
        EXPECT_EQ(list.Deserialize(c.Data), c.Result);
        EXPECT_EQ(list.Count(), c.Items);
    }
}

TEST(USerializableListsLibrary, GenericListOfTextsTravelsAsEmptyItems)
{
    TSerializableSimpleDataList<String> list;
    list.Add("a");
    list.Add("b");
    const TBytes data = list.Serialize();
    EXPECT_EQ(data, Form({Count(2), Rec(0, {}), Rec(1, {})}));

    TSerializableSimpleDataList<String> back;
    EXPECT_FALSE(back.Deserialize(data));
    EXPECT_EQ(Items(back), (std::vector<std::string>{""}));
}

TEST(USerializableListsLibrary, RecordListRoundTripsByItsFieldTable)
{
    TSerializableSimpleDataList<TItemRec> list;
    list.Add({"first", 1});
    list.Add({"second", -2});
    const TBytes data = list.Serialize();
    EXPECT_EQ(data, Form({Count(2), Rec(0, ItemRecForm("first", 1)), Rec(1, ItemRecForm("second", -2))}));

    TSerializableSimpleDataList<TItemRec> back;
    EXPECT_TRUE(back.Deserialize(data));
    EXPECT_EQ(Items(back), Items(list));
}

TEST(USerializableListsLibrary, LoadIntoASortedListAddsAtTheSortedPlace)
{
    TSerializableStringList list;
    list.SetSorted(true);
    EXPECT_TRUE(list.Deserialize(
        Form({Count(3), Rec(0, StringItem("c")), Rec(1, StringItem("A")), Rec(2, StringItem("b"))})));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "b", "c"}));
}

// A load or an Assign into a sorted list puts it in order once: items equal without regard to case keep the
// order they came in, and a descending load comes out ascending.
TEST(USerializableListsLibrary, LoadIntoASortedListKeepsArrivalOrderAmongEqualItems)
{
    struct Case {
        std::vector<std::string> Input;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {{"b", "a", "B", "c", "A", "b"}, {"a", "A", "b", "B", "b", "c"}},
        {{"x", "X", "x", "X", "x"}, {"x", "X", "x", "X", "x"}},
        {{"e", "D", "c", "B", "a"}, {"a", "B", "c", "D", "e"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<TRawParam> form{Count(static_cast<int32_t>(c.Input.size()))};
        TSerializableStringList unsorted;
        for (const std::string& s : c.Input) {
            form.push_back(Rec(static_cast<int>(form.size()) - 1, StringItem(s)));
            unsorted.Add(s);
        }
        TSerializableStringList loaded, assigned;
        loaded.SetSorted(true);
        assigned.SetSorted(true);
        EXPECT_TRUE(loaded.Deserialize(Form(form)));
        assigned.Assign(&unsorted);
        EXPECT_EQ(Items(loaded), c.Expected);
        EXPECT_EQ(Items(assigned), c.Expected);
        // Afterwards a single Add still goes to its sorted place.
        loaded.Add("bb");
        const std::vector<std::string> items = Items(loaded);
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
            return CompareTextAZ(a, b) < 0;
        }));
    }
}

// A sorted string list sorts a load on its keys: the order is exactly a stable sort by its own comparison,
// which folds case beyond A to Z, for every order a key could get wrong.
TEST(USerializableListsLibrary, LoadIntoASortedListGivesTheComparisonsOrder)
{
    struct TExposed : TSerializableStringList {
        using TSerializableStringList::CompareItems;
    };
    const TExposed order;
    for (const std::vector<String>& names : fc::test::SortOrderCases()) {
        SCOPED_TRACE(names.empty() ? String("(none)") : names[0]);
        TSerializableStringList unsorted, loaded, assigned;
        for (const String& name : names) unsorted.Add(name);
        loaded.SetSorted(true);
        assigned.SetSorted(true);
        EXPECT_TRUE(loaded.Deserialize(unsorted.Serialize()));
        assigned.Assign(&unsorted);
        const auto expected =
            fc::test::StablySorted(names, [&](const String& a, const String& b) { return order.CompareItems(a, b); });
        EXPECT_EQ(Items(loaded), expected);
        EXPECT_EQ(Items(assigned), expected);
    }
}

TEST(USerializableListsLibrary, SaveParamsWritesIntoAGivenContainer)
{
    TSerializableStringList list;
    list.Add("q");
    TCommParams params;
    params.CreateStringParam("Before", "x");
    EXPECT_TRUE(list.SaveParams(params));
    ASSERT_EQ(params.Count(), 3);
    EXPECT_EQ(params.ReadIntegerParam("CO"), 1);
    EXPECT_EQ(params.ReadBytesParam("REC0"), StringItem("q"));
}

namespace {

// A record with a text too long for the text's own buffer: every item of its list holds it on the heap.
struct TLongTextRec {
    String Icon = "A default file name.png";
    String Short = "Short";
    int32_t Count = 0;
    FC_RECORD(TLongTextRec, Icon, Short, Count)
};

} // namespace

// A list's load is charged what its items hold, their texts on the heap too, and ends at the item past what the
// load has left: what a count announced is checked before the list is made, what the items make as they come.
TEST(USerializableListsLibrary, ALoadIsChargedWhatItsItemsHoldAndEndsPastItsAllowance)
{
    constexpr int kItems = 2000;
    std::vector<TRawParam> params{Count(kItems)};
    const std::string icon(100, 'i');
    const TBytes itemForm = Form({{"Icon", ptString, Text(icon)}, {"Short", ptString, Text("s")}, {"Count", ptInteger, Int(1)}});
    for (int i = 0; i < kItems; ++i) params.push_back({"REC" + std::to_string(i), ptBytes, itemForm});
    TCommParams form;
    ASSERT_TRUE(form.Deserialize(Form(params)));
    // An item holds its node and its text on the heap.
    const uint64_t item = sizeof(TSimpleDataListNode<TLongTextRec>) + icon.size() + 1;
    uint64_t held = 0;
    {
        TSerializableSimpleDataList<TLongTextRec> list;
        const TPeerLoad load = TPeerLoad::Apart(uint64_t(1) << 30);
        EXPECT_TRUE(list.LoadParams(form));
        EXPECT_EQ(list.Count(), kItems);
        held = TPeerLoad::Held();
        EXPECT_GE(held, kItems * item);
    }
    // Between what the count announced and what the items hold: the load ends on the way, never far past it.
    TSerializableSimpleDataList<TLongTextRec> list;
    const uint64_t allowance = (kItems * list.ItemMemory() + held) / 2;
    const TPeerLoad load = TPeerLoad::Apart(allowance);
    EXPECT_FALSE(list.LoadParams(form));
    EXPECT_GT(list.Count(), 0);
    EXPECT_LT(list.Count(), kItems);
    EXPECT_TRUE(TPeerLoad::Refused());
    EXPECT_LT(TPeerLoad::Peak(), allowance + 4 * item);
}
