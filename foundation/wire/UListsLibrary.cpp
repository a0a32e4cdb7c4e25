#include "UListsLibrary.h"

#include <algorithm>
#include <cstdint>
#include <new>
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
    if (FNodes.size() < 2) return;
    if (StableSortNodesByText(NodeSortText(*FNodes[0]).Order)) return;
    std::stable_sort(FNodes.begin(), FNodes.end(),
                     [this](const auto& a, const auto& b) { return CompareNodes(*a, *b) < 0; });
}

namespace {

// One node's place in a sort on text keys: the piece of its key read last, where the next piece starts, and
// the node's place before the sort, which breaks ties so that equal items keep their order.
struct TTextSortEntry {
    uint64_t Piece;
    uint32_t Offset;
    uint32_t Node : 24;
    uint32_t Units : 8;
};
static_assert(sizeof(TTextSortEntry) == 16);
constexpr size_t kMaxTextSortNodes = size_t(1) << 24;

bool TextSortBefore(const TTextSortEntry& a, const TTextSortEntry& b)
{
    if (a.Piece != b.Piece) return a.Piece < b.Piece;
    if (a.Units != b.Units) return a.Units < b.Units;
    return a.Node < b.Node;
}

} // namespace

bool TSimpleDataListBase::StableSortNodesByText(TSortTextOrder order)
{
    if (order == TSortTextOrder::None || FNodes.size() > kMaxTextSortNodes) return false;
    // Called at a load's end, where nothing may raise: short of memory, the comparison sort needs none.
    try {
        SortNodesByText(order);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void TSimpleDataListBase::SortNodesByText(TSortTextOrder order)
{
    const auto read = order == TSortTextOrder::Folded ? TextKeyPieceFolded : TextKeyPieceAZ;
    const size_t n = FNodes.size();
    std::vector<TTextSortEntry> entries(n);
    std::vector<std::unique_ptr<TListNode>> sorted;
    sorted.reserve(n);
    auto next = [&](TTextSortEntry& e) {
        const std::string_view text = NodeSortText(*FNodes[e.Node]).Text;
        size_t offset = e.Offset;
        const TTextKeyPiece piece = read(text, offset);
        e.Piece = piece.Value;
        e.Units = piece.Units;
        e.Offset = static_cast<uint32_t>(std::min<size_t>(offset, UINT32_MAX));
    };
    for (size_t i = 0; i < n; ++i) {
        entries[i].Node = static_cast<uint32_t>(i);
        entries[i].Offset = 0;
        next(entries[i]);
    }
    // A run of entries equal on every piece read so far is sorted on its next piece, until no run goes on: a
    // text is read once, a piece at a time, and only as far as another shares it. The runs wait on a stack of
    // their own, so texts that share a long beginning cost no depth of calls.
    std::vector<std::pair<size_t, size_t>> runs{{0, n}};
    while (!runs.empty()) {
        const auto [begin, end] = runs.back();
        runs.pop_back();
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = entries.begin() + static_cast<std::ptrdiff_t>(end);
        if (!std::is_sorted(first, last, TextSortBefore)) std::sort(first, last, TextSortBefore);
        for (size_t i = begin; i < end;) {
            size_t j = i + 1;
            while (j < end && entries[j].Piece == entries[i].Piece && entries[j].Units == entries[i].Units) ++j;
            if (entries[i].Units == kTextKeyMore && j - i > 1) {
                for (size_t k = i; k < j; ++k) next(entries[k]);
                runs.emplace_back(i, j);
            }
            i = j;
        }
    }
    for (const TTextSortEntry& e : entries) sorted.push_back(std::move(FNodes[e.Node]));
    FNodes.swap(sorted);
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
