/*
 * Tests a schedule reader over 288 five-minute slots per day. A day's text is a length-prefixed
 * list: "CO:" with a count, then "R<i>:" ranges, each a list of first slot "I:", last slot "F:"
 * and value "S:". A schedule blob is a serialized TCommParams holding the seven weekday texts and
 * a "Custom" blob of dated day overrides. Helpers build these encodings, TSchedule::Load reads
 * them against the default value "ATV", and queries ask for the value at a time or whether a value
 * holds then. The tests cover slot arithmetic, the value table's limit, range clamping, unreadable
 * input, precedence of custom days, count limits and large round trips.
 */
#include "USchedulingLibrary.h"

#include "UCommunicationLibrary.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"

#include "ListLengthTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace fc {
namespace {

// Fields are text so that tests can feed non-numbers, empty texts and numbers outside the day.
struct TRange {
    String I, F, S;
};

String RangeText(const TRange& r)
{
    return EncodeLengthPrefixedList({"I:" + r.I, "F:" + r.F, "S:" + r.S});
}

// An empty count writes the real number of ranges. Any other count is written as given, even when
// it disagrees with the ranges or is not a number.
String DayText(const std::vector<TRange>& ranges, const String& count = "")
{
    TStringArray items{"CO:" + (count.empty() ? std::to_string(ranges.size()) : count)};
    for (size_t i = 0; i < ranges.size(); ++i) items.push_back("R" + std::to_string(i) + ":" + RangeText(ranges[i]));
    return EncodeLengthPrefixedList(items);
}

struct TCustomDay {
    String Text;
    TDateTime Start, End;
};

// count overrides "Count" so that it can disagree with the entries. Each day is its own serialized
// TCommParams, stored as bytes under "Rec<i>".
TBytes CustomBlob(const std::vector<TCustomDay>& days, std::optional<int> count = std::nullopt)
{
    TCommParams p;
    p.CreateIntegerParam("Count", count.value_or(static_cast<int>(days.size())));
    for (size_t i = 0; i < days.size(); ++i) {
        TCommParams d;
        d.CreateStringParam("Schedule", days[i].Text);
        d.CreateDateTimeParam("StartDate", days[i].Start);
        d.CreateDateTimeParam("EndDate", days[i].End);
        p.CreateBytesParam("Rec" + std::to_string(i), d.Serialize());
    }
    return p.Serialize();
}

const char* const WeekDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Every day text given (empty when not in the map), then "Custom".
TBytes ScheduleBlob(const std::map<String, String>& days, const TBytes& custom = CustomBlob({}))
{
    TCommParams p;
    // Every weekday is written, empty when not given, in Monday to Sunday order.
    for (const char* day : WeekDays) {
        auto it = days.find(day);
        p.CreateStringParam(day, it == days.end() ? String() : it->second);
    }
    p.CreateBytesParam("Custom", custom);
    return p.Serialize();
}

// 2024-01-01 was a Monday.
TDateTime At(int dayOffset, int hour, int minute)
{
    // Whole days are added to the date and the time of day is a fraction, so dayOffset 7 is the
    // next Monday.
    return EncodeDate(2024, 1, 1) + dayOffset + EncodeTime(hour, minute, 0, 0);
}

TSchedule Loaded(const TBytes& blob)
{
    TSchedule s;
    s.Load(blob, "ATV");
    return s;
}

} // namespace

TEST(ScheduleUnit, SlotOfTheTimeOfDay)
{
    struct {
        int H, M, S;
        int Slot;
    } cases[] = {{0, 0, 0, 0}, {0, 4, 59, 0}, {0, 5, 0, 1}, {8, 0, 0, 96}, {15, 59, 0, 191}, {23, 59, 59, 287}};
    for (const auto& c : cases)
        EXPECT_EQ(TScheduleUnit::GetIndex(At(3, c.H, c.M) + c.S / 86400.0), c.Slot) << c.H << ":" << c.M;
}

TEST(ScheduleUnit, ValuesAreCaseBlindAndOutOfRangeSlotsAreRefused)
{
    TScheduleUnit u;
    u.Clear("ATV");
    // Clear leaves the default at index 0 and "OFF" at index 1, both matched case-blind.
    EXPECT_EQ(u.ValueIndex("atv"), 0);
    EXPECT_EQ(u.ValueIndex("OFF"), 1);
    EXPECT_EQ(u.ValueIndex("off"), 1);
    // "Off" matches the held "OFF", so the stored spelling is reused and no third value is added.
    EXPECT_TRUE(u.SetValue(287, "Off"));
    EXPECT_EQ(u.GetValue(287), "OFF");
    EXPECT_FALSE(u.SetValue(288, "X"));
    EXPECT_FALSE(u.SetValue(-1, "X"));
    // Slots outside 0..287 refuse writes and read as empty text.
    EXPECT_EQ(u.GetValue(288), "");
    EXPECT_EQ(u.GetValue(-1), "");
    EXPECT_EQ(u.Values.size(), 2u);
}

TEST(ScheduleUnit, ADayHoldsAtMost256ValuesWithoutWrapping)
{
    // One range per slot, each with a value of its own: the default takes index 0, so slots 0..254 get
    // indexes 1..255 and every later slot keeps the default instead of wrapping to index 0, 1, ...
    std::vector<TRange> ranges;
    // Range i covers only slot i, with a value of its own, "V<i>".
    for (int i = 0; i < 288; ++i) ranges.push_back({std::to_string(i), std::to_string(i), "V" + std::to_string(i)});
    TScheduleUnit u;
    u.Load(DayText(ranges), "ATV");
    EXPECT_EQ(u.Values.size(), MaxScheduleValues);
    EXPECT_EQ(u.GetValue(0), "V0");
    EXPECT_EQ(u.GetValue(254), "V254");
    for (int slot = 255; slot < 288; ++slot) EXPECT_EQ(u.GetValue(slot), "ATV") << slot;
    // A value already held still fits.
    EXPECT_TRUE(u.SetValue(287, "v3"));
    EXPECT_EQ(u.GetValue(287), "V3");
    // The table is full at 256 values, so an unseen value is refused and the slot keeps the
    // default.
    EXPECT_FALSE(u.SetValue(286, "new"));
    EXPECT_EQ(u.GetValue(286), "ATV");
}

TEST(ScheduleUnit, RangesAreClampedToTheDay)
{
    struct {
        const char* Name;
        std::vector<TRange> Ranges;
        String Count;
        int FirstOff, LastOff; // -1: no slot off
    } cases[] = {
        {"plain", {{"96", "191", "OFF"}}, "", 96, 191},
        {"last below first", {{"191", "96", "OFF"}}, "", -1, -1},
        {"past the day", {{"280", "300", "OFF"}}, "", 280, 287},
        {"before the day", {{"-5", "3", "OFF"}}, "", 0, 3},
        {"whole int range", {{"-2147483648", "2147483647", "OFF"}}, "", 0, 287},
        {"outside the day", {{"300", "400", "OFF"}}, "", -1, -1},
        {"count not a number", {{"0", "10", "OFF"}}, "x", -1, -1},
        {"count above the ranges", {{"10", "20", "OFF"}}, "2147483647", 10, 20},
        {"negative count", {{"10", "20", "OFF"}}, "-3", -1, -1},
        {"bad first stops", {{"10", "20", "OFF"}, {"a", "30", "OFF"}, {"40", "50", "OFF"}}, "", 10, 20},
        {"bad last stops", {{"10", "20", "OFF"}, {"21", "", "OFF"}, {"40", "50", "OFF"}}, "", 10, 20},
        {"later overwrites", {{"0", "287", "OFF"}, {"0", "10", "ATV"}, {"278", "287", "atv"}}, "", 11, 277},
    };
    // Clamping keeps 0..287, a last slot below the first sets nothing, and a count that is not a
    // number or is negative reads no ranges. A larger count reads only the ranges present. A range
    // with an unreadable first or last slot stops the reading but keeps earlier ranges. Later
    // ranges overwrite earlier ones, case-blind: in the last case, slots 0..10 and 278..287 go
    // back to ATV, leaving 11..277 off.
    for (const auto& c : cases) {
        TScheduleUnit u;
        u.Load(DayText(c.Ranges, c.Count), "ATV");
        for (int slot = 0; slot < 288; ++slot) {
            const bool off = c.FirstOff >= 0 && slot >= c.FirstOff && slot <= c.LastOff;
            ASSERT_EQ(u.GetValue(slot), off ? "OFF" : "ATV")
                << c.Name << " slot " << slot;
            // ValueIs must agree with GetValue slot by slot.
            ASSERT_EQ(u.ValueIs(slot, "ATV"), !off) << c.Name << " slot " << slot;
        }
    }
}

TEST(ScheduleUnit, MissingValueTextIsEmpty)
{
    TScheduleUnit u;
    // The range lacks "S:", so slots 0 and 1 hold empty text while slot 2 keeps the default.
    u.Load(EncodeLengthPrefixedList({"CO:1", "R0:" + EncodeLengthPrefixedList({"I:0", "F:1"})}), "ATV");
    EXPECT_EQ(u.GetValue(0), "");
    EXPECT_EQ(u.GetValue(2), "ATV");
}

TEST(Schedule, WeeklyDecisionsOverATableOfTimes)
{
    // Monday's slots 96..191 are 8:00 to 15:59. Sunday is off all day, and the next Monday at 8:30
    // is slot 102, again off.
    const TSchedule s = Loaded(ScheduleBlob({{"Monday", DayText({{"96", "191", "OFF"}})},
                                             {"Sunday", DayText({{"0", "287", "OFF"}})}}));
    struct {
        int Day, H, M;
        bool Operates;
    } cases[] = {
        {0, 0, 0, true},   {0, 7, 59, true},  {0, 8, 0, false}, {0, 12, 0, false}, {0, 15, 59, false},
        {0, 16, 0, true},  {0, 23, 59, true}, {1, 9, 0, true},  {5, 9, 0, true},   {6, 0, 0, false},
        {6, 23, 59, false}, {7, 8, 30, false}, // the next Monday
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.CheckValueAt("ATV", At(c.Day, c.H, c.M)), c.Operates) << c.Day << " " << c.H << ":" << c.M;
    EXPECT_EQ(s.GetValueAt(At(0, 9, 0)), "OFF");
    // The checked value matches case-blind, so "off" holds where "OFF" is set.
    EXPECT_TRUE(s.CheckValueAt("off", At(0, 9, 0)));
}

TEST(Schedule, EmptyOrUnreadableSchedulesAlwaysOperate)
{
    TCommParams onlyMonday;
    onlyMonday.CreateStringParam("Monday", DayText({{"0", "287", "OFF"}}));
    struct {
        const char* Name;
        TBytes Blob;
    } cases[] = {
        {"empty", {}},
        {"not a container", {1, 2, 3, 4, 5}},
        {"empty day texts", ScheduleBlob({})},
        {"day text that is not a list", ScheduleBlob({{"Monday", "garbage"}})},
    };
    // Every case keeps the default at every day and hour tried.
    for (const auto& c : cases)
        for (int day = 0; day < 7; ++day)
            for (int h : {0, 9, 23}) EXPECT_TRUE(Loaded(c.Blob).CheckValueAt("ATV", At(day, h, 0))) << c.Name;
    // A blob that stops after Monday keeps what it read.
    const TSchedule s = Loaded(onlyMonday.Serialize());
    EXPECT_FALSE(s.CheckValueAt("ATV", At(0, 9, 0)));
    EXPECT_TRUE(s.CheckValueAt("ATV", At(1, 9, 0)));
}

TEST(Schedule, ReloadStartsFromTheDefaults)
{
    TSchedule s = Loaded(ScheduleBlob({{"Monday", DayText({{"0", "287", "OFF"}})}},
                                      CustomBlob({{DayText({{"0", "287", "OFF"}}), At(1, 0, 0), At(1, 0, 0)}})));
    EXPECT_FALSE(s.CheckValueAt("ATV", At(1, 9, 0)));
    // An empty blob resets every weekday and drops the custom days.
    s.Load({}, "ATV");
    EXPECT_TRUE(s.CheckValueAt("ATV", At(0, 9, 0)));
    EXPECT_TRUE(s.CheckValueAt("ATV", At(1, 9, 0)));
    EXPECT_TRUE(s.Custom.Items.empty());
}

TEST(Schedule, CustomDaysOverrideTheWeekAndTheLastCoveringOneWins)
{
    const String allOff = DayText({{"0", "287", "OFF"}});
    const String morningOff = DayText({{"0", "143", "OFF"}});
    // Tuesday 2024-01-02 to Thursday 2024-01-04, given with times of day: dates compare by calendar day.
    const TBytes custom = CustomBlob({
        {allOff, At(1, 18, 0), At(3, 6, 0)},
        {morningOff, At(2, 0, 0), At(2, 0, 0)},
        {"", -1, -1},                       // no dates: never applies
        {DayText({{"0", "287", "SPECIAL"}}), At(10, 0, 0), At(5, 0, 0)}, // ends before it starts
    });
    const TSchedule s = Loaded(ScheduleBlob({{"Monday", allOff}}, custom));
    ASSERT_EQ(s.Custom.Items.size(), 4u);
    struct {
        int Day, H;
        bool Operates;
    } cases[] = {
        {0, 9, false},  // Monday: the week
        {1, 9, false},  // first custom day
        {2, 9, false},  // second custom day, morning
        {2, 13, true},  // second custom day, afternoon: it wins over the first
        {3, 23, false}, // first custom day's last calendar day
        {4, 9, true},   // Friday: the week
        {7, 9, false},  // next Monday
    };
    // Wednesday at 13:00 is slot 156. The second custom day comes later in the list and says ATV
    // there, so it wins over the first's OFF. Thursday at 23:00 is off only through the first
    // custom day, as Thursday's weekday text is empty.
    for (const auto& c : cases) EXPECT_EQ(s.CheckValueAt("ATV", At(c.Day, c.H, 0)), c.Operates) << c.Day << " " << c.H;
    String value;
    // CustomValueAt answers true with the value only when some custom day covers the time; Friday
    // has none.
    EXPECT_TRUE(s.CustomValueAt(At(2, 13, 0), value));
    EXPECT_EQ(value, "ATV");
    EXPECT_FALSE(s.CustomValueAt(At(4, 13, 0), value));
}

// The custom days are as many as the count says; a count the blob cannot be sized to (negative, past the
// ceiling) gives none, so the weekdays decide.
TEST(Schedule, CustomDayCountSizesTheDaysWithinTheCeiling)
{
    const String allOff = DayText({{"0", "287", "OFF"}});
    // A count of 3 with one entry gives three items. The two days without a "Rec" entry never
    // apply, and the first still turns Tuesday off.
    const TSchedule counted = Loaded(ScheduleBlob({}, CustomBlob({{allOff, At(1, 0, 0), At(1, 0, 0)}}, 3)));
    EXPECT_EQ(counted.Custom.Items.size(), 3u);
    EXPECT_FALSE(counted.CheckValueAt("ATV", At(1, 9, 0)));
    for (const int32_t count : {2147483647, 4097, -4}) {
        SCOPED_TRACE(count);
        // 4097 is already past the ceiling, and so are the largest int32 and a negative count;
        // none of these loads any custom day.
        const TSchedule refused = Loaded(ScheduleBlob({}, CustomBlob({{allOff, At(1, 0, 0), At(1, 0, 0)}}, count)));
        EXPECT_TRUE(refused.Custom.Items.empty());
        EXPECT_TRUE(refused.CheckValueAt("ATV", At(1, 9, 0)));
    }
    // A missing "Rec" entry is a day that never applies; later entries are still read.
    TCommParams gap;
    gap.CreateIntegerParam("Count", 2);
    TCommParams day;
    day.CreateStringParam("Schedule", allOff);
    day.CreateDateTimeParam("StartDate", At(1, 0, 0));
    day.CreateDateTimeParam("EndDate", At(1, 0, 0));
    gap.CreateBytesParam("Rec1", day.Serialize());
    // Only Rec1 exists, so item 0 is undated while item 1 still turns Tuesday off.
    const TSchedule s = Loaded(ScheduleBlob({}, gap.Serialize()));
    ASSERT_EQ(s.Custom.Items.size(), 2u);
    EXPECT_EQ(s.Custom.Items[0].StartDate, -1);
    EXPECT_FALSE(s.CheckValueAt("ATV", At(1, 9, 0)));
}

// Custom days as a peer writes them load back whole at any count a frame can carry: one past the floor of the
// peer counts, and as many as keep the schedule near the frame's limit.
TEST(Schedule, CustomDaysLoadBackWholePastTheFloorAndNearTheFrameLimit)
{
    // Day i: from slot i mod 288 to the end of the day, one of two values; dated from its own calendar day.
    const auto dayOf = [](int i) {
        // Builds the expected loaded day directly: slots from i mod 288 to the end take index 1, a
        // value that alternates between two texts.
        TScheduleDay day;
        day.StartDate = At(i, 0, 0);
        day.EndDate = At(i, 12, 0);
        day.Schedule.Clear("ATV");
        day.Schedule.Values.push_back(i % 2 ? "OFF" : "REDUCED");
        std::fill(day.Schedule.Schedule.begin() + i % ScheduleSlotCount, day.Schedule.Schedule.end(), uint8_t{1});
        return day;
    };
    // Encodes the same days as text, so that loading them must rebuild what dayOf builds.
    const auto form = [&](int n) {
        std::vector<TCustomDay> days;
        for (int i = 0; i < n; ++i) {
            const TScheduleDay day = dayOf(i);
            days.push_back({DayText({{std::to_string(i % ScheduleSlotCount), "287", day.Schedule.Values[1]}}),
                            day.StartDate, day.EndDate});
        }
        return ScheduleBlob({}, CustomBlob(days));
    };
    // Hashes the dates, the raw slot bytes and each value, so that loaded and built days compare
    // through their digests.
    const auto digest = [](test::TItemDigest& d, const TScheduleDay& day) {
        d << day.StartDate << day.EndDate;
        const auto& slots = day.Schedule.Schedule;
        d << std::string_view(reinterpret_cast<const char*>(slots.data()), slots.size());
        for (const String& value : day.Schedule.Values) d << value;
    };
    const auto expectLoaded = [&](const TBytes& blob, int n) {
        std::vector<TScheduleDay> sent;
        for (int i = 0; i < n; ++i) sent.push_back(dayOf(i));
        test::ExpectSameItems(test::Digests(Loaded(blob).Custom.Items, digest), test::Digests(sent, digest));
    };
    const TBytes pastTheFloor = form(test::kItemsPastTheFloor);
    expectLoaded(pastTheFloor, test::kItemsPastTheFloor);
    // Stops before building a blob near the frame limit when the smaller load has already failed.
    if (HasFailure()) return;
    // Picks the count whose blob lands near the frame limit, from the blob sizes measured at 0,
    // 1000 and kItemsPastTheFloor days.
    const int n = test::ItemsForBytes(test::kNearTheFrameLimit, form(0).size(), 1000, form(1000).size(),
                                      test::kItemsPastTheFloor, pastTheFloor.size());
    const TBytes nearTheLimit = form(n);
    test::ExpectNearTheFrameLimit(nearTheLimit.size());
    expectLoaded(nearTheLimit, n);
}

// A day's text missing, of another kind or held twice: the day keeps no dates and never applies.
TEST(Schedule, CustomDayWithoutScheduleTextNeverApplies)
{
    const String allOn = DayText({{"0", "287", "ATV"}});
    const struct {
        const char* What;
        // The three cases are: no "Schedule" text, one of the AnsiString kind, and two names that
        // differ only in case.
        std::function<void(TCommParams&)> Text;
    } cases[] = {
        {"missing", [](TCommParams&) {}},
        {"of another kind", [&](TCommParams& d) { d.CreateAnsiStringParam("Schedule", AnsiString(allOn)); }},
        {"held twice", [&](TCommParams& d) {
             d.CreateStringParam("Schedule", allOn);
             d.CreateStringParam("SCHEDULE", allOn);
         }},
    };
    for (const auto& c : cases) {
        TCommParams p;
        p.CreateIntegerParam("Count", 1);
        TCommParams day;
        c.Text(day);
        day.CreateDateTimeParam("StartDate", At(1, 0, 0));
        day.CreateDateTimeParam("EndDate", At(1, 0, 0));
        p.CreateBytesParam("Rec0", day.Serialize());
        // The item exists but is undated, so Tuesday's all-off weekday text decides.
        const TSchedule s = Loaded(ScheduleBlob({{"Tuesday", DayText({{"0", "287", "OFF"}})}}, p.Serialize()));
        ASSERT_EQ(s.Custom.Items.size(), 1u) << c.What;
        EXPECT_EQ(s.Custom.Items[0].StartDate, -1) << c.What;
        EXPECT_FALSE(s.CheckValueAt("ATV", At(1, 9, 0))) << c.What;
    }
}

TEST(Schedule, CurrentValueFollowsTheClock)
{
    // Off on every day: the current value is "OFF" whatever the day and time.
    std::map<String, String> days;
    for (const char* d : WeekDays) days[d] = DayText({{"0", "287", "OFF"}});
    const TSchedule s = Loaded(ScheduleBlob(days));
    // GetCurrentValue reads the present clock, which is why every day is off all day.
    EXPECT_EQ(s.GetCurrentValue(), "OFF");
    EXPECT_FALSE(s.CheckCurrentValue("ATV"));
    // An empty blob keeps the default, matched case-blind.
    EXPECT_TRUE(Loaded({}).CheckCurrentValue("atv"));
}

} // namespace fc
