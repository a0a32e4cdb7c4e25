/*
 * Exercises the list library: TSimpleDataList sorting, sorted insertion, searches and index
 * errors, then object lists and dictionaries that either free their objects or leave them alone.
 * Sort order is checked against a value-swapping reference quicksort run on a vector copy, and
 * records tag equal keys so that the exact unstable order is pinned. TCounted bumps a shared
 * counter in its destructor, so each ownership test counts frees by reading one int. Lists are
 * compared with vectors through Items.
 */
#include "UListsLibrary.h"

#include "ListTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace fc;
using fc::test::Items;

namespace {

// ---- Fixtures --------------------------------------------------------------------------------------------

// Key orders the list; Tag tells equal keys apart so the exact (unstable) order can be checked.
struct TRec {
    int Key = 0;
    int Tag = 0;
    bool operator==(const TRec&) const = default;
};

class TRecList : public TSimpleDataList<TRec> {
protected:
    // Yields -1, 0 or 1 from Key alone, so records with equal keys compare equal; e.g. Key 3
    // against Key 5 gives 0 - 1 = -1.
    int CompareItems(const TRec& a, const TRec& b) const override { return (a.Key > b.Key) - (a.Key < b.Key); }
};

class TIntList : public TSimpleDataList<int> {
protected:
    // The two comparisons give the sign without computing a - b, which could overflow for ints of
    // opposite sign.
    int CompareItems(const int& a, const int& b) const override { return (a > b) - (a < b); }
};

// The sort as a straightforward value-swapping routine with a copied pivot; the list must give the same order.
template <class V, class Cmp>
void ReferenceQuickSort(std::vector<V>& a, int l, int r, Cmp cmp)
{
    // Declared outside the loops because the outer loop condition reads i after the partition
    // ends.
    int i, j;
    do {
        i = l;
        j = r;
        // The pivot is copied because the swaps may move whatever sits in the middle slot; e.g. l
        // = 0 and r = 6 take index 3.
        const V p = a[static_cast<size_t>((l + r) / 2)];
        do {
            while (cmp(a[static_cast<size_t>(i)], p) < 0) ++i;
            while (cmp(a[static_cast<size_t>(j)], p) > 0) --j;
            // The scans have not crossed, so the pair is exchanged and both sides step past it,
            // even when it is equal to the pivot.
            if (i <= j) {
                if (i != j) std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Only the left part recurses; the right part is handled by looping again with l = i.
        if (l < j) ReferenceQuickSort(a, l, j, cmp);
        l = i;
    } while (i < r);
}

// The destructor increments *Destroyed, so the int it points to must outlive every instance.
struct TCounted {
    explicit TCounted(int* destroyed, int value = 0) : Destroyed(destroyed), Value(value) {}
    ~TCounted() { ++*Destroyed; }
    int* Destroyed;
    int Value;
};

} // namespace

// ---- Sorting ---------------------------------------------------------------------------------------------

TEST(UListsLibrary, QuickSortGivesTheExactOrderOfTheAlgorithm)
{
    struct Case {
        const char* Name;
        int Size;
        int KeyRange; // 0: keys ascending, -1: descending, else random in [0, KeyRange)
    };
    const Case cases[] = {
        {"two", 2, 2},          {"three", 3, 2},          {"few duplicates", 10, 3}, {"many duplicates", 100, 5},
        {"wide keys", 500, 1000}, {"ascending", 50, 0},   {"descending", 50, -1},    {"all equal", 40, 1},
    };
    // A fixed seed keeps the random keys, and so the expected order, the same on every run.
    std::mt19937 rng(20240601);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TRec> values;
        for (int i = 0; i < c.Size; ++i) {
            // Tag is the insertion index; e.g. the descending case of size 50 gives keys 50 down
            // to 1.
            int key = c.KeyRange == 0 ? i : c.KeyRange == -1 ? c.Size - i : static_cast<int>(rng() % c.KeyRange);
            values.push_back({key, i});
        }
        TRecList list;
        for (const auto& v : values) list.Add(v);
        list.Sort();

        auto expected = values;
        // The reference sorts a copy of the insertion order with the same comparison over the
        // whole range 0 to Size - 1.
        ReferenceQuickSort(expected, 0, c.Size - 1,
                           [](const TRec& a, const TRec& b) { return (a.Key > b.Key) - (a.Key < b.Key); });
        EXPECT_EQ(Items(list), expected);
    }
}

TEST(UListsLibrary, BaseComparerHoldsEveryItemEqualYetSortStillMovesThem)
{
    // The base CompareItems answers 0: Sort runs the partition over equal items, which reorders them.
    TSimpleDataList<int> list;
    std::vector<int> values = {1, 2, 3, 4, 5, 6, 7};
    for (int v : values) list.Add(v);
    list.Sort();
    // With every comparison 0 the reference turns 1..7 into 5 6 7 4 1 2 3, and the list must end
    // in that same order.
    ReferenceQuickSort(values, 0, 6, [](int, int) { return 0; });
    EXPECT_EQ(Items(list), values);
}

TEST(UListsLibrary, SetSortedSortsAtOnceAndSetItemDoesNotResort)
{
    TIntList list;
    for (int v : {5, 1, 4}) list.Add(v);
    EXPECT_FALSE(list.Sorted());
    // Switching sorting on sorts the existing items at once.
    list.SetSorted(true);
    EXPECT_EQ(Items(list), (std::vector<int>{1, 4, 5}));
    // SetItem writes in place, so the list can hold 9 ahead of smaller items while still marked
    // sorted.
    list.SetItem(0, 9);
    EXPECT_EQ(Items(list), (std::vector<int>{9, 4, 5}));
    list.SetSorted(false);
    // Once unsorted, Add appends at the end and returns the index Count had, here 3.
    EXPECT_EQ(list.Add(0), 3);
}

// ---- Sorted insertion ------------------------------------------------------------------------------------

TEST(UListsLibrary, SortedAddInsertsBeforeTheEqualItemTheSearchMet)
{
    struct Case {
        std::vector<int> Keys;
        int Key;
        int Expected;
    };
    const Case cases[] = {
        {{}, 7, 0},
        {{1, 2, 3}, 0, 0},
        {{1, 2, 3}, 4, 3},
        {{1, 3}, 2, 1},
        {{1, 2, 2, 2, 3}, 2, 2}, // the first probe (index 2) is equal: answered at once
        {{2, 2, 2, 2}, 2, 1},    // not the first equal item: the one the search met
        {{1, 1, 2, 2, 2, 2}, 2, 2},
    };
    for (const auto& c : cases) {
        TRecList list;
        int tag = 0;
        for (int k : c.Keys) list.Add({k, tag++});
        // Sorting is switched on after the adds, so the list sorts the keys it already holds.
        list.SetSorted(true);
        // Tag 100 marks the new record, so reading it back at the returned index proves that is
        // where it landed.
        const int index = list.Add({c.Key, 100});
        EXPECT_EQ(index, c.Expected) << "key " << c.Key;
        EXPECT_EQ(list.GetItem(index), (TRec{c.Key, 100}));
        EXPECT_EQ(list.Count(), static_cast<int>(c.Keys.size()) + 1);
    }
}

TEST(UListsLibrary, InsertIntoASortedListIgnoresTheIndex)
{
    TIntList list;
    list.SetSorted(true);
    for (int v : {10, 30, 20}) list.Add(v);
    // On a sorted list the index is ignored: 25 goes between 20 and 30, and 5 goes first.
    list.Insert(0, 25);
    list.Insert(3, 5);
    EXPECT_EQ(Items(list), (std::vector<int>{5, 10, 20, 25, 30}));
}

TEST(UListsLibrary, InsertIntoAnUnsortedListKeepsTheIndexAndRefusesOneOutside)
{
    TIntList list;
    list.Add(1);
    list.Add(2);
    list.Insert(0, 0);
    list.Insert(3, 3); // at the count: appends
    EXPECT_EQ(Items(list), (std::vector<int>{0, 1, 2, 3}));
    // Index 5 lies past Count 4 and -1 before the start; both raise, and the unchanged count shows
    // nothing was added.
    EXPECT_THROW(list.Insert(5, 9), EListError);
    EXPECT_THROW(list.Insert(-1, 9), EListError);
    EXPECT_EQ(list.Count(), 4);
}

TEST(UListsLibrary, AssignCopiesInOrderAndSortsIntoASortedTarget)
{
    TIntList source;
    for (int v : {3, 1, 2}) source.Add(v);

    TIntList sorted;
    sorted.SetSorted(true);
    sorted.Add(99);
    // The 99 already present is gone afterwards, so Assign replaces the contents rather than
    // appending to them.
    sorted.Assign(&source);
    EXPECT_EQ(Items(sorted), (std::vector<int>{1, 2, 3}));

    TIntList plain;
    plain.Assign(&source);
    EXPECT_EQ(Items(plain), (std::vector<int>{3, 1, 2}));

    // Assigning a list to itself leaves its items and their order as they were.
    plain.Assign(&plain);
    EXPECT_EQ(Items(plain), (std::vector<int>{3, 1, 2}));

    // A null source empties the target.
    plain.Assign(nullptr);
    EXPECT_EQ(plain.Count(), 0);
}

// ---- Index errors and node moves -------------------------------------------------------------------------

TEST(UListsLibrary, IndexOutsideTheListRaises)
{
    TIntList list;
    list.Add(1);
    list.Add(2);
    // Covers -1, exactly Count (2) and far past it; every call must raise and leave the items
    // untouched.
    for (int bad : {-1, 2, 100}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(list.GetItem(bad), EListError);
        EXPECT_THROW(list.SetItem(bad, 0), EListError);
        EXPECT_THROW(list.Delete(bad), EListError);
        EXPECT_THROW(list.Exchange(0, bad), EListError);
        EXPECT_THROW(list.Exchange(bad, 0), EListError);
    }
    EXPECT_EQ(Items(list), (std::vector<int>{1, 2}));
    try {
        list.GetItem(7);
        FAIL();
    } catch (const EListError& e) {
        // The message carries the offending index in parentheses.
        EXPECT_STREQ(e.what(), "List index out of bounds (7)");
    }
}

TEST(UListsLibrary, ExchangeDeleteAndClear)
{
    TIntList list;
    for (int v : {1, 2, 3, 4}) list.Add(v);
    list.Exchange(0, 3);
    EXPECT_EQ(Items(list), (std::vector<int>{4, 2, 3, 1}));
    list.Delete(1);
    EXPECT_EQ(Items(list), (std::vector<int>{4, 3, 1}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// ---- Searches --------------------------------------------------------------------------------------------

TEST(UListsLibrary, BinarySearchModes)
{
    TIntList list;
    for (int v : {10, 20, 20, 30}) list.Add(v);
    // The comparer gets the item first and the key second, answering -1, 0 or 1.
    const auto cmp = [](int item, int key) { return (item > key) - (item < key); };
    struct Case {
        int Key;
        int Exact, AtOrBefore, AtOrAfter, Position;
    };
    // E.g. key 15: no exact match (-1), 10 at or before (0), the first 20 at or after (1),
    // position 1; key 35 has nothing at or after.
    const Case cases[] = {
        {5, -1, -1, 0, 0},  {10, 0, 0, 0, 0}, {15, -1, 0, 1, 1}, {20, 1, 1, 1, 1},
        {25, -1, 2, 3, 3},  {30, 3, 3, 3, 3}, {35, -1, 3, -1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(list.BinarySearch(c.Key, cmp, bsmExact), c.Exact);
        EXPECT_EQ(list.BinarySearch(c.Key, cmp, bsmAtOrBefore), c.AtOrBefore);
        EXPECT_EQ(list.BinarySearch(c.Key, cmp, bsmAtOrAfter), c.AtOrAfter);
        EXPECT_EQ(list.BinarySearch(c.Key, cmp, bsmPosition), c.Position);
    }
    // Mode 4 lies outside the four named modes and answers -1.
    EXPECT_EQ(list.BinarySearch(20, cmp, 4), -1);

    TIntList empty;
    // An empty list answers -1 in every mode, the position mode included.
    for (int mode = 0; mode <= 3; ++mode) EXPECT_EQ(empty.BinarySearch(1, cmp, mode), -1);
}

TEST(UListsLibrary, LinearSearchAnswersTheFirstMatch)
{
    TRecList list;
    list.Add({1, 0});
    list.Add({2, 1});
    list.Add({2, 2});
    // LinearSearch takes a yes/no predicate rather than an ordering, and stops at the first match.
    const auto byKey = [](const TRec& r, int key) { return r.Key == key; };
    EXPECT_EQ(list.LinearSearch(2, byKey), 1);
    EXPECT_EQ(list.LinearSearch(3, byKey), -1);
}

// ---- Object lists ----------------------------------------------------------------------------------------

TEST(UListsLibrary, OwningObjectListFreesOnDeleteClearAndDestruction)
{
    int destroyed = 0;
    {
        // Passing true makes the list own its objects, so removing an item deletes it.
        TSimpleObjectList<TCounted> list(true);
        for (int i = 0; i < 5; ++i) list.Add(new TCounted(&destroyed, i));
        list.Delete(0);
        EXPECT_EQ(destroyed, 1);
        // Remove by pointer in an owning list deletes the object as well.
        EXPECT_TRUE(list.Remove(list[0]));
        EXPECT_EQ(destroyed, 2);
        list.Clear();
        // Clear frees the three remaining objects, bringing the count to 5.
        EXPECT_EQ(destroyed, 5);
        list.Add(new TCounted(&destroyed));
        list.Add(new TCounted(&destroyed));
    }
    // The two objects added after Clear are freed when the list goes out of scope: 5 + 2 = 7.
    EXPECT_EQ(destroyed, 7);

    destroyed = 0;
    {
        TSimpleObjectOwnerList<TCounted> owner;
        // The owner variant owns its objects without a constructor argument.
        EXPECT_TRUE(owner.OwnsObjects());
        owner.Add(new TCounted(&destroyed));
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(UListsLibrary, NonOwningObjectListFreesNothing)
{
    int destroyed = 0;
    std::vector<std::unique_ptr<TCounted>> objects;
    for (int i = 0; i < 3; ++i) objects.push_back(std::make_unique<TCounted>(&destroyed, i));
    {
        TSimpleObjectList<TCounted> list;
        EXPECT_FALSE(list.OwnsObjects());
        for (auto& o : objects) list.Add(o.get());
        list.Delete(0);
        EXPECT_TRUE(list.Remove(objects[1].get()));
        list.Add(objects[0].get());
        list.Clear();
        list.Add(objects[2].get());
    }
    // Checked while the unique_ptrs still hold the objects, so any free by the list would already
    // show here.
    EXPECT_EQ(destroyed, 0);
}

TEST(UListsLibrary, IndexOfIsByIdentityAndRemoveOfAnAbsentObjectChangesNothing)
{
    int destroyed = 0;
    TSimpleObjectList<TCounted> list(true);
    auto* a = new TCounted(&destroyed, 7);
    auto* b = new TCounted(&destroyed, 7);
    list.Add(a);
    list.Add(b);
    // a and b carry equal values, so finding b at 1 shows IndexOf compares pointers, not contents.
    EXPECT_EQ(list.IndexOf(b), 1);
    EXPECT_TRUE(list.Contains(a));

    TCounted stranger(&destroyed, 7);
    EXPECT_EQ(list.IndexOf(&stranger), -1);
    EXPECT_FALSE(list.Contains(&stranger));
    // Removing an absent object answers false and must not delete it; the count stays 0.
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(destroyed, 0);
}

TEST(UListsLibrary, SortedObjectListStaysInAddressOrder)
{
    int destroyed = 0;
    std::vector<TCounted*> objects;
    for (int i = 0; i < 20; ++i) objects.push_back(new TCounted(&destroyed, i));
    {
        TSortedObjectList<TCounted> list(true);
        EXPECT_TRUE(list.Sorted());
        // Odd-numbered objects are added in descending order and even ones inserted at 0, yet all
        // land in address order.
        for (int i = 19; i >= 0; i -= 2) list.Add(objects[static_cast<size_t>(i)]);
        for (int i = 0; i < 20; i += 2) list.Insert(0, objects[static_cast<size_t>(i)]);
        list.SetSorted(false);
        // A sorted object list stays sorted even when asked to stop.
        EXPECT_TRUE(list.Sorted());

        // std::less gives a total order on pointers, so strictly increasing adjacent pairs prove
        // the address order.
        for (int i = 1; i < list.Count(); ++i) EXPECT_TRUE(std::less<TCounted*>{}(list[i - 1], list[i]));
        for (auto* o : objects) EXPECT_EQ(list[list.IndexOf(o)], o);

        TCounted stranger(&destroyed);
        EXPECT_EQ(list.IndexOf(&stranger), -1);
        EXPECT_TRUE(list.Remove(objects[3]));
        EXPECT_EQ(list.Count(), 19);
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 21); // the 20 objects and the stranger
}

TEST(UListsLibrary, SubclassOrderAppliesToObjectLists)
{
    struct TModel {
        std::string Name;
    };
    class TModelList : public TSimpleObjectOwnerList<TModel> {
    protected:
        // Orders models by Name, replacing the order the object list would otherwise use.
        int CompareItems(TModel* const& a, TModel* const& b) const override { return a->Name.compare(b->Name); }
    };
    TModelList list;
    for (const char* n : {"m", "c", "x", "a"}) list.Add(new TModel{n});
    // Sorting m c x a gives a c m x, and the later d goes to its sorted place, giving acdmx.
    list.SetSorted(true);
    list.Add(new TModel{"d"});
    std::string order;
    for (TModel* m : list) order += m->Name;
    EXPECT_EQ(order, "acdmx");
}

// ---- Dictionaries ----------------------------------------------------------------------------------------

TEST(UListsLibrary, StringDictionaryKeysIgnoreTheCaseOfAToZOnly)
{
    int destroyed = 0;
    // false means the dictionary does not own its values, which here are stack objects.
    TStringIndexedObjectDictionary<TCounted> dic(false);
    TCounted port(&destroyed, 1), accent(&destroyed, 2);
    dic.Add("Port", &port);
    EXPECT_EQ(dic.GetValue("PORT"), &port);
    EXPECT_EQ(dic.GetValue("port"), &port);
    // A key equal to an existing one apart from A to Z case counts as a duplicate and raises.
    EXPECT_THROW(dic.Add("pOrT", &accent), EListError);

    dic.Add("\xC3\x89t\xC3\xA9", &accent); // "Été"
    EXPECT_EQ(dic.GetValue("\xC3\xA9t\xC3\xA9"), nullptr); // "été": only A to Z fold
    // This key differs from the stored one only in the ASCII letter t, so it is found.
    EXPECT_EQ(dic.GetValue("\xC3\x89T\xC3\xA9"), &accent);
    EXPECT_EQ(dic.Count(), 2);
}

TEST(UListsLibrary, OwningDictionaryFreesRemovedReplacedAndRemainingValues)
{
    int destroyed = 0;
    // Each key differs in the one byte set for it, so the three are distinct.
    TKEVA k1, k2, k3;
    k1.Data[0] = 1;
    k2.Data[15] = 2;
    k3.Data[7] = 3;
    {
        TKEVAIndexedObjectOwnerDictionary<TCounted> dic;
        EXPECT_TRUE(dic.OwnsObjects());
        auto* first = new TCounted(&destroyed, 1);
        dic.Add(k1, first);
        // Setting the value already held frees nothing.
        dic.AddOrSetValue(k1, first); // the same object: kept
        EXPECT_EQ(destroyed, 0);
        // A different object replaces the old value, and the old one is freed.
        dic.AddOrSetValue(k1, new TCounted(&destroyed, 2));
        EXPECT_EQ(destroyed, 1);

        // The failed Add must not take the stack object; its own destructor at scope end adds one
        // to the final count.
        TCounted rejected(&destroyed);
        EXPECT_THROW(dic.Add(k1, &rejected), EListError);
        EXPECT_EQ(dic.GetValue(k1)->Value, 2);

        dic.Add(k2, new TCounted(&destroyed, 3));
        EXPECT_TRUE(dic.Remove(k2));
        EXPECT_EQ(destroyed, 2);
        EXPECT_FALSE(dic.Remove(k2));
        EXPECT_EQ(dic.GetValue(k2), nullptr);

        dic.Add(k3, new TCounted(&destroyed, 4));
        // Extract removes the entry without freeing the value, handing it to the caller to delete.
        TCounted* extracted = dic.Extract(k3);
        EXPECT_EQ(destroyed, 2);
        delete extracted;
        EXPECT_EQ(destroyed, 3);

        dic.Add(k2, new TCounted(&destroyed, 5));
        TCounted* found = nullptr;
        EXPECT_TRUE(dic.TryGetValue(k2, found));
        EXPECT_EQ(found->Value, 5);
        // A failed lookup also resets the out value to nullptr.
        EXPECT_FALSE(dic.TryGetValue(k3, found));
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(destroyed, 6); // k1's and k2's values at the end, and the rejected stack object
}

TEST(UListsLibrary, NonOwningDictionaryFreesNothing)
{
    int destroyed = 0;
    TCounted a(&destroyed), b(&destroyed);
    {
        TKEVAIndexedObjectDictionary<TCounted> dic(false);
        TKEVA k;
        dic.Add(k, &a);
        dic.AddOrSetValue(k, &b);
        dic.Remove(k);
        dic.Add(k, &a);
        dic.Clear();
        dic.Add(k, &b);
    }
    EXPECT_EQ(destroyed, 0);
}

TEST(UListsLibrary, ValueDictionaryRefusesDuplicatesAndMissingKeys)
{
    TKEVAIndexedDictionary<std::string> dic;
    TKEVA k;
    k.Data[3] = 9;
    dic.Add(k, "one");
    EXPECT_THROW(dic.Add(k, "two"), EListError);
    EXPECT_EQ(dic.Items(k), "one");
    dic.AddOrSetValue(k, "three");
    EXPECT_EQ(dic.Items(k), "three");
    // Items raises for a missing key, while TryGetValue answers false.
    EXPECT_THROW(dic.Items(TKEVA{}), EListError);
    std::string v;
    EXPECT_FALSE(dic.TryGetValue(TKEVA{}, v));
    EXPECT_TRUE(dic.Remove(k));
    EXPECT_EQ(dic.Count(), 0);
}
