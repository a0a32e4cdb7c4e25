// The location route's query: every location whose geofence holds the phone's position, switched on and in
// operation now, copied under the directory lock. Rates count queries; "locations" is the directory's size.
#include "UFieldCasterControlServerLocationManager.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "URegistryStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdlib.h>

using namespace fc;

namespace {

// Weekday daytime off, with a few dated exceptions: the shape an administration client writes.
TBytes TypicalSchedule()
{
    auto day = [](const char* first, const char* last) {
        return EncodeLengthPrefixedList(
            {"CO:1", "R0:" + EncodeLengthPrefixedList({String("I:") + first, String("F:") + last, "S:OFF"})});
    };
    TCommParams p;
    for (const char* name : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
        p.CreateStringParam(name, day("96", "191"));
    TCommParams custom;
    custom.CreateIntegerParam("Count", 4);
    for (int i = 0; i < 4; ++i) {
        TCommParams d;
        d.CreateStringParam("Schedule", day("0", "71"));
        d.CreateDateTimeParam("StartDate", EncodeDate(2020 + i, 12, 24));
        d.CreateDateTimeParam("EndDate", EncodeDate(2020 + i, 12, 26));
        custom.CreateBytesParam("Rec" + std::to_string(i), d.Serialize());
    }
    p.CreateBytesParam("Custom", custom.Serialize());
    return p.Serialize();
}

// One directory per size, stored in a registry file on a memory file system when there is one.
TFieldCasterControlServerLocationManager& DirectoryOf(int count)
{
    static std::map<int, std::unique_ptr<TFieldCasterControlServerLocationManager>> directories;
    auto& directory = directories[count];
    if (directory) return *directory;
    const String base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    const String file = base + "/fc-location-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count) + ".db";
    TRegistryStore::Default().SetPath(file);
    directory = std::make_unique<TFieldCasterControlServerLocationManager>();
    const TBytes schedule = TypicalSchedule();
    for (int i = 0; i < count; ++i) {
        TFieldCasterControlLocationData d;
        char id[40];
        std::snprintf(id, sizeof id, "%08X-0000-0000-0000-000000000000", i + 1);
        d.KEVA.FromString(id);
        d.Name = "Location " + std::to_string(i);
        d.Description = d.Name;
        d.Active = true;
        // One in ten covers the phone's position; the rest lie along the equator.
        d.Geofence.Latitude = i % 10 == 0 ? -23.55f : 0.0f;
        d.Geofence.Longitude = i % 10 == 0 ? -46.63f : static_cast<float>(i % 360);
        d.Geofence.Radius = 5000;
        d.OperationSchedule = schedule;
        directory->AddOrUpdateLocation(d);
    }
    // The directory is in memory now; the file and its journals are not needed any more.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
    return *directory;
}

void BM_OperatingLocations(benchmark::State& state)
{
    const auto& directory = DirectoryOf(static_cast<int>(state.range(0)));
    const TLatLngValues phone{-23.551f, -46.632f};
    // Tuesday evening: the schedule operates.
    const TDateTime when = EncodeDateTime(2024, 1, 2, 19, 0, 0, 0);
    size_t found = 0;
    for (auto _ : state) {
        auto list = directory.GetOperatingLocations(phone, when);
        found = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["locations"] = static_cast<double>(state.range(0));
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_OperatingLocations)->Arg(10)->Arg(100)->Arg(1000);

} // namespace
