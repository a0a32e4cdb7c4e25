/*
 * Decodes operation schedules and answers which value text applies at a given time. A day text
 * becomes a TScheduleUnit: 288 one-byte indices into that day's distinct value texts, with index 0
 * the default. TSchedule::Load fills the seven weekdays, then the dated custom days, from a
 * parameter container. Every decoding step swallows its exceptions and keeps what it had read. A
 * lookup first searches the custom days from last to first, then falls back to the time's weekday.
 * Times are converted through rounded milliseconds so that day and slot agree.
 */
#include "USchedulingLibrary.h"

#include "UCommunicationLibrary.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace fc {
namespace {

constexpr int64_t MsPerDay = 86400000;

// A decimal integer with an optional sign that fits 32 bits.
bool ParseInt32(const String& text, int32_t& value)
{
    // Rejects an empty digit run (so a lone sign fails) and any non-digit character.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Stopping at max+1 keeps the accumulator from overflowing while still admitting
        // -2147483648.
        if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
    }
    if (negative) v = -v;
    // Rejects +2147483648, which passed the loop only because its negation fits.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The keyed items of a length-prefixed list, first occurrence of a key winning, so that a text with many
// ranges is read in one pass rather than one search per range.
class TKeyedItems {
public:
    explicit TKeyedItems(const String& text)
    {
        for (String& item : DecodeLengthPrefixedList(text)) {
            const size_t colon = item.find(':');
            // Items without a colon are not keyed and are ignored; try_emplace keeps a key's first
            // value.
            if (colon == String::npos) continue;
            FItems.try_emplace(item.substr(0, colon), item.substr(colon + 1));
        }
    }
    String Value(const String& key) const
    {
        auto it = FItems.find(key);
        // A missing key reads as empty, which ParseInt32 rejects.
        return it == FItems.end() ? String() : it->second;
    }
    size_t Count() const { return FItems.size(); }

private:
    std::unordered_map<String, String, TTextKeyHash, TTextKeyEqual> FItems;
};

// Milliseconds since the origin, rounded, so the day and the time of day agree at midnight.
int64_t RoundedMs(TDateTime time)
{
    // A non-finite time counts as the origin.
    if (!std::isfinite(time)) return 0;
    // The clamp keeps the product well inside the int64 range that llround returns.
    const double ms = std::clamp(time * static_cast<double>(MsPerDay), -9.0e15, 9.0e15);
    return std::llround(ms);
}

// The calendar day: the whole days of the value, truncated as the date-time type truncates.
int64_t CalendarDay(TDateTime time)
{
    // Integer division truncates toward zero; 1.75 days is 151200000 ms, which gives day 1.
    return RoundedMs(time) / MsPerDay;
}

int MinuteOfDay(TDateTime time)
{
    const int64_t ms = RoundedMs(time);
    // The magnitude's remainder is taken, so -1.25 days (-108000000 ms) gives 21600000 ms, that is
    // minute 360.
    return static_cast<int>((ms < 0 ? -ms : ms) % MsPerDay / 60000);
}

} // namespace

// ---- TScheduleUnit ----------------------------------------------------------------------------------------

void TScheduleUnit::Clear(const String& defaultValue)
{
    Schedule.fill(0);
    // Every slot's index 0 then points at the default.
    Values.assign(1, defaultValue);
}

void TScheduleUnit::Load(const String& text, const String& defaultValue)
{
    Clear(defaultValue);
    if (text.empty()) return;
    const TKeyedItems day(text);
    int32_t count = 0;
    // Without a valid "CO", the day stays wholly default.
    if (!ParseInt32(day.Value("CO"), count)) return;
    // A range is an item of the text, so the count cannot usefully exceed the items held.
    const int32_t ranges = static_cast<int32_t>(std::min<size_t>(std::max(count, 0), day.Count()));
    for (int32_t i = 0; i < ranges; ++i) {
        const TKeyedItems range(day.Value("R" + std::to_string(i)));
        int32_t first = 0, last = 0;
        // A range lacking a valid "I" or "F" ends the reading; the ranges already applied are
        // kept.
        if (!ParseInt32(range.Value("I"), first) || !ParseInt32(range.Value("F"), last)) break;
        first = std::max(first, 0);
        // Clamped to slots 0..287 with "F" inclusive; I=280, F=400 fills slots 280..287.
        last = std::min(last, ScheduleSlotCount - 1);
        if (first > last) continue;
        const int index = ValueIndex(range.Value("S"));
        // Skipped when the day already holds 256 distinct values and this one is new.
        if (index < 0) continue;
        std::fill(Schedule.begin() + first, Schedule.begin() + last + 1, static_cast<uint8_t>(index));
    }
}

int TScheduleUnit::ValueIndex(const String& text)
{
    for (size_t i = 0; i < Values.size(); ++i)
        if (TextEquals(Values[i], text)) return static_cast<int>(i);
    // Capped because a slot stores its index in one byte.
    if (Values.size() >= MaxScheduleValues) return -1;
    Values.push_back(text);
    return static_cast<int>(Values.size() - 1);
}

bool TScheduleUnit::SetValue(int pos, const String& text)
{
    if (pos < 0 || pos >= ScheduleSlotCount) return false;
    const int index = ValueIndex(text);
    if (index < 0) return false;
    Schedule[static_cast<size_t>(pos)] = static_cast<uint8_t>(index);
    return true;
}

String TScheduleUnit::GetValue(int pos) const
{
    if (pos < 0 || pos >= ScheduleSlotCount) return {};
    const size_t index = Schedule[static_cast<size_t>(pos)];
    return index < Values.size() ? Values[index] : String();
}

bool TScheduleUnit::ValueIs(int pos, const String& text) const
{
    // Out of range, only the empty text matches, which agrees with GetValue returning empty there.
    if (pos < 0 || pos >= ScheduleSlotCount) return text.empty();
    const size_t index = Schedule[static_cast<size_t>(pos)];
    return index < Values.size() ? TextEquals(Values[index], text) : text.empty();
}

int TScheduleUnit::GetIndex(TDateTime time)
{
    // Five-minute slots: 13:47 is minute 827, which is slot 165.
    return MinuteOfDay(time) / 5;
}

String TScheduleUnit::GetCurrentValue() const
{
    return GetValueAt(Now());
}

// ---- TScheduleDay, TScheduleDays --------------------------------------------------------------------------

void TScheduleDay::Load(const TBytes& data, const String& defaultValue)
{
    // Reset first, so any failure leaves the day with cleared slots and -1 dates.
    StartDate = -1;
    EndDate = -1;
    Schedule.Clear(defaultValue);
    try {
        TCommParams params;
        params.Deserialize(data);
        // A day without its text keeps no dates; many such days come in one blob, so no exception says so.
        const TCommParamString* text = nullptr;
        if (!params.LookupParam("Schedule", text) || !text) return;
        Schedule.Load(text->Data(), defaultValue);
        // The dates are read only after the day text was found; the -1 just set is the fallback
        // for each.
        StartDate = params.ReadDateTimeParam("StartDate", true, StartDate);
        EndDate = params.ReadDateTimeParam("EndDate", true, EndDate);
    } catch (...) {
    }
}

bool TScheduleDay::Covers(TDateTime time) const
{
    const int64_t day = CalendarDay(time);
    // Compared by whole calendar days, both ends inclusive: start 100.9 and end 102.1 cover times
    // from day 100 through day 102.8.
    return CalendarDay(StartDate) <= day && day <= CalendarDay(EndDate);
}

void TScheduleDays::Deserialize(const TBytes& data, const String& defaultValue)
{
    Items.clear();
    try {
        TCommParams params;
        params.Deserialize(data);
        const int32_t count = params.ReadIntegerParam("Count", true, 0);
        // A day also holds its default value.
        const TPeerItem day = NumberedParam(3, 0, 0, sizeof(TScheduleDay) + sizeof(String) + defaultValue.size());
        if (!PeerCountFits(count, params.FormSize(), day)) return;
        // Sized before reading, so the days after a missing "Rec<i>" stay default-constructed,
        // with -1 dates.
        Items.resize(static_cast<size_t>(count));
        static const TBytes none;
        for (int32_t i = 0; i < count; ++i) {
            const TCommParamBytes* day = nullptr;
            if (!params.LookupParam("Rec" + std::to_string(i), day)) return;
            // A present but null record is loaded from an empty blob; Load swallows the resulting
            // error and leaves the day cleared.
            Items[static_cast<size_t>(i)].Load(day ? day->Data() : none, defaultValue);
        }
    } catch (...) {
    }
}

// ---- TScheduleWeek ----------------------------------------------------------------------------------------

const TScheduleUnit& TScheduleWeek::DayOf(TDateTime time) const
{
    // Day 0 (1899-12-30) was a Saturday; index 0 is Monday.
    const int64_t weekday = ((CalendarDay(time) + 5) % 7 + 7) % 7;
    // (day + 5) mod 7 makes day 0 land on Saturday at index 5; the second modulo handles days
    // before the origin, so day -1 is Friday.
    const TScheduleUnit* days[] = {&Monday, &Tuesday, &Wednesday, &Thursday, &Friday, &Saturday, &Sunday};
    return *days[weekday];
}

String TScheduleWeek::GetCurrentValue() const
{
    return GetValueAt(Now());
}

// ---- TSchedule --------------------------------------------------------------------------------------------

void TSchedule::Load(const TBytes& data, const String& defaultValue)
{
    TScheduleUnit* days[] = {&Weekly.Monday, &Weekly.Tuesday, &Weekly.Wednesday, &Weekly.Thursday,
                             &Weekly.Friday, &Weekly.Saturday, &Weekly.Sunday};
    // Cleared before decoding, so an exception leaves the remaining days at the default.
    for (TScheduleUnit* day : days) day->Clear(defaultValue);
    Custom.Items.clear();
    try {
        TCommParams params;
        params.Deserialize(data);
        static const char* const names[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                            "Friday", "Saturday", "Sunday"};
        for (size_t i = 0; i < std::size(names); ++i) days[i]->Load(params.ReadStringParam(names[i]), defaultValue);
        Custom.Deserialize(params.ReadBytesParam("Custom"), defaultValue);
    } catch (...) {
    }
}

bool TSchedule::CustomValueAt(TDateTime time, String& value) const
{
    // The last covering day wins, so the first one found from the end decides.
    for (auto it = Custom.Items.rbegin(); it != Custom.Items.rend(); ++it) {
        // Searched from the end, so a later custom day overrides an earlier one that overlaps it.
        if (it->Covers(time)) {
            value = it->Schedule.GetValueAt(time);
            return true;
        }
    }
    return false;
}

bool TSchedule::CustomValueNow(String& value) const
{
    return CustomValueAt(Now(), value);
}

String TSchedule::GetValueAt(TDateTime time) const
{
    String value;
    if (CustomValueAt(time, value)) return value;
    return Weekly.GetValueAt(time);
}

String TSchedule::GetCurrentValue() const
{
    return GetValueAt(Now());
}

bool TSchedule::CheckValueAt(const String& value, TDateTime time) const
{
    // The same precedence as GetValueAt, but compares in place instead of copying the value text.
    const int slot = TScheduleUnit::GetIndex(time);
    for (auto it = Custom.Items.rbegin(); it != Custom.Items.rend(); ++it)
        if (it->Covers(time)) return it->Schedule.ValueIs(slot, value);
    return Weekly.DayOf(time).ValueIs(slot, value);
}

bool TSchedule::CheckCurrentValue(const String& value) const
{
    return CheckValueAt(value, Now());
}

} // namespace fc
