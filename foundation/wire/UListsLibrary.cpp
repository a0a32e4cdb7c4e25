#include "UListsLibrary.h"

#include <algorithm>
#include <string>

namespace fc {

void ThrowListIndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void ThrowDuplicateKey()
{
    throw EListError("Duplicates not allowed");
}

void ThrowKeyNotFound()
{
    throw EListError("Item not found");
}

template class TSimpleDataList<String>;
template class TSimpleDataList<int32_t>;
template class TSimpleDataList<TDateTime>;

// ---- TSimpleDataListBase ------------------------------------------------------------------------------------

TSimpleDataListBase::~TSimpleDataListBase() = default;

void TSimpleDataListBase::CheckIndex(int index) const
{
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
}

void TSimpleDataListBase::InsertNode(int index, std::unique_ptr<TListNode> node)
{
    FNodes.insert(FNodes.begin() + index, std::move(node));
}

std::unique_ptr<TListNode> TSimpleDataListBase::ExtractNode(int index)
{
    CheckIndex(index);
    auto node = std::move(FNodes[static_cast<size_t>(index)]);
    FNodes.erase(FNodes.begin() + index);
    return node;
}

void TSimpleDataListBase::ExchangeNodes(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(FNodes[static_cast<size_t>(index1)], FNodes[static_cast<size_t>(index2)]);
}

void TSimpleDataListBase::ClearNodes()
{
    // Taken out first so that an item's release never sees half-freed nodes in the list.
    std::vector<std::unique_ptr<TListNode>> old;
    old.swap(FNodes);
    for (auto& node : old) {
        ReleaseNode(*node);
        node.reset();
    }
}

void TSimpleDataListBase::QuickSortNodes(int l, int r)
{
    // Nodes are moved, not values: the pivot node keeps its value wherever it goes, so holding the node is
    // holding a copy of the pivot. The I < R and J > L guards never fire for a consistent order; they keep a
    // faulty comparer inside the list.
    int i, j;
    do {
        i = l;
        j = r;
        const TListNode* pivot = FNodes[static_cast<size_t>((l + r) / 2)].get();
        do {
            while (i < r && CompareNodes(*FNodes[static_cast<size_t>(i)], *pivot) < 0) ++i;
            while (j > l && CompareNodes(*FNodes[static_cast<size_t>(j)], *pivot) > 0) --j;
            if (i <= j) {
                if (i != j) std::swap(FNodes[static_cast<size_t>(i)], FNodes[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j) QuickSortNodes(l, j);
        l = i;
    } while (i < r);
}

void TSimpleDataListBase::StableSortNodes()
{
    std::stable_sort(FNodes.begin(), FNodes.end(),
                     [this](const auto& a, const auto& b) { return CompareNodes(*a, *b) < 0; });
}

void TSimpleDataListBase::KeepLastOfEqualRuns()
{
    size_t kept = 0;
    for (size_t i = 0; i < FNodes.size(); ++i) {
        if (i + 1 < FNodes.size() && CompareNodes(*FNodes[i], *FNodes[i + 1]) == 0) {
            ReleaseNode(*FNodes[i]);
            FNodes[i].reset();
        } else {
            FNodes[kept++] = std::move(FNodes[i]);
        }
    }
    FNodes.resize(kept);
}

int TSimpleDataListBase::FindNodePos(TNodeProbe probe) const
{
    int lo = -1;
    int hi = Count();
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        const int c = probe(*FNodes[static_cast<size_t>(mid)]);
        if (c < 0) {
            lo = mid;
        } else {
            hi = mid;
            if (c == 0) break;
        }
    }
    return hi;
}

int TSimpleDataListBase::BinarySearchNodes(TNodeProbe probe, int mode) const
{
    if (FNodes.empty()) return -1;
    int lo = 0;
    int hi = Count() - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (probe(*FNodes[static_cast<size_t>(mid)]) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int pos = lo;
    const int rc = probe(*FNodes[static_cast<size_t>(pos)]);
    switch (mode) {
    case bsmExact:
        return rc == 0 ? pos : -1;
    case bsmAtOrBefore:
        if (rc <= 0) return pos;
        if (pos > 0 && probe(*FNodes[static_cast<size_t>(pos - 1)]) <= 0) return pos - 1;
        return -1;
    case bsmAtOrAfter:
        return rc >= 0 ? pos : -1;
    case bsmPosition:
        return pos;
    default:
        return -1;
    }
}

} // namespace fc
