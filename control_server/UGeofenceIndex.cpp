/*
 * Puts each fence's bounding box on the finest grid level where it takes at most eight cells, and
 * serves lookups from the cells of that grid. TGeofenceCover::Of turns a fence into rows and a run
 * of columns on one level. TGeofenceIndexCells then files the item under each of those cells'
 * keys. FCovers keeps each item's cover so that Remove can walk exactly the cells Insert filled.
 * FLevelCount lets a lookup skip every level that holds no fence.
 */
#include "UGeofenceIndex.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fc {
namespace {

constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;
// A fence takes at most this many cells of the level it is put on.
constexpr int64_t MaxCellsPerFence = 8;
// The boxes are widened past the fences by more than the distance test's rounding and the cells' own, so a
// position on a fence's edge always finds it.
constexpr double AngleSlack = 1e-6;     // relative
constexpr double RadianSlack = 1e-7;    // about 0.6 m
constexpr double DegreeSlack = 1e-6;

double CellsPerDegree(int level)
{
    // A level-L row spans 180/2^L degrees, so this is 2^L/180; at level 3 it is 8/180, giving
    // 22.5-degree cells.
    return static_cast<double>(int64_t{1} << level) / 180.0;
}

int64_t RowCount(int level)
{
    return int64_t{1} << level;
}

int64_t ColumnCount(int level)
{
    return int64_t{2} << level;
}

int64_t RowOf(double latitude, int level)
{
    // Latitude 90 lands one row past the top (level 1: 180 * 2/180 = 2), so it is clamped into the
    // last row.
    const auto row = static_cast<int64_t>(std::floor((latitude + 90.0) * CellsPerDegree(level)));
    return std::clamp<int64_t>(row, 0, RowCount(level) - 1);
}

// Not wrapped: a longitude past the antimeridian gives a column past either end.
int64_t UnwrappedColumnOf(double longitude, int level)
{
    return static_cast<int64_t>(std::floor((longitude + 180.0) * CellsPerDegree(level)));
}

int64_t Wrap(int64_t column, int level)
{
    const int64_t columns = ColumnCount(level);
    // C++ % keeps the dividend's sign, so the second modulo is needed; at level 0 (2 columns), -1
    // becomes 1 and 2 becomes 0.
    return ((column % columns) + columns) % columns;
}

uint64_t KeyOf(int level, int64_t row, int64_t column)
{
    // Level from bit 48, row from bit 24, column in the low 24 bits. At the top level, 20, there
    // are 2^20 rows and 2^21 columns, which fits. Both callers pass a clamped row and a wrapped
    // column.
    return (static_cast<uint64_t>(level) << 48) | (static_cast<uint64_t>(row) << 24) |
           static_cast<uint64_t>(column);
}

} // namespace

// ---- TGeofenceCover -----------------------------------------------------------------------------------

TGeofenceCover TGeofenceCover::Of(const TGeofenceLocalization& fence)
{
    TGeofenceCover cover;
    const double latitude = fence.Latitude.Value;
    const double longitude = fence.Longitude.Value;
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 ||
        std::fabs(longitude) > 180) {
        // A centre that is not a valid coordinate cannot be boxed, so the fence is offered to
        // every position.
        cover.Everywhere = true;
        return cover;
    }
    // A negative radius holds no position; its cover is that of radius 0.
    const double angle = std::max(0, fence.Radius) / EarthRadiusM * (1 + AngleSlack) + RadianSlack;
    const double angleDegrees = angle * DegreesPerRadian;
    const double south = latitude - angleDegrees - DegreeSlack;
    const double north = latitude + angleDegrees + DegreeSlack;
    // A cap that reaches a pole spans every longitude; otherwise its widest point is asin(sin a / cos lat)
    // either side of the centre.
    bool allLongitudes = angle >= std::numbers::pi || north >= 90 || south <= -90;
    // Half the width in degrees. It stays 180 when every longitude is taken.
    double halfWidth = 180;
    if (!allLongitudes) {
        const double ratio = std::sin(angle) / std::cos(latitude / DegreesPerRadian);
        // A ratio of 1 or more is outside asin's domain: no meridian bounds the cap, so it spans
        // every longitude.
        if (ratio >= 1) allLongitudes = true;
        else halfWidth = std::asin(ratio) * DegreesPerRadian + DegreeSlack;
        if (halfWidth >= 180) allLongitudes = true;
    }
    // Tries the finest level first and stops at the first that fits. Level 0 has one row and two
    // columns, so the loop always ends with a fitting cover.
    for (int level = TGeofenceIndexCells::Levels - 1; level >= 0; --level) {
        cover.Level = level;
        // The bounds are clamped to the poles before RowOf; beyond them, RowOf would clamp the row
        // as well.
        cover.FirstRow = RowOf(std::max(south, -90.0), level);
        cover.LastRow = RowOf(std::min(north, 90.0), level);
        if (allLongitudes) {
            cover.FirstColumn = 0;
            cover.Columns = ColumnCount(level);
        } else {
            // FirstColumn may be negative or past the end; ForEachCell wraps each column as it
            // walks.
            cover.FirstColumn = UnwrappedColumnOf(longitude - halfWidth, level);
            // Capped at the grid width, so a box wider than the globe never lists one column
            // twice.
            cover.Columns = std::min(ColumnCount(level),
                                     UnwrappedColumnOf(longitude + halfWidth, level) - cover.FirstColumn + 1);
        }
        // Rows times columns is the cell count; for example, two rows by four columns gives 8 and
        // fits.
        if ((cover.LastRow - cover.FirstRow + 1) * cover.Columns <= MaxCellsPerFence) break;
    }
    return cover;
}

// ---- TGeofenceIndexCells ------------------------------------------------------------------------------

bool TGeofenceIndexCells::IsIndexable(const TLatLngValues& position)
{
    const double latitude = position.Lat.Value;
    const double longitude = position.Lng.Value;
    // The same validity test that Of applies to a fence centre; a position failing it is given
    // every item.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
           std::fabs(longitude) <= 180;
}

uint64_t TGeofenceIndexCells::CellKeyOf(const TLatLngValues& position, int level)
{
    // A position falls in exactly one cell per level, found with the same row and column rules as
    // the covers.
    return KeyOf(level, RowOf(position.Lat.Value, level),
                 Wrap(UnwrappedColumnOf(position.Lng.Value, level), level));
}

template <class F>
void TGeofenceIndexCells::ForEachCell(const TGeofenceCover& cover, F&& f)
{
    // Columns run from FirstColumn and wrap. At level 0, FirstColumn -1 with Columns 2 yields
    // columns 1 then 0, crossing the antimeridian.
    for (int64_t row = cover.FirstRow; row <= cover.LastRow; ++row)
        for (int64_t column = 0; column < cover.Columns; ++column)
            f(KeyOf(cover.Level, row, Wrap(cover.FirstColumn + column, cover.Level)));
}

void TGeofenceIndexCells::Erase(std::vector<void*>& list, void* item)
{
    const auto at = std::find(list.begin(), list.end(), item);
    if (at == list.end()) return;
    *at = list.back();
    list.pop_back();
}

void TGeofenceIndexCells::Insert(void* item, const TGeofenceCover& cover)
{
    // Removing first turns a repeated insert into a move and lets the emplace below take effect.
    Remove(item);
    FCovers.emplace(item, cover);
    if (cover.Everywhere) {
        FEverywhere.push_back(item);
        return;
    }
    // Counts the fences on this level so ForEachCandidate can skip empty levels.
    ++FLevelCount[static_cast<size_t>(cover.Level)];
    ForEachCell(cover, [&](uint64_t key) { FCells[key].push_back(item); });
}

void TGeofenceIndexCells::Remove(void* item)
{
    const auto found = FCovers.find(item);
    if (found == FCovers.end()) return;
    // Copied because erasing the map entry invalidates found->second.
    const TGeofenceCover cover = found->second;
    FCovers.erase(found);
    if (cover.Everywhere) {
        Erase(FEverywhere, item);
        return;
    }
    --FLevelCount[static_cast<size_t>(cover.Level)];
    ForEachCell(cover, [&](uint64_t key) {
        const auto cell = FCells.find(key);
        if (cell == FCells.end()) return;
        Erase(cell->second, item);
        // Empty cells are dropped, so FCells holds only occupied cells.
        if (cell->second.empty()) FCells.erase(cell);
    });
}

void TGeofenceIndexCells::Clear()
{
    FCells.clear();
    FCovers.clear();
    FEverywhere.clear();
    FLevelCount.fill(0);
}

} // namespace fc
