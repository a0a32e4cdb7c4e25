// Feeds arbitrary bytes to the weekly schedule reader, as a location's schedule blob arrives from an
// administration client or the registry file. Whatever it reads must leave every day pointing only at values
// it holds, within the bound, with the default first; and the two ways of asking a time's value (the text,
// and whether it is a given text) must agree at every time probed.
#include "USchedulingLibrary.h"

#include "FuzzChecks.h"
#include "UFuncoes.h"

#include <algorithm>

namespace {

using fc::fuzz::Check;

const fc::String Default = "ATV";

void CheckUnit(const fc::TScheduleUnit& unit)
{
    Check(!unit.Values.empty() && unit.Values.size() <= fc::MaxScheduleValues);
    Check(unit.Values[0] == Default);
    for (uint8_t index : unit.Schedule) Check(index < unit.Values.size());
}

void Probe(const fc::TSchedule& schedule, fc::TDateTime time)
{
    const fc::String value = schedule.GetValueAt(time);
    Check(schedule.CheckValueAt(value, time));
    Check(schedule.CheckValueAt(Default, time) == fc::TextEquals(value, Default));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fc::TSchedule schedule;
    schedule.Load(fc::TBytes(data, data + size), Default);

    const fc::TScheduleWeek& week = schedule.Weekly;
    for (const auto* day : {&week.Monday, &week.Tuesday, &week.Wednesday, &week.Thursday, &week.Friday,
                            &week.Saturday, &week.Sunday})
        CheckUnit(*day);
    // Each custom day is a parameter of the blob, so there are never more days than bytes.
    Check(schedule.Custom.Items.size() <= size);
    for (const auto& day : schedule.Custom.Items) CheckUnit(day.Schedule);

    // A week of slots (2024-01-01 was a Monday), then the edges of the first custom days.
    const fc::TDateTime monday = fc::EncodeDate(2024, 1, 1);
    for (int day = 0; day < 7; ++day)
        for (int slot : {0, 1, 143, 287}) Probe(schedule, monday + day + slot * 5.0 / (24 * 60));
    const size_t custom = std::min<size_t>(schedule.Custom.Items.size(), 8);
    for (size_t i = 0; i < custom; ++i) {
        Probe(schedule, schedule.Custom.Items[i].StartDate);
        Probe(schedule, schedule.Custom.Items[i].EndDate);
    }
    return 0;
}
