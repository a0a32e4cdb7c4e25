/*
 * Checks a geofence index against a plain scan. Fences are inserted by pointer together with their
 * geofence. For each position, the candidates the index offers are filtered by the fence's own
 * exact area test, sorted by address and compared with the scan's hits. Random sets crowd fences
 * near the poles and the antimeridian and add fences that cannot be placed. Further tests cover
 * fences lying exactly on an edge, moved and removed fences, positions that are not coordinates,
 * and the cells chosen for small and globe-sized fences.
 */
#include "UGeofenceIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>

namespace fc {
namespace {

using TFence = TFieldCasterControlLocationData;
using TIndex = TGeofenceIndex<TFence>;

// Used only by Destination to turn metres into an angle: 111,226 m gives 0.01745 rad, one degree.
constexpr double EarthRadiusM = 6372800.0;
constexpr double Rad = std::numbers::pi / 180;

TFence Fence(float lat, float lng, int32_t radius)
{
    TFence f;
    f.Geofence.Latitude = lat;
    f.Geofence.Longitude = lng;
    f.Geofence.Radius = radius;
    return f;
}

// The point reached from the centre going the distance along the bearing, longitude in [-180, 180].
TLatLngValues Destination(const TLatLngValues& from, double metres, double bearing)
{
    // Great-circle destination: d is the angular distance, and phi2 and lambda2 are the latitude
    // and longitude reached along the bearing.
    const double d = metres / EarthRadiusM, phi = from.Lat.Value * Rad, lambda = from.Lng.Value * Rad;
    const double phi2 = std::asin(std::sin(phi) * std::cos(d) + std::cos(phi) * std::sin(d) * std::cos(bearing));
    double lambda2 = lambda + std::atan2(std::sin(bearing) * std::sin(d) * std::cos(phi),
                                         std::cos(d) - std::sin(phi) * std::sin(phi2));
    // std::remainder folds the longitude into [-pi, pi]; for example 3.3 rad becomes 3.3 - 2pi,
    // about -2.98. The clamp keeps the value in range after rounding to float.
    lambda2 = std::remainder(lambda2, 2 * std::numbers::pi);
    return {static_cast<float>(phi2 / Rad), static_cast<float>(std::clamp(lambda2 / Rad, -180.0, 180.0))};
}

// What the linear scan answers, and what the index answers after the exact test; each candidate once.
std::vector<const TFence*> Scan(const std::vector<TFence>& fences, const TLatLngValues& p)
{
    // Hits come in vector order, so callers sort them before comparing.
    std::vector<const TFence*> hits;
    for (const TFence& f : fences)
        if (f.IsCoordinateInArea(p)) hits.push_back(&f);
    return hits;
}

// Sets repeated when the index offers the same fence twice, but never clears it, so each caller
// starts it false. Sorting by address lets the result equal a sorted scan.
std::vector<const TFence*> Query(const TIndex& index, const TLatLngValues& p, bool& repeated)
{
    std::vector<const TFence*> hits;
    std::set<const TFence*> seen;
    index.ForEachCandidate(p, [&](TFence* f) {
        if (!seen.insert(f).second) repeated = true;
        if (f->IsCoordinateInArea(p)) hits.push_back(f);
    });
    std::sort(hits.begin(), hits.end());
    return hits;
}

// Fences of every size, crowded near the poles and the antimeridian, with a few that cannot be placed.
std::vector<TFence> RandomFences(std::mt19937& random, int count)
{
    // near keeps centres within 1.5 degrees of a pole or the antimeridian. Drawing the radius on a
    // log scale spreads it evenly over orders of magnitude, from 1 m (exp 0) to 25,000 km.
    std::uniform_real_distribution<float> anyLat(-90, 90), anyLng(-180, 180), near(0, 1.5f);
    std::uniform_real_distribution<double> logRadius(0, std::log(2.5e7));
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<TFence> fences;
    for (int i = 0; i < count; ++i) {
        float lat = anyLat(random), lng = anyLng(random);
        // Kinds 0 to 3 push the centre near a pole or the antimeridian, and kind 4 puts it exactly
        // on a pole, alternating by i. The other half of the draws keep the uniform point.
        switch (kind(random)) {
        case 0: lat = 90 - near(random); break;
        case 1: lat = -90 + near(random); break;
        case 2: lng = 180 - near(random); break;
        case 3: lng = -180 + near(random); break;
        case 4: lat = (i % 2 ? 90.0f : -90.0f); break;
        default: break;
        }
        const int32_t radius = static_cast<int32_t>(std::exp(logRadius(random)));
        fences.push_back(Fence(lat, lng, radius));
    }
    // NaN latitude, latitude past 90, longitude past 180, a negative radius and the largest int32
    // radius; the index must still answer as the scan does for these.
    fences.push_back(Fence(std::numeric_limits<float>::quiet_NaN(), 0, 1000000));
    fences.push_back(Fence(95, 10, 2000000));
    fences.push_back(Fence(10, 200, 3000000));
    fences.push_back(Fence(0, 0, -5));
    fences.push_back(Fence(0, 0, std::numeric_limits<int32_t>::max()));
    return fences;
}

// Positions anywhere, on the poles and the antimeridian, and a hair either side of fences' edges.
std::vector<TLatLngValues> RandomPositions(std::mt19937& random, const std::vector<TFence>& fences, int count)
{
    std::uniform_real_distribution<float> anyLat(-90, 90), anyLng(-180, 180);
    std::uniform_real_distribution<double> bearing(0, 2 * std::numbers::pi), edge(0.999, 1.001);
    std::uniform_int_distribution<size_t> pick(0, fences.size() - 1);
    // Five fixed positions on the poles and the antimeridian come first, whatever the seed.
    std::vector<TLatLngValues> positions{{90, 0}, {-90, 77}, {0, 180}, {0, -180}, {89.999f, 179.999f}};
    while (static_cast<int>(positions.size()) < count) {
        const TFence& f = fences[pick(random)];
        const TLatLngValues centre{f.Geofence.Latitude, f.Geofence.Longitude};
        // Every third position, and any pick whose fence centre is not a real coordinate, is
        // uniform. The others lie at 0.999 to 1.001 of a fence's radius from its centre, so they
        // fall just inside or just outside its edge.
        if (positions.size() % 3 == 0 || !std::isfinite(centre.Lat.Value) || std::fabs(centre.Lat.Value) > 90 ||
            std::fabs(centre.Lng.Value) > 180)
            positions.push_back({anyLat(random), anyLng(random)});
        else
            positions.push_back(Destination(centre, f.Geofence.Radius * edge(random), bearing(random)));
    }
    return positions;
}

void ExpectSameAsScan(const TIndex& index, const std::vector<TFence>& fences,
                      const std::vector<TLatLngValues>& positions)
{
    int found = 0;
    for (const TLatLngValues& p : positions) {
        bool repeated = false;
        auto scan = Scan(fences, p);
        std::sort(scan.begin(), scan.end());
        const auto indexed = Query(index, p, repeated);
        ASSERT_FALSE(repeated) << p.Lat.Value << "," << p.Lng.Value;
        ASSERT_EQ(indexed, scan) << "position " << p.Lat.Value << "," << p.Lng.Value;
        found += static_cast<int>(scan.size());
    }
    // Guards against a comparison that passes only because no position hit any fence.
    EXPECT_GT(found, 0);
}

TEST(GeofenceIndex, AnswersAsTheLinearScanForRandomFences)
{
    // A fixed seed keeps failures reproducible. Each round has 1505 fences (1500 plus the five odd
    // ones), all of which the index must count.
    std::mt19937 random(20);
    for (int round = 0; round < 3; ++round) {
        auto fences = RandomFences(random, 1500);
        TIndex index;
        for (TFence& f : fences) index.Insert(&f, f.Geofence);
        ASSERT_EQ(index.Count(), fences.size());
        ExpectSameAsScan(index, fences, RandomPositions(random, fences, 2000));
    }
}

TEST(GeofenceIndex, EdgesAcrossTheAntimeridianAndThePoles)
{
    // Radii a metre either side of the exact distance, so each pair sits on a fence's edge.
    const float lats[] = {-90, -89.999f, -89.9f, -60, 0, 45.5f, 89.9f, 89.999f, 90};
    // There are 72 grid points. Each pair within 50 km gives three fences at one point whose radii
    // straddle the distance to the other: a distance of 1234.6 m gives radii 1233, 1234 and 1235.
    // A point paired with itself gives radii -1, 0 and 0.
    const float lngs[] = {-180, -179.999f, -179.9f, 0, 90, 179.9f, 179.999f, 180};
    std::vector<TFence> fences;
    std::vector<TLatLngValues> positions;
    for (float lat : lats)
        for (float lng : lngs) positions.push_back({lat, lng});
    for (const TLatLngValues& c : positions)
        for (const TLatLngValues& p : positions) {
            const double distance = DistanceTo(p, c);
            if (distance > 50000) continue;
            for (double radius : {std::floor(distance) - 1, std::floor(distance), std::ceil(distance)})
                fences.push_back(Fence(c.Lat, c.Lng, static_cast<int32_t>(radius)));
        }
    TIndex index;
    for (TFence& f : fences) index.Insert(&f, f.Geofence);
    ExpectSameAsScan(index, fences, positions);
}

TEST(GeofenceIndex, MovedAndRemovedFencesLeaveTheirOldCells)
{
    std::vector<TFence> fences{Fence(10, 179.99f, 5000), Fence(-89.99f, 0, 3000), Fence(0, 0, 100)};
    TIndex index;
    for (TFence& f : fences) index.Insert(&f, f.Geofence);
    bool repeated = false;
    // At latitude 10, 0.02 degrees of longitude across the antimeridian is about 2.2 km, inside
    // the 5 km fence.
    ASSERT_EQ(Query(index, {10, -179.99f}, repeated).size(), 1u);

    // The record moves first, as the directory swaps a location's state, then its cells follow.
    fences[0].Geofence.Latitude = 45;
    fences[0].Geofence.Longitude = 45;
    // Inserting a pointer already held moves it rather than adding it. Removing an absent pointer
    // does nothing, so the count ends at 2.
    index.Insert(&fences[0], fences[0].Geofence);
    index.Remove(&fences[1]);
    index.Remove(&fences[1]);
    EXPECT_EQ(index.Count(), 2u);
    int offered = 0;
    // Counting raw candidates, without the exact test, shows that the old cells are empty.
    index.ForEachCandidate({10, -179.99f}, [&](TFence*) { ++offered; });
    index.ForEachCandidate({-89.99f, 0}, [&](TFence*) { ++offered; });
    EXPECT_EQ(offered, 0);
    EXPECT_EQ(Query(index, {45, 45}, repeated), std::vector<const TFence*>{&fences[0]});
    EXPECT_EQ(Query(index, {0, 0}, repeated), std::vector<const TFence*>{&fences[2]});

    index.Clear();
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_TRUE(Query(index, {45, 45}, repeated).empty());
    EXPECT_FALSE(repeated);
}

TEST(GeofenceIndex, APositionThatIsNotACoordinateMeetsEveryFence)
{
    std::vector<TFence> fences{Fence(10, 10, 5000), Fence(95, 0, 1000), Fence(0, 0, 2000000)};
    TIndex index;
    for (TFence& f : fences) index.Insert(&f, f.Geofence);
    // NaN latitude, latitude 91 and longitude 540 are not coordinates. The index offers all three
    // fences, including the one centred at latitude 95, and the exact test decides.
    for (const TLatLngValues p : {TLatLngValues{std::numeric_limits<float>::quiet_NaN(), 0},
                                  TLatLngValues{91, 0}, TLatLngValues{0, 540}}) {
        int offered = 0;
        index.ForEachCandidate(p, [&](TFence*) { ++offered; });
        EXPECT_EQ(offered, 3);
        bool repeated = false;
        auto scan = Scan(fences, p);
        std::sort(scan.begin(), scan.end());
        EXPECT_EQ(Query(index, p, repeated), scan);
    }
}

TEST(GeofenceIndex, SmallFencesTakeFewCells)
{
    for (const TLatLngValues c : {TLatLngValues{0, 0}, TLatLngValues{-23.55f, -46.63f}, TLatLngValues{80, 179.99f}}) {
        const TGeofenceCover cover = TGeofenceCover::Of(Fence(c.Lat, c.Lng, 5000).Geofence);
        EXPECT_FALSE(cover.Everywhere);
        EXPECT_GE(cover.Level, 8) << c.Lat.Value;
        // The cells covered are rows times columns; for a 5 km fence there are at most 8 of them.
        EXPECT_LE((cover.LastRow - cover.FirstRow + 1) * cover.Columns, 8);
    }
    EXPECT_TRUE(TGeofenceCover::Of(Fence(95, 0, 1).Geofence).Everywhere);
    // A 30,000 km radius exceeds any distance on the globe, so the cover drops to level 1 or 0,
    // with 2 << Level columns, for example 4 at level 1.
    const TGeofenceCover globe = TGeofenceCover::Of(Fence(0, 0, 30000000).Geofence);
    EXPECT_LE(globe.Level, 1);
    EXPECT_EQ(globe.Columns, int64_t{2} << globe.Level);
}

} // namespace
} // namespace fc
