/*
 * Tests TDeviceSessionSlots, a numbered set of slots that streaming sessions take and free, along
 * with the address given to the slots and the events and log lines that each change raises. The
 * SlotsTest fixture builds the slots with an event manager and a log callback that records (code,
 * text) pairs. It also subscribes watchers by slot name, so tests can read the START and END
 * events queued for each slot. Tests cover numbering, first-free allocation, names matched
 * regardless of case, when start and end of streaming are raised, and readers on other threads
 * seeing whole slot states while one thread writes.
 */
#include "UDeviceSessionSlots.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Slots with a recorded log and one event subscription per slot name asked for.
class SlotsTest : public ::testing::Test {
protected:
    // Three slots by default. The callback appends every log line, so tests can compare LogLines
    // exactly.
    explicit SlotsTest(int count = 3)
        : Slots(count, &Events, [this](int code, const String& text) { LogLines.emplace_back(code, text); })
    {
    }
    ~SlotsTest() override
    {
        // Each watcher is released through the manager that created it, before the members are
        // destroyed.
        for (auto* n : Subscriptions) Events.ReleaseNotificator(n);
    }

    TFCDeviceEventNotificator* Watch(const String& name)
    {
        Subscriptions.push_back(Events.CreateNotificator(name));
        return Subscriptions.back();
    }
    // The events queued for a subscription, as "START:name" / "END:name".
    static std::vector<String> Taken(TFCDeviceEventNotificator* n)
    {
        std::vector<String> out;
        // Drains the queue. Anything that is not a start event is written as END, so a start
        // followed by an end reads {"START:DEVICE_2", "END:DEVICE_2"}.
        while (auto e = n->GetBufferedEvent())
            out.push_back((dynamic_cast<const TFCDeviceEventStartStreaming*>(e.get()) ? "START:" : "END:") + e->DeviceName);
        return out;
    }

    TFCDeviceEventManager Events;
    std::vector<std::pair<int, String>> LogLines;
    // Declared after Events and LogLines, so both already exist when the constructor hands their
    // address and the logging lambda to Slots, and both outlive Slots on destruction.
    TDeviceSessionSlots Slots;
    std::vector<TFCDeviceEventNotificator*> Subscriptions;
};

TDeviceInfoData Description(const String& brand, float lat, float lng)
{
    TDeviceInfoData info;
    info.Clear();
    info.Brand = brand;
    info.Coordinates.Lat = lat;
    info.Coordinates.Lng = lng;
    // NoLocation is set only when both coordinates are exactly zero, as Description("c", 0, 0)
    // does.
    info.NoLocation = lat == 0.0f && lng == 0.0f;
    return info;
}

} // namespace

// ---- Local addresses

TEST(SlotAddress, IsTheFirstAddressOffTheLoopbackNetwork)
{
    // Empty entries and entries in the loopback range are skipped, and the first remaining entry
    // in list order is taken. When none remains, the answer is the loopback address. An entry
    // starting with 128 is outside that range and is kept.
    const struct {
        TStringArray List;
        const char* Expected;
    } cases[] = {
        {{}, "127.0.0.1"},
        {{"127.0.0.1"}, "127.0.0.1"},
        {{"127.0.1.1", "", "10.1.2.3", "192.168.0.7"}, "10.1.2.3"},
        {{"192.168.0.7", "10.1.2.3"}, "192.168.0.7"},
        {{"128.0.0.1"}, "128.0.0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(SlotAddress(c.List), c.Expected) << testing::PrintToString(c.List);
}

TEST(SlotAddress, LocalListHoldsDottedIPv4Addresses)
{
    // Whatever the host has, every entry must parse as dotted IPv4, with inet_pton returning 1.
    for (const String& a : ReadLocalIPv4List()) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
    }
}

// ---- Creation

TEST_F(SlotsTest, SlotsAreNumberedFromOneWithTheAddressAndPortOfTheirCreation)
{
    EXPECT_FALSE(Slots.Running());
    EXPECT_EQ(Slots.ReadDeviceList([](const TFieldCasterDeviceList& l) { return l.Count(); }), 0);
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), ""); // no slots before start-up ends

    // Of the two local addresses the loopback one is passed over, so every slot gets the other as
    // its stream server address.
    Slots.CreateDeviceSlots({"127.0.0.1", "10.0.0.9"}, 8655);
    Slots.SetRunning(true);
    EXPECT_TRUE(Slots.Running());
    EXPECT_EQ(Slots.LocalIPList(), (TStringArray{"127.0.0.1", "10.0.0.9"}));
    Slots.ReadDeviceList([](const TFieldCasterDeviceList& l) {
        ASSERT_EQ(l.Count(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(l[i]->DeviceName, "DEVICE_" + std::to_string(i + 1));
            EXPECT_EQ(l[i]->StreamServer.Address, "10.0.0.9");
            EXPECT_EQ(l[i]->StreamServer.Port, 8655);
            EXPECT_FALSE(l[i]->InUse);
            EXPECT_FALSE(l[i]->HasDeviceInfo);
        }
    });
    // Creating the slots and starting them logs nothing.
    EXPECT_TRUE(LogLines.empty());
}

TEST(TDeviceSessionSlots, TheCountComesFromTheCaller)
{
    for (int count : {1, 32, 1024}) {
        // No event manager and no log callback: slots still work, and names run up to
        // DEVICE_<count>.
        TDeviceSessionSlots slots(count, nullptr);
        slots.CreateDeviceSlots({}, 1);
        EXPECT_EQ(slots.ReadDeviceList([](const TFieldCasterDeviceList& l) { return l.Count(); }), count);
        TDeviceData last;
        EXPECT_TRUE(slots.FindDevice("DEVICE_" + std::to_string(count), last));
        EXPECT_FALSE(slots.FindDevice("DEVICE_" + std::to_string(count + 1), last));
    }
}

// ---- Taking and freeing

TEST_F(SlotsTest, SlotsAreTakenFirstFreeFirstAndFreedOnce)
{
    Slots.CreateDeviceSlots({}, 8655);
    // Watched under a lower-case name, yet events for DEVICE_2 still reach it.
    auto* second = Watch("device_2");
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_2");
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_3");
    EXPECT_EQ(Slots.TotalDeviceSessions(), 3);
    LogLines.clear();
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), ""); // all in use: nothing logged
    EXPECT_TRUE(LogLines.empty());

    ASSERT_TRUE(Slots.SetDeviceInfo("DEVICE_2", Description("x", 1.5f, 2.5f)));
    // Freed by a lower-case name. This logs code 3 with the slot name and raises END after the
    // START that SetDeviceInfo raised. It also clears the description back to no brand and no
    // location.
    Slots.RemoveDeviceSession("device_2");
    EXPECT_EQ(LogLines, (std::vector<std::pair<int, String>>{{3, "DeviceName: DEVICE_2"}}));
    EXPECT_EQ(Taken(second), (std::vector<String>{"START:DEVICE_2", "END:DEVICE_2"}));
    TDeviceData d;
    ASSERT_TRUE(Slots.FindDevice("DEVICE_2", d));
    EXPECT_FALSE(d.InUse);
    EXPECT_FALSE(d.HasDeviceInfo);
    EXPECT_TRUE(d.DeviceInfo.NoLocation);
    EXPECT_EQ(d.DeviceInfo.Brand, "");

    // Freed again, or unknown: nothing.
    Slots.RemoveDeviceSession("DEVICE_2");
    // A slot that is already free and a name no slot has are both ignored: no log line, no event,
    // and the in-use count stays at 2.
    Slots.RemoveDeviceSession("DEVICE_77");
    EXPECT_EQ(LogLines.size(), 1u);
    EXPECT_TRUE(Taken(second).empty());
    EXPECT_EQ(Slots.TotalDeviceSessions(), 2);

    // The freed slot is the first free one again.
    LogLines.clear();
    // Taking a slot logs code 1, and the lowest-numbered free slot is handed out first.
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_2");
    EXPECT_EQ(LogLines, (std::vector<std::pair<int, String>>{{1, "DeviceName: DEVICE_2"}}));
}

TEST_F(SlotsTest, TheFirstDescriptionOfASessionRaisesStartOfStreaming)
{
    Slots.CreateDeviceSlots({}, 8655);
    auto* first = Watch("DEVICE_1");
    // An unknown name is refused, and no slot is taken by it.
    EXPECT_FALSE(Slots.SetDeviceInfo("DEVICE_9", Description("a", 1, 1)));
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");

    EXPECT_TRUE(Slots.SetDeviceInfo("device_1", Description("a", 1, 2)));
    EXPECT_TRUE(Slots.SetDeviceInfo("DEVICE_1", Description("b", 3, 4))); // replaces, no new event
    // Only the first description of the session raised an event, and that event carries the first
    // description, not the replacement.
    auto e = first->GetBufferedEvent();
    ASSERT_NE(e, nullptr);
    const auto* start = dynamic_cast<const TFCDeviceEventStartStreaming*>(e.get());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->DeviceInfo.Brand, "a");
    EXPECT_FALSE(start->DeviceInfo.NoLocation);
    EXPECT_EQ(first->GetBufferedEvent(), nullptr);
    TDeviceData d;
    ASSERT_TRUE(Slots.FindDevice("DEVICE_1", d));
    EXPECT_EQ(d.DeviceInfo.Brand, "b");

    // A new session in the same slot starts over.
    Slots.RemoveDeviceSession("DEVICE_1");
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    // Coordinates (0, 0) set NoLocation, yet this first description of the new session still
    // raises START after the earlier END.
    Slots.SetDeviceInfo("DEVICE_1", Description("c", 0, 0));
    EXPECT_EQ(Taken(first), (std::vector<String>{"END:DEVICE_1", "START:DEVICE_1"}));
}

// Sessions end and start on different receive threads: a freed slot goes to the next phone only after its
// end of streaming is raised, so watchers see the events of one slot in order.
TEST_F(SlotsTest, AFreedSlotIsHandedOutAgainOnlyAfterItsEndOfStreamingIsRaised)
{
    TFCDeviceEventManager events;
    String takenWhileFreeing = "not asked";
    int sessionsWhileFreeing = -1;
    TDeviceSessionSlots* slots = nullptr;
    // The log callback runs while RemoveDeviceSession writes code 3, and it asks the same object
    // for a free slot and a count. The slots pointer is bound after construction because the
    // lambda captures it by reference.
    TDeviceSessionSlots one(1, &events, [&](int code, const String&) {
        if (code != 3) return;
        takenWhileFreeing = slots->GetAvailableDeviceSession();
        sessionsWhileFreeing = slots->TotalDeviceSessions();
    });
    slots = &one;
    one.CreateDeviceSlots({}, 8655);
    TFCDeviceEventNotificator* watcher = events.CreateNotificator("DEVICE_1");
    ASSERT_EQ(one.GetAvailableDeviceSession(), "DEVICE_1");
    ASSERT_TRUE(one.SetDeviceInfo("DEVICE_1", Description("a", 1, 2)));

    one.RemoveDeviceSession("DEVICE_1");
    // The only slot was still counted as in use when code 3 was logged, so no caller could take it
    // at that moment.
    EXPECT_EQ(takenWhileFreeing, "") << "the slot was handed out before its end of streaming";
    EXPECT_EQ(sessionsWhileFreeing, 1);
    EXPECT_EQ(one.TotalDeviceSessions(), 0);
    EXPECT_EQ(Taken(watcher), (std::vector<String>{"START:DEVICE_1", "END:DEVICE_1"}));
    TDeviceData d;
    ASSERT_TRUE(one.FindDevice("DEVICE_1", d));
    EXPECT_FALSE(d.HasDeviceInfo);
    // Once RemoveDeviceSession has returned, the slot is free and is handed out again.
    EXPECT_EQ(one.GetAvailableDeviceSession(), "DEVICE_1");
    events.ReleaseNotificator(watcher);
}

TEST_F(SlotsTest, AfterTheListIsEmptiedFreeingDoesNothing)
{
    Slots.CreateDeviceSlots({}, 8655);
    auto* watcher = Watch("DEVICE_1");
    EXPECT_EQ(Slots.GetAvailableDeviceSession(), "DEVICE_1");
    LogLines.clear();
    // After the list is cleared, a later free finds no slot, so nothing is logged or raised.
    Slots.ClearDeviceSlots();
    Slots.RemoveDeviceSession("DEVICE_1");
    EXPECT_TRUE(LogLines.empty());
    EXPECT_TRUE(Taken(watcher).empty());
    EXPECT_EQ(Slots.TotalDeviceSessions(), 0);
}

// ---- Readers on other threads

TEST_F(SlotsTest, ReadersSeeOneStateOfEachSlotWhileTheServiceThreadWrites)
{
    Slots.CreateDeviceSlots({"10.0.0.1"}, 8655);
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    TCounter reads;

    // Every description the writer stores has Brand = k and both coordinates = k, so a mixed read shows.
    auto consistent = [](const TDeviceData& d) {
        // A slot without a description must be fully cleared. A slot with one must be in use, with
        // Brand parsing back to a k equal to both coordinates, so a read that mixes two writes
        // fails.
        if (!d.HasDeviceInfo) return d.DeviceInfo.Brand.empty() && d.DeviceInfo.NoLocation;
        const float k = static_cast<float>(std::stoi(d.DeviceInfo.Brand));
        return d.InUse && d.DeviceInfo.Coordinates.Lat.Value == k && d.DeviceInfo.Coordinates.Lng.Value == k &&
               !d.DeviceInfo.NoLocation;
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            while (!done) {
                // Reader 0 copies one slot by its lower-case name; readers 1 and 2 walk the whole
                // list inside ReadDeviceList.
                if (t == 0) {
                    TDeviceData d;
                    if (Slots.FindDevice("device_2", d) && !consistent(d)) ++inconsistent;
                } else {
                    Slots.ReadDeviceList([&](const TFieldCasterDeviceList& l) {
                        int inUse = 0;
                        for (const TDeviceData* d : l) {
                            inUse += d->InUse;
                            if (!consistent(*d)) ++inconsistent;
                        }
                        // The writer never has more than the three slots in use.
                        if (inUse > 3) ++inconsistent;
                    });
                }
                reads.Add();
            }
        });

    std::thread service([&] {
        // Each round takes the first free slot and describes it with k, and every third round
        // frees all three. So rounds 1, 2 and 3 take DEVICE_1, DEVICE_2 and DEVICE_3, and round 3
        // then frees them all.
        for (int k = 1; k <= 2000; ++k) {
            const String name = Slots.GetAvailableDeviceSession();
            Slots.SetDeviceInfo(name, Description(std::to_string(k), static_cast<float>(k), static_cast<float>(k)));
            if (k % 3 == 0) {
                Slots.RemoveDeviceSession("DEVICE_1");
                Slots.RemoveDeviceSession("DEVICE_2");
                Slots.RemoveDeviceSession("DEVICE_3");
            }
        }
    });
    service.join();
    EXPECT_TRUE(reads.WaitAtLeast(100)); // the readers really ran alongside
    // Readers are stopped only after the writer has finished and at least 100 reads have been
    // counted.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(inconsistent.load(), 0);
}
