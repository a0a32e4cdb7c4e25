// Weekly operation schedules with dated exceptions: one value text per five-minute slot of a day, read from
// the schedule blob that administration clients write. Decoding never raises; malformed parts are skipped.
#pragma once

#include "UBaseTypes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace fc {

constexpr int ScheduleSlotCount = 288;      // 24 h of five-minute slots
constexpr size_t MaxScheduleValues = 256;   // a slot holds a one-byte index into the day's values

// ---- One day: a value index per slot, and the day's distinct value texts (index 0 is the default) ---------

struct TScheduleUnit {
    std::array<uint8_t, ScheduleSlotCount> Schedule{};
    TStringArray Values;

    // Every slot to the default; Values = [Default].
    void Clear(const String& defaultValue);
    // Clear, then the ranges of a day text ("CO" and "R0".."R<n-1>", each with "I", "F" and "S").
    void Load(const String& text, const String& defaultValue);

    // The index of the value (case-blind), appended when new; -1 when the day already holds
    // MaxScheduleValues texts and this one is not among them.
    int ValueIndex(const String& text);
    // False (slot unchanged) outside 0..287 or when the day has no room for another value.
    bool SetValue(int pos, const String& text);
    // Empty outside 0..287 or when the slot's index is beyond Values.
    String GetValue(int pos) const;
    bool ValueIs(int pos, const String& text) const;

    // (hour * 60 + minute) div 5 of the time of day.
    static int GetIndex(TDateTime time);
    String GetValueAt(TDateTime time) const { return GetValue(GetIndex(time)); }
    String GetCurrentValue() const;
};

// ---- Dated exceptions -------------------------------------------------------------------------------------

struct TScheduleDay {
    TScheduleUnit Schedule;
    // -1 by default: a day without dates never applies.
    TDateTime StartDate = -1;
    TDateTime EndDate = -1;

    // String "Schedule", DateTime "StartDate" and "EndDate"; errors are swallowed.
    void Load(const TBytes& data, const String& defaultValue);
    // Whether the calendar day of the time lies between StartDate and EndDate, by calendar day.
    bool Covers(TDateTime time) const;
};

struct TScheduleDays {
    std::vector<TScheduleDay> Items;

    // Integer "Count", then Bytes "Rec<i>" from 0, as many days as the count says (none for a count the
    // container cannot be sized to).
    void Deserialize(const TBytes& data, const String& defaultValue);
};

// ---- The week and the whole schedule ----------------------------------------------------------------------

struct TScheduleWeek {
    TScheduleUnit Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday;

    // The unit of the time's weekday.
    const TScheduleUnit& DayOf(TDateTime time) const;
    String GetValueAt(TDateTime time) const { return DayOf(time).GetValueAt(time); }
    String GetCurrentValue() const;
};

struct TSchedule {
    TScheduleWeek Weekly;
    TScheduleDays Custom;

    // Every day cleared to the default, then the seven String day texts "Monday".."Sunday" and the Bytes
    // "Custom". An error ends the load with what was read so far.
    void Load(const TBytes& data, const String& defaultValue);

    // The value of the last custom day covering the time, when one does.
    bool CustomValueAt(TDateTime time, String& value) const;
    bool CustomValueNow(String& value) const;
    // Custom days first, else the weekday.
    String GetValueAt(TDateTime time) const;
    String GetCurrentValue() const;
    // Case-blind comparison of the value at the time (or now) with the text.
    bool CheckValueAt(const String& value, TDateTime time) const;
    bool CheckCurrentValue(const String& value) const;
};

} // namespace fc
