// Multicast delegates: an ordered list of callables (plain procedures or bound object methods) notified in
// order of subscription. A listener may subscribe or unsubscribe while the list is being notified: every walk
// in progress is told, so no listener is skipped or called twice.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace fc {

// ---- A bound object method, equal to another only for the same object and the same method -------------------

template <class Sig>
class TMethod;

template <class R, class... A>
class TMethod<R(A...)> {
public:
    TMethod() = default;

    // TMethod<void()>::Bind<&TFoo::OnChange>(foo)
    template <auto Method, class C>
    static TMethod Bind(C* object)
    {
        return TMethod(const_cast<void*>(static_cast<const void*>(object)), &Thunk<Method, C>);
    }

    R operator()(A... args) const { return FThunk(FObject, std::forward<A>(args)...); }
    explicit operator bool() const { return FThunk != nullptr; }
    void* Object() const { return FObject; }
    friend bool operator==(const TMethod&, const TMethod&) = default;

private:
    using ThunkProc = R (*)(void*, A...);
    TMethod(void* object, ThunkProc thunk) : FObject(object), FThunk(thunk) {}

    // One function per (class, method), so its address names the method.
    template <auto Method, class C>
    static R Thunk(void* object, A... args)
    {
        return (static_cast<C*>(object)->*Method)(std::forward<A>(args)...);
    }

    void* FObject = nullptr;
    ThunkProc FThunk = nullptr;
};

// ---- The walks in progress over one list, kept in step with insertions and removals -------------------------

class TDelegateListBase {
public:
    // A walk registers its position (the index of the item it is at, -1 before the first).
    void AttachWalker(int* position);
    void DetachWalker(int* position);

protected:
    TDelegateListBase() = default;
    ~TDelegateListBase() = default;
    // An item at or before a walk's position moves it one ahead (inserted) or one back (removed).
    void ItemInserted(int index);
    void ItemRemoved(int index);
    void ItemsCleared();

private:
    std::vector<int*> FWalkers;
};

template <class T>
class TDelegateList : public TDelegateListBase {
public:
    std::vector<T> Items;

    int IndexOf(const T& value) const
    {
        for (size_t i = 0; i < Items.size(); ++i)
            if (Items[i] == value) return static_cast<int>(i);
        return -1;
    }
    void InsertAt(int index, const T& value)
    {
        Items.insert(Items.begin() + index, value);
        ItemInserted(index);
    }
    void RemoveAt(int index)
    {
        Items.erase(Items.begin() + index);
        ItemRemoved(index);
    }
    void Clear()
    {
        Items.clear();
        ItemsCleared();
    }
};

struct TDelegateEnd {};

// Walks a delegate's list; it shares the list, so a listener may even free the delegate during the walk.
template <class T>
class TDelegateEnumerator {
public:
    // started: positioned at the first item already (the form a range-for wants).
    explicit TDelegateEnumerator(std::shared_ptr<TDelegateList<T>> list, bool started = false)
        : FList(std::move(list)), FIndex(started ? 0 : -1)
    {
        FList->AttachWalker(&FIndex);
    }
    ~TDelegateEnumerator() { FList->DetachWalker(&FIndex); }
    TDelegateEnumerator(const TDelegateEnumerator&) = delete;
    TDelegateEnumerator& operator=(const TDelegateEnumerator&) = delete;

    bool MoveNext()
    {
        ++FIndex;
        return Valid();
    }
    // A copy: the listener it names may change the list while it runs.
    T Current() const { return FList->Items[static_cast<size_t>(FIndex)]; }

    T operator*() const { return Current(); }
    TDelegateEnumerator& operator++()
    {
        MoveNext();
        return *this;
    }
    friend bool operator==(const TDelegateEnumerator& e, TDelegateEnd) { return !e.Valid(); }

private:
    bool Valid() const { return FIndex >= 0 && FIndex < static_cast<int>(FList->Items.size()); }

    std::shared_ptr<TDelegateList<T>> FList;
    int FIndex;
};

// ---- TDelegate<T>: T is an equality-comparable callable (a procedure pointer or a TMethod) ------------------

template <class T>
class TDelegate {
public:
    TDelegate() : FList(std::make_shared<TDelegateList<T>>()) {}
    TDelegate(const TDelegate&) = delete;
    TDelegate& operator=(const TDelegate&) = delete;

    // Appends; -1 (nothing added) when the same callable is present.
    int Add(const T& value) { return Insert(-1, value); }
    int IndexOf(const T& value) const { return FList->IndexOf(value); }
    // An index outside 0 to Count() - 1 appends; -1 (nothing added) for a duplicate.
    int Insert(int index, const T& value)
    {
        if (FList->IndexOf(value) >= 0) return -1;
        if (index < 0 || index >= Count()) index = Count();
        FList->InsertAt(index, value);
        return index;
    }
    // The index the callable had, or -1 when it was not present.
    int Remove(const T& value)
    {
        const int index = FList->IndexOf(value);
        if (index >= 0) FList->RemoveAt(index);
        return index;
    }
    void Clear() { FList->Clear(); }
    int Count() const { return static_cast<int>(FList->Items.size()); }

    TDelegateEnumerator<T> GetEnumerator() const { return TDelegateEnumerator<T>(FList); }
    TDelegateEnumerator<T> begin() const { return TDelegateEnumerator<T>(FList, true); }
    TDelegateEnd end() const { return {}; }

    // Calls every listener in order with the same arguments.
    template <class... A>
    void Invoke(A&&... args) const
    {
        for (TDelegateEnumerator<T> e(FList); e.MoveNext();) e.Current()(args...);
    }

private:
    std::shared_ptr<TDelegateList<T>> FList;
};

} // namespace fc
