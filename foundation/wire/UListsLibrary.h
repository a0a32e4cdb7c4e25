// The system's own generic lists and dictionaries. Every list of the system is an instance or a subclass of
// these templates: items sit in nodes of their own, sorted lists insert at their place, object lists hold raw
// pointers and free them when they own them.
#pragma once

#include "UBaseTypes.h"
#include "UFuncoes.h"
#include "UKEVALibrary.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fc {

// Raised for an index outside the list, a duplicate key and a missing key.
class EListError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

[[noreturn]] void ThrowListIndexError(int index);
[[noreturn]] void ThrowDuplicateKey();
[[noreturn]] void ThrowKeyNotFound();

// BinarySearch modes.
enum TBinarySearchMode : int {
    bsmExact = 0,      // the item equal to the key, else -1
    bsmAtOrBefore = 1, // the equal item, else the last one below the key, else -1
    bsmAtOrAfter = 2,  // the equal item, else the first one above the key, else -1
    bsmPosition = 3,   // the first position not below the key (count - 1 when every item is below)
};

// ---- Type-erased core: the node vector and the search and sort algorithms, compiled once ----------------

class TListNode {
public:
    virtual ~TListNode() = default;
};

// Compares one node with a key held by the caller; a function pointer and a context, so no allocation.
struct TNodeProbe {
    const void* Context;
    int (*Compare)(const void* context, const TListNode& node);
    int operator()(const TListNode& node) const { return Compare(Context, node); }
};

// The text a list orders its items by and how it compares it: lists ordered by one text of their items name
// it, and a load sorts on keys read once per item instead of comparing items N log N times.
enum class TSortTextOrder : uint8_t {
    None,     // the order is CompareItems' alone
    FoldedAZ, // CompareTextAZ
    Folded,   // CompareTextIgnoringCase
};
struct TSortText {
    std::string_view Text;
    TSortTextOrder Order = TSortTextOrder::None;
};

class TSimpleDataListBase {
public:
    TSimpleDataListBase(const TSimpleDataListBase&) = delete;
    TSimpleDataListBase& operator=(const TSimpleDataListBase&) = delete;

    int Count() const { return static_cast<int>(FNodes.size()); }
    int GetCount() const { return Count(); }
    bool Sorted() const { return FSorted; }

protected:
    TSimpleDataListBase() = default;
    virtual ~TSimpleDataListBase();

    // Ordering of two nodes' items (CompareItems of the typed list).
    virtual int CompareNodes(const TListNode& a, const TListNode& b) const = 0;
    // ReleaseItem of the node's item.
    virtual void ReleaseNode(TListNode& node) = 0;
    // ItemSortText of the node's item.
    virtual TSortText NodeSortText(const TListNode& node) const = 0;

    void CheckIndex(int index) const;
    void InsertNode(int index, std::unique_ptr<TListNode> node);
    std::unique_ptr<TListNode> ExtractNode(int index);
    void ExchangeNodes(int index1, int index2);
    // Releases and frees every node; the list is already empty while the items are released.
    void ClearNodes();
    void QuickSortNodes(int l, int r);
    // One stable sort: equal items keep the order they stand in.
    void StableSortNodes();
    // The same on the keys of NodeSortText; false, changing nothing, when they cannot be used.
    bool StableSortNodesByText(TSortTextOrder order);
    void SortNodesByText(TSortTextOrder order);
    // Of each run of equal neighbours only the last stays; the others are released and freed.
    void KeepLastOfEqualRuns();
    int FindNodePos(TNodeProbe probe) const;
    int BinarySearchNodes(TNodeProbe probe, int mode) const;

    std::vector<std::unique_ptr<TListNode>> FNodes;
    bool FSorted = false;
    bool FLoading = false;
};

// ---- TSimpleDataList<T>: an ordered list of values ---------------------------------------------------------

template <class T>
class TSimpleDataListNode final : public TListNode {
public:
    explicit TSimpleDataListNode(const T& value) : Data(value) {}
    T Data;
};

// A subclass that overrides ReleaseItem or Clear must call Clear in its own destructor: a base destructor
// cannot reach the override.
template <class T>
class TSimpleDataList : public TSimpleDataListBase {
public:
    using ItemType = T;
    using Node = TSimpleDataListNode<T>;

    TSimpleDataList() = default;
    ~TSimpleDataList() override { ClearNodes(); }

    // Held around adding many items: meanwhile a sorted list's Add and Insert append, and at the end the list is
    // put in order once, stably. Equal items keep their arrival order, and items in any order cost N log N
    // instead of an insertion each. Nested loads end with the outermost.
    class TLoad {
    public:
        explicit TLoad(TSimpleDataList& list) : FList(list), FOuter(!list.FLoading) { list.FLoading = true; }
        ~TLoad()
        {
            if (!FOuter) return;
            FList.FLoading = false;
            if (FList.FSorted) FList.LoadEnded();
        }
        TLoad(const TLoad&) = delete;
        TLoad& operator=(const TLoad&) = delete;

    private:
        TSimpleDataList& FList;
        const bool FOuter;
    };
    bool Loading() const { return FLoading; }

    // ---- Virtual operations
    virtual void SetSorted(bool value)
    {
        FSorted = value;
        if (value) Sort();
    }
    virtual int Add(const T& data)
    {
        auto node = CreateNode(data);
        const int index = FSorted && !FLoading ? FindPos(node->Data) : Count();
        InsertNode(index, std::move(node));
        return index;
    }
    // Sorted lists ignore the index and insert at the item's place.
    virtual void Insert(int index, const T& data)
    {
        auto node = CreateNode(data);
        if (FSorted)
            index = FLoading ? Count() : FindPos(node->Data);
        else if (index < 0 || index > Count())
            ThrowListIndexError(index);
        InsertNode(index, std::move(node));
    }
    virtual void Clear() { ClearNodes(); }
    virtual void Delete(int index)
    {
        auto node = ExtractNode(index);
        ReleaseItem(static_cast<Node&>(*node).Data);
    }
    virtual void Exchange(int index1, int index2) { ExchangeNodes(index1, index2); }
    virtual void Sort()
    {
        if (Count() >= 2) QuickSort(0, Count() - 1);
    }
    // Clear, then Add of every item of the source in its order (nothing more when there is no source); a list
    // assigned to itself stays as it is.
    virtual void Assign(const TSimpleDataList* list)
    {
        if (list == this) return;
        Clear();
        if (!list) return;
        TLoad load(*this);
        for (const auto& n : list->FNodes) Add(static_cast<const Node&>(*n).Data);
    }

    // ---- Items: references stay valid until the list changes
    const T& GetItem(int index) const
    {
        CheckIndex(index);
        return static_cast<const Node&>(*FNodes[static_cast<size_t>(index)]).Data;
    }
    const T& operator[](int index) const { return GetItem(index); }
    void SetItem(int index, const T& value)
    {
        CheckIndex(index);
        static_cast<Node&>(*FNodes[static_cast<size_t>(index)]).Data = value;
    }

    // ---- Search and order
    // Sorts the items l to r; nothing when l >= r.
    void QuickSort(int l, int r)
    {
        if (l >= r) return;
        CheckIndex(l);
        CheckIndex(r);
        QuickSortNodes(l, r);
    }
    // The insertion place of a value in a sorted list: before an equal item met by the search.
    int FindPos(const T& value) const
    {
        auto cmp = [this, &value](const TListNode& n) { return CompareItems(static_cast<const Node&>(n).Data, value); };
        return FindNodePos(MakeProbe(cmp));
    }
    // comparer(item, key) answers negative, zero or positive; mode is a TBinarySearchMode.
    template <class K, class Comparer>
    int BinarySearch(const K& key, Comparer&& comparer, int mode) const
    {
        auto cmp = [&key, &comparer](const TListNode& n) {
            return static_cast<int>(comparer(static_cast<const Node&>(n).Data, key));
        };
        return BinarySearchNodes(MakeProbe(cmp), mode);
    }
    // The first index whose item matcher(item, key) accepts, or -1.
    template <class K, class Matcher>
    int LinearSearch(const K& key, Matcher&& matcher) const
    {
        for (size_t i = 0; i < FNodes.size(); ++i)
            if (matcher(static_cast<const Node&>(*FNodes[i]).Data, key)) return static_cast<int>(i);
        return -1;
    }

    // ---- Iteration over the items in list order
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        const_iterator() = default;
        explicit const_iterator(std::vector<std::unique_ptr<TListNode>>::const_iterator it) : FIt(it) {}
        const T& operator*() const { return static_cast<const Node&>(**FIt).Data; }
        const T* operator->() const { return &**this; }
        const_iterator& operator++()
        {
            ++FIt;
            return *this;
        }
        const_iterator operator++(int)
        {
            auto old = *this;
            ++FIt;
            return old;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        std::vector<std::unique_ptr<TListNode>>::const_iterator FIt;
    };
    const_iterator begin() const { return const_iterator(FNodes.begin()); }
    const_iterator end() const { return const_iterator(FNodes.end()); }

protected:
    virtual std::unique_ptr<Node> CreateNode(const T& value) { return std::make_unique<Node>(value); }
    // The end of a load into a sorted list: its items are put in order.
    virtual void LoadEnded() { StableSortNodes(); }
    // Called for each item that Delete or Clear removes.
    virtual void ReleaseItem(T& item) { (void)item; }
    // What CompareItems orders the item by, when that is one text of it under one comparison, the same for
    // every item; the base has none.
    virtual TSortText ItemSortText(const T& item) const
    {
        (void)item;
        return {};
    }
    // The list's order; the base holds every item equal.
    virtual int CompareItems(const T& a, const T& b) const
    {
        (void)a;
        (void)b;
        return 0;
    }

    int CompareNodes(const TListNode& a, const TListNode& b) const final
    {
        return CompareItems(static_cast<const Node&>(a).Data, static_cast<const Node&>(b).Data);
    }
    void ReleaseNode(TListNode& node) final { ReleaseItem(static_cast<Node&>(node).Data); }
    TSortText NodeSortText(const TListNode& node) const final { return ItemSortText(static_cast<const Node&>(node).Data); }

private:
    template <class F>
    static TNodeProbe MakeProbe(const F& f)
    {
        return TNodeProbe{&f, [](const void* ctx, const TListNode& n) { return (*static_cast<const F*>(ctx))(n); }};
    }
};

// Compiled once in the unit: the instances on texts, Integer and date-and-time values.
extern template class TSimpleDataList<String>;
extern template class TSimpleDataList<int32_t>;
extern template class TSimpleDataList<TDateTime>;

// ---- Object lists: raw pointers, freed on removal when the list owns them -----------------------------------

template <class T>
class TSimpleObjectList : public TSimpleDataList<T*> {
public:
    explicit TSimpleObjectList(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
    ~TSimpleObjectList() override { this->Clear(); }

    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }

    // The first index holding this very object, or -1.
    virtual int IndexOf(const T* obj) const
    {
        return this->LinearSearch(obj, [](T* item, const T* key) { return item == key; });
    }
    virtual bool Contains(const T* obj) const { return IndexOf(obj) >= 0; }
    // Deletes (and so frees, when owning) the object; false when it is not in the list.
    virtual bool Remove(const T* obj)
    {
        const int index = IndexOf(obj);
        if (index < 0) return false;
        this->Delete(index);
        return true;
    }

protected:
    void ReleaseItem(T*& item) override
    {
        static_assert(sizeof(T) > 0, "an object list frees its objects: T must be complete");
        if (FOwnsObjects) {
            T* obj = item;
            item = nullptr;
            delete obj;
        }
    }

private:
    bool FOwnsObjects;
};

template <class T>
class TSimpleObjectOwnerList : public TSimpleObjectList<T> {
public:
    TSimpleObjectOwnerList() : TSimpleObjectList<T>(true) {}
    explicit TSimpleObjectOwnerList(bool ownsObjects) : TSimpleObjectList<T>(ownsObjects) {}
};

// Always sorted by object address, so IndexOf is a binary search.
template <class T>
class TSortedObjectList : public TSimpleObjectList<T> {
public:
    explicit TSortedObjectList(bool ownsObjects = false) : TSimpleObjectList<T>(ownsObjects) { SetSorted(true); }

    void SetSorted(bool value) override
    {
        (void)value;
        TSimpleObjectList<T>::SetSorted(true);
    }
    int IndexOf(const T* obj) const override
    {
        return this->BinarySearch(obj, [](T* item, const T* key) { return CompareAddresses(item, key); }, bsmExact);
    }

protected:
    int CompareItems(T* const& a, T* const& b) const override { return CompareAddresses(a, b); }

private:
    static int CompareAddresses(const T* a, const T* b)
    {
        if (std::less<const T*>{}(a, b)) return -1;
        return a == b ? 0 : 1;
    }
};

// ---- Dictionaries ----------------------------------------------------------------------------------------

// Text keys equal without regard to the case of A to Z (the parameter index's comparer).

// A value dictionary; Add refuses a key that is present.
template <class K, class V, class Hash = std::hash<K>, class Equal = std::equal_to<K>>
class TDictionary {
public:
    using Map = std::unordered_map<K, V, Hash, Equal>;

    int Count() const { return static_cast<int>(FMap.size()); }
    void Add(const K& key, const V& value)
    {
        if (!FMap.try_emplace(key, value).second) ThrowDuplicateKey();
    }
    void AddOrSetValue(const K& key, const V& value) { FMap.insert_or_assign(key, value); }
    bool Remove(const K& key) { return FMap.erase(key) > 0; }
    void Clear() { FMap.clear(); }
    bool ContainsKey(const K& key) const { return FMap.find(key) != FMap.end(); }
    bool TryGetValue(const K& key, V& value) const
    {
        auto it = FMap.find(key);
        if (it == FMap.end()) return false;
        value = it->second;
        return true;
    }
    // EListError when the key is missing.
    const V& Items(const K& key) const
    {
        auto it = FMap.find(key);
        if (it == FMap.end()) ThrowKeyNotFound();
        return it->second;
    }
    typename Map::const_iterator begin() const { return FMap.begin(); }
    typename Map::const_iterator end() const { return FMap.end(); }

private:
    Map FMap;
};

// A dictionary of object pointers; when it owns them it frees a value that is removed, replaced or left at the
// end. Iteration order carries no meaning.
template <class K, class T, class Hash = std::hash<K>, class Equal = std::equal_to<K>>
class TObjectDictionary {
public:
    using Map = std::unordered_map<K, T*, Hash, Equal>;

    explicit TObjectDictionary(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
    virtual ~TObjectDictionary() { Clear(); }
    TObjectDictionary(const TObjectDictionary&) = delete;
    TObjectDictionary& operator=(const TObjectDictionary&) = delete;

    bool OwnsObjects() const { return FOwnsObjects; }
    int Count() const { return static_cast<int>(FMap.size()); }

    // EListError (and the value not taken) when the key is present.
    void Add(const K& key, T* value)
    {
        if (!FMap.try_emplace(key, value).second) ThrowDuplicateKey();
    }
    void AddOrSetValue(const K& key, T* value)
    {
        auto [it, added] = FMap.try_emplace(key, value);
        if (added) return;
        T* old = std::exchange(it->second, value);
        if (old != value) Release(old);
    }
    bool Remove(const K& key)
    {
        auto it = FMap.find(key);
        if (it == FMap.end()) return false;
        T* old = it->second;
        FMap.erase(it);
        Release(old);
        return true;
    }
    // Removes the entry without freeing its value; none when the key is missing.
    T* Extract(const K& key)
    {
        auto it = FMap.find(key);
        if (it == FMap.end()) return nullptr;
        T* value = it->second;
        FMap.erase(it);
        return value;
    }
    void Clear()
    {
        Map old;
        old.swap(FMap);
        for (auto& [key, value] : old) Release(value);
    }
    bool ContainsKey(const K& key) const { return FMap.find(key) != FMap.end(); }
    bool TryGetValue(const K& key, T*& value) const
    {
        auto it = FMap.find(key);
        value = it == FMap.end() ? nullptr : it->second;
        return it != FMap.end();
    }
    // The object, or none.
    T* GetValue(const K& key) const
    {
        auto it = FMap.find(key);
        return it == FMap.end() ? nullptr : it->second;
    }
    typename Map::const_iterator begin() const { return FMap.begin(); }
    typename Map::const_iterator end() const { return FMap.end(); }

private:
    void Release(T* value)
    {
        static_assert(sizeof(T) > 0, "an owning dictionary frees its values: T must be complete");
        if (FOwnsObjects) delete value;
    }

    Map FMap;
    bool FOwnsObjects;
};

template <class T>
using TStringIndexedObjectDictionary = TObjectDictionary<String, T, TTextKeyHash, TTextKeyEqual>;

template <class T>
using TKEVAIndexedObjectDictionary = TObjectDictionary<TKEVA, T, TKEVAHash>;

template <class T>
class TKEVAIndexedObjectOwnerDictionary : public TKEVAIndexedObjectDictionary<T> {
public:
    TKEVAIndexedObjectOwnerDictionary() : TKEVAIndexedObjectDictionary<T>(true) {}
    explicit TKEVAIndexedObjectOwnerDictionary(bool ownsObjects) : TKEVAIndexedObjectDictionary<T>(ownsObjects) {}
};

template <class V>
using TKEVAIndexedDictionary = TDictionary<TKEVA, V, TKEVAHash>;

} // namespace fc
