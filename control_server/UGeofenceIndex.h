// A spatial index over the locations' geofences, so the location route looks at the few fences near a
// position instead of every location.
//
// Each fence is put in the cells of one grid of a pyramid (level L cuts the globe into 2^L rows and 2^(L+1)
// columns of 180/2^L degrees), at the finest level where its bounding box takes at most a few cells. A
// position looks up its one cell on each level in use, so it meets every fence whose box holds it. The boxes
// are a little larger than the fences, so the cells give a superset of the answer; the caller applies the
// exact distance test. A fence whose centre is not a valid coordinate, and a position that is not one, fall
// back to every fence.
#pragma once

#include "UFieldCasterControlLibraryLocation.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace fc {

// The cells one fence takes: rows First..Last of a level, and Columns columns from FirstColumn on (wrapping
// at the antimeridian). Everywhere: the fence cannot be placed and is offered to every position.
struct TGeofenceCover {
    bool Everywhere = false;
    int Level = 0;
    int64_t FirstRow = 0, LastRow = 0;
    int64_t FirstColumn = 0, Columns = 0;

    static TGeofenceCover Of(const TGeofenceLocalization& fence);
};

class TGeofenceIndexCells {
public:
    static constexpr int Levels = 21;

    // Puts the item in the cover's cells; an item already present is moved.
    void Insert(void* item, const TGeofenceCover& cover);
    void Remove(void* item);
    void Clear();
    size_t Count() const { return FCovers.size(); }

    // Calls f(item) for a superset of the items whose fence holds the position, each once.
    template <class F>
    void ForEachCandidate(const TLatLngValues& position, F&& f) const
    {
        if (!IsIndexable(position)) {
            for (const auto& [item, cover] : FCovers) f(item);
            return;
        }
        for (int level = 0; level < Levels; ++level) {
            if (FLevelCount[static_cast<size_t>(level)] == 0) continue;
            const auto cell = FCells.find(CellKeyOf(position, level));
            if (cell == FCells.end()) continue;
            for (void* item : cell->second) f(item);
        }
        for (void* item : FEverywhere) f(item);
    }

private:
    static bool IsIndexable(const TLatLngValues& position);
    static uint64_t CellKeyOf(const TLatLngValues& position, int level);
    template <class F>
    static void ForEachCell(const TGeofenceCover& cover, F&& f);
    static void Erase(std::vector<void*>& list, void* item);

    std::unordered_map<uint64_t, std::vector<void*>> FCells;
    std::unordered_map<void*, TGeofenceCover> FCovers;
    std::vector<void*> FEverywhere;
    std::array<size_t, Levels> FLevelCount{};
};

// The typed face of the cells: T is whatever the caller keeps per fence (a location object, a record).
template <class T>
class TGeofenceIndex {
public:
    void Insert(T* item, const TGeofenceCover& cover) { FCells.Insert(item, cover); }
    void Insert(T* item, const TGeofenceLocalization& fence) { Insert(item, TGeofenceCover::Of(fence)); }
    void Remove(T* item) { FCells.Remove(item); }
    void Clear() { FCells.Clear(); }
    size_t Count() const { return FCells.Count(); }

    template <class F>
    void ForEachCandidate(const TLatLngValues& position, F&& f) const
    {
        FCells.ForEachCandidate(position, [&](void* item) { f(static_cast<T*>(item)); });
    }

private:
    TGeofenceIndexCells FCells;
};

} // namespace fc
