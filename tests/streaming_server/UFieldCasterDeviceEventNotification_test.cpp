/*
 * Tests device events and the event manager that hands them to subscribers. Start and end events
 * are cloned, assigned across types, turned into line-safe name/value lines, and turned into a
 * body that is built once and then shared. The manager takes each raised event and appends it to
 * the queue of every notificator whose device name matches, ignoring letter case, in the order
 * raised. A notificator sees only events raised after it was created. A queue that grows past its
 * byte bound is cut and freed. Waiting on an empty queue times out, and release clears the
 * caller's pointer.
 */
#include "UFieldCasterDeviceEventNotification.h"

#include "UFuncoes.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace fc;
using namespace std::chrono_literals;

namespace {

// Builds a full description with the location on. Each test changes only the field it checks, so
// the other expected lines stay fixed.
TDeviceInfoData Info(const String& User)
{
    TDeviceInfoData info;
    info.Brand = "Brand";
    info.Model = "Model X";
    info.UserName = User;
    info.UserEmail = "user@example.org";
    info.UserPhone = "5555";
    info.UserNotes = "night shift";
    info.Coordinates.Lat = 1.5f;
    info.Coordinates.Lng = -2.25f;
    info.NoLocation = false;
    return info;
}

// Counts the events alive, to see that every copy is freed.
int gAlive = 0;
// Lets the release test count live events. NewInstance is overridden so that copies made through
// Clone are also CountedEvent objects and move gAlive.
class CountedEvent : public TFCDeviceEventEndStreaming {
public:
    explicit CountedEvent(const String& Name) : TFCDeviceEventEndStreaming(Name) { ++gAlive; }
    ~CountedEvent() override { --gAlive; }

protected:
    // The count of 3 in the release test depends on this override: without it, the copies made by
    // the manager would be plain end events and would not be counted.
    std::unique_ptr<TFCDeviceEvent> NewInstance() const override { return std::make_unique<CountedEvent>(""); }
};

} // namespace

// Clone must keep the dynamic type and every field, including the float coordinates and the
// location flag.
TEST(DeviceEvents, CopiesKeepTheirClassAndDescription)
{
    const TFCDeviceEventStartStreaming start("DEVICE_1", Info("Ana"));
    auto copy = start.Clone();
    auto* typed = dynamic_cast<const TFCDeviceEventStartStreaming*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->DeviceName, "DEVICE_1");
    EXPECT_EQ(typed->DeviceInfo.UserName, "Ana");
    EXPECT_EQ(typed->DeviceInfo.Coordinates.Lng.Value, -2.25f);
    EXPECT_FALSE(typed->DeviceInfo.NoLocation);

    auto end = TFCDeviceEventEndStreaming("DEVICE_2").Clone();
    EXPECT_NE(dynamic_cast<const TFCDeviceEventEndStreaming*>(end.get()), nullptr);

    // Assigning a plain event to a start event copies only the name.
    TFCDeviceEventStartStreaming target("x", Info("Bia"));
    // Assign takes a base event here. Only the device name is overwritten, so the target's
    // description set from Info("Bia") stays.
    target.Assign(TFCDeviceEventEndStreaming("DEVICE_9"));
    EXPECT_EQ(target.DeviceName, "DEVICE_9");
    EXPECT_EQ(target.DeviceInfo.UserName, "Bia");
}

TEST(DeviceEvents, EventLinesAreLineSafe)
{
    // The user name carries CR LF and a forged "EventType=" pair. EventLines must drop the break
    // so that the text stays inside the one DeviceUserName value.
    TDeviceInfoData info = Info("Ana\r\nEventType=END_STREAMING");
    info.UserNotes = "a\nb\tc";
    EXPECT_EQ(TFCDeviceEventStartStreaming("DEVICE_1", info).EventLines(),
              (TNameValueLines{{"EventType", "START_STREAMING"},
                               {"DeviceBrand", "Brand"},
                               {"DeviceModel", "Model X"},
                               {"DeviceUserName", "AnaEventType=END_STREAMING"},
                               {"DeviceUserEmail", "user@example.org"},
                               {"DeviceUserPhone", "5555"},
                               {"DeviceUserNotes", "abc"},
                               {"DeviceLatitude", "1.500000"},
                               {"DeviceLongitude", "-2.250000"}}));
    info.NoLocation = true;
    // With NoLocation set, the latitude and longitude lines are left out: 9 lines minus 2 gives 7.
    EXPECT_EQ(TFCDeviceEventStartStreaming("DEVICE_1", info).EventLines().size(), 7u); // no position lines
    EXPECT_EQ(TFCDeviceEventEndStreaming("DEVICE_1").EventLines(), (TNameValueLines{{"EventType", "END_STREAMING"}}));
    EXPECT_EQ(KeepAliveEventLines(), (TNameValueLines{{"EventType", "KEEP_ALIVE"}}));
    // The stored description is kept as sent.
    EXPECT_EQ(info.UserName, "Ana\r\nEventType=END_STREAMING");
}

// PartBody is a shared pointer to the ANSI bytes of the formatted lines. It is built on the first
// call and then reused.
TEST(DeviceEvents, PartBodyIsTheLinesInTheAnsiCodePageMadeOnce)
{
    struct TCase {
        const char* Name;
        String UserName;
        std::string Expected; // the user name's line as it goes out
    };
    const TCase cases[] = {
        {"ascii", "Ana", "DeviceUserName=Ana\r\n"},
        {"accented", "Jos\xC3\xA9 \xE2\x82\xAC", "DeviceUserName=Jos\xE9 \x80\r\n"}, // é and the euro sign
        {"line breaks", "Ana\r\nEventType=END_STREAMING", "DeviceUserName=AnaEventType=END_STREAMING\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFCDeviceEventStartStreaming event("DEVICE_1", Info(c.UserName));
        const auto body = event.PartBody();
        ASSERT_NE(body, nullptr);
        // The body is defined by these two calls, so a change to FormatNameValueLines or
        // StringToAnsi shows up here for every case.
        EXPECT_EQ(*body, StringToAnsi(FormatNameValueLines(event.EventLines())));
        EXPECT_NE(body->find(c.Expected), std::string::npos) << *body;
        // This compares pointers, not text. The same pointer on a second call proves the bytes
        // were not built again.
        EXPECT_EQ(event.PartBody(), body) << "asked again, the same bytes";
    }
    // Assigning drops what was made from the old content.
    TFCDeviceEventStartStreaming target("DEVICE_1", Info("Ana"));
    // Keeps the old body alive across the Assign below, as a sending watcher would.
    const auto before = target.PartBody();
    target.Assign(TFCDeviceEventStartStreaming("DEVICE_1", Info("Bia")));
    // Assign must drop the cached body and not rewrite it in place. A holder of the old pointer
    // still sees the old name, and the target builds a new body.
    EXPECT_NE(before->find("DeviceUserName=Ana\r\n"), std::string::npos) << "what a watcher holds stays whole";
    EXPECT_NE(target.PartBody()->find("DeviceUserName=Bia\r\n"), std::string::npos);
    // An end event's body is its single EventType line with its CR LF.
    EXPECT_EQ(*TFCDeviceEventEndStreaming("DEVICE_1").PartBody(), "EventType=END_STREAMING\r\n");
}

// Every watcher of a slot takes the very objects raised, in the order raised, and none of another slot's.
TEST(DeviceEventManager, EveryWatcherTakesTheSameEventsInOrder)
{
    TFCDeviceEventManager manager;
    // Three names that differ only in letter case, so all three land in the DEVICE_1 slot.
    const std::vector<TFCDeviceEventNotificator*> watchers = {
        manager.CreateNotificator("DEVICE_1"), manager.CreateNotificator("device_1"),
        manager.CreateNotificator("Device_1")};
    TFCDeviceEventNotificator* other = manager.CreateNotificator("DEVICE_2");
    std::vector<TFCSharedDeviceEvent> raised;
    for (int session = 0; session < 3; ++session) {
        // The shared-pointer overload queues the very object passed. The later vector comparison
        // checks pointers, so a copy would fail it.
        raised.push_back(std::make_shared<const TFCDeviceEventStartStreaming>("DEVICE_1", Info("Ana")));
        manager.NotifyEvent(raised.back());
        // No one subscribes to DEVICE_3, so this event must reach none of the queues, and the
        // order of the DEVICE_1 events stays unbroken.
        manager.NotifyEvent(std::make_shared<const TFCDeviceEventEndStreaming>("DEVICE_3"));
        raised.push_back(std::make_shared<const TFCDeviceEventEndStreaming>("DEVICE_1"));
        manager.NotifyEvent(raised.back());
    }
    for (TFCDeviceEventNotificator* w : watchers) {
        std::vector<TFCSharedDeviceEvent> taken;
        while (TFCSharedDeviceEvent e = w->GetBufferedEvent()) taken.push_back(e);
        // Comparing vectors of shared pointers compares object identity, element by element, so
        // this checks the same objects in the same order.
        EXPECT_EQ(taken, raised) << w->DeviceName;
    }
    EXPECT_EQ(other->QueuedCount(), 0);
    // Once every watcher has taken them, the raiser holds the only references.
    for (const TFCSharedDeviceEvent& e : raised) EXPECT_EQ(e.use_count(), 1);
}

// A watcher that stops taking events, or is stuck sending one, holds no lock: raising goes on and the others
// take every event as it comes; the stuck one finds the same events queued when it goes on.
TEST(DeviceEventManager, ASlowWatcherDoesNotHoldTheOthers)
{
    constexpr int Events = 200;
    TFCDeviceEventManager manager;
    TFCDeviceEventNotificator* slow = manager.CreateNotificator("DEVICE_1");
    TFCDeviceEventNotificator* fast = manager.CreateNotificator("DEVICE_1");
    // The first event is queued for both watchers before any thread starts. The stuck thread takes
    // it, and the reader takes it as its first.
    manager.NotifyEvent(std::make_shared<const TFCDeviceEventStartStreaming>("DEVICE_1", Info("Ana")));

    test::TGate holding, release;
    // Takes one event and holds its body, as a blocked socket write would, until release opens.
    // Raising goes on meanwhile.
    std::thread stuck([&] {
        const TFCSharedDeviceEvent first = slow->WaitBufferedEvent(test::Deadline);
        const auto body = first ? first->PartBody() : nullptr; // as a blocked write holds it
        holding.Open();
        release.Wait();
    });
    // Waits until the stuck thread holds its event, so that every raise below happens while it is
    // held.
    ASSERT_TRUE(holding.Wait());

    std::vector<TFCSharedDeviceEvent> taken;
    std::thread reader([&] {
        // Stops after Events + 1 events, counting the initial start event. It also stops on a
        // timed-out wait, so a lost event fails the size check instead of hanging the test.
        while (static_cast<int>(taken.size()) < Events + 1)
            if (TFCSharedDeviceEvent e = fast->WaitBufferedEvent(test::Deadline)) taken.push_back(e);
            else break;
    });
    std::vector<TFCSharedDeviceEvent> raised;
    // If raising took a lock that the stuck watcher keeps, this loop would block and the reader
    // would time out.
    for (int i = 0; i < Events; ++i) {
        raised.push_back(std::make_shared<const TFCDeviceEventEndStreaming>("DEVICE_1"));
        manager.NotifyEvent(raised.back());
    }
    reader.join();
    release.Open();
    stuck.join();

    ASSERT_EQ(taken.size(), raised.size() + 1);
    // The reader's first event is the start event, so the raised ones are compared from offset 1.
    EXPECT_TRUE(std::equal(raised.begin(), raised.end(), taken.begin() + 1));
    // The slow watcher took only the start event, so all 200 later raises are still queued for it,
    // in order.
    EXPECT_EQ(slow->QueuedCount(), Events);
    for (const TFCSharedDeviceEvent& e : raised) EXPECT_EQ(slow->GetBufferedEvent(), e);
}

TEST(DeviceEventManager, EventsReachOnlyTheirSlotsSubscriptionsOnceInOrder)
{
    TFCDeviceEventManager manager;
    TFCDeviceEventNotificator* upper = manager.CreateNotificator("DEVICE_1");
    TFCDeviceEventNotificator* lower = manager.CreateNotificator("device_1");
    TFCDeviceEventNotificator* other = manager.CreateNotificator("DEVICE_2");
    // The count is per subscription, not per slot: two for DEVICE_1 and one for DEVICE_2 make 3.
    EXPECT_EQ(manager.NotificatorCount(), 3);

    // Raised under a third letter case, yet it reaches both DEVICE_1 subscriptions.
    manager.NotifyEvent(TFCDeviceEventStartStreaming("Device_1", Info("Ana")));
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_1"));
    for (TFCDeviceEventNotificator* n : {upper, lower}) {
        EXPECT_EQ(n->QueuedCount(), 2);
        auto first = n->GetBufferedEvent();
        auto second = n->GetBufferedEvent();
        ASSERT_NE(dynamic_cast<const TFCDeviceEventStartStreaming*>(first.get()), nullptr);
        EXPECT_EQ(static_cast<const TFCDeviceEventStartStreaming&>(*first).DeviceInfo.UserName, "Ana");
        EXPECT_NE(dynamic_cast<const TFCDeviceEventEndStreaming*>(second.get()), nullptr);
        // The const-reference overload makes one copy per raise, so two raises give two distinct
        // objects.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(n->GetBufferedEvent(), nullptr);
    }
    EXPECT_EQ(other->GetBufferedEvent(), nullptr);

    // A subscription made after an event does not see it.
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_2"));
    // Created after the DEVICE_2 raise, so its queue starts empty, while the older subscription
    // still holds that event.
    TFCDeviceEventNotificator* late = manager.CreateNotificator("DEVICE_2");
    EXPECT_EQ(late->GetBufferedEvent(), nullptr);
    EXPECT_NE(other->GetBufferedEvent(), nullptr);
}

TEST(DeviceEventManager, ReleasingFreesQueuedEventsAndClearsTheReference)
{
    // gAlive is a global shared by every test in the binary, so it is reset before counting.
    gAlive = 0;
    {
        TFCDeviceEventManager manager;
        TFCDeviceEventNotificator* n = manager.CreateNotificator("DEVICE_1");
        TFCDeviceEventNotificator* kept = manager.CreateNotificator("DEVICE_1");
        {
            const CountedEvent event("DEVICE_1");
            manager.NotifyEvent(event);
            manager.NotifyEvent(event);
            // Each const-reference raise clones once, and the clone is shared by both queues: 1
            // original + 2 clones = 3.
            EXPECT_EQ(gAlive, 3); // the caller's and one copy per raise, shared by both subscriptions
        }
        EXPECT_EQ(gAlive, 2);
        // Takes the pointer by reference and sets it to null. The clones survive because the other
        // queue still holds them.
        manager.ReleaseNotificator(n);
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(gAlive, 2); // still queued for the other
        // The returned pointer is a temporary that is dropped at the end of the statement, so the
        // first clone loses its last holder here.
        kept->GetBufferedEvent();
        EXPECT_EQ(gAlive, 1); // taken and let go by the last holder
        EXPECT_EQ(manager.NotificatorCount(), 1);

        // A subscription the manager does not hold is left alone.
        TFCDeviceEventNotificator stranger("DEVICE_1");
        TFCDeviceEventNotificator* ref = &stranger;
        manager.ReleaseNotificator(ref);
        EXPECT_EQ(ref, &stranger);
        EXPECT_EQ(manager.NotificatorCount(), 1);
    }
    // Destroying the manager frees the remaining subscription and, with its queue, the last clone.
    EXPECT_EQ(gAlive, 0); // the manager frees the rest with their queues
}

// A watcher that stops taking events is cut once its queue holds more than the bound, counting each event at
// least a kilobyte; its queue is freed and nothing more is queued for it. One that keeps up is never cut.
TEST(DeviceEventManager, AWatcherTooFarBehindIsCutAndItsQueueFreed)
{
    constexpr size_t MiB = 1024 * 1024;
    struct TCase {
        const char* Name;
        size_t NotesBytes; // 0: an end-of-streaming event
        int Raised;
        bool Cut;
    };
    const size_t max = TFCDeviceEventNotificator::MaxQueuedBytes;
    const size_t least = TFCDeviceEventNotificator::MinQueuedEventBytes;
    const TCase cases[] = {
        {"large descriptions within the bound", MiB, static_cast<int>(max / (MiB + 64)), false},
        {"large descriptions past it", MiB, static_cast<int>(max / MiB) + 1, true},
        {"small events within the bound", 0, static_cast<int>(max / least), false},
        {"small events past it", 0, static_cast<int>(max / least) + 1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFCDeviceEventManager manager;
        TFCDeviceEventNotificator* slow = manager.CreateNotificator("DEVICE_1");
        TFCDeviceEventNotificator* fast = manager.CreateNotificator("DEVICE_1");
        TDeviceInfoData info = Info("Ana");
        info.UserNotes.assign(c.NotesBytes, 'n');
        // The same shared object is raised each time, so its use count shows whether the cut queue
        // let go of every reference.
        const TFCSharedDeviceEvent event =
            c.NotesBytes ? TFCSharedDeviceEvent(std::make_shared<const TFCDeviceEventStartStreaming>("DEVICE_1", info))
                         : TFCSharedDeviceEvent(std::make_shared<const TFCDeviceEventEndStreaming>("DEVICE_1"));
        int taken = 0;
        for (int i = 0; i < c.Raised; ++i) {
            manager.NotifyEvent(event);
            // The fast watcher takes each event as soon as it is raised, so its queue never holds
            // more than one and it must never be cut.
            if (fast->GetBufferedEvent() == event) ++taken;
        }
        EXPECT_EQ(taken, c.Raised);
        EXPECT_FALSE(fast->Overflowed());
        EXPECT_EQ(slow->Overflowed(), c.Cut);
        EXPECT_EQ(slow->QueuedCount(), c.Cut ? 0 : c.Raised);
        if (!c.Cut) continue;
        EXPECT_EQ(event.use_count(), 1) << "the cut queue holds nothing";
        // Once cut, a watcher gets nothing more queued, even for a later raise.
        manager.NotifyEvent(event);
        EXPECT_EQ(slow->QueuedCount(), 0);
        EXPECT_EQ(slow->WaitBufferedEvent(test::Deadline), nullptr);
    }
}

TEST(DeviceEventManager, WaitingTimesOutOrWakesOnDelivery)
{
    TFCDeviceEventManager manager;
    TFCDeviceEventNotificator* n = manager.CreateNotificator("DEVICE_1");
    // A zero wait on an empty queue returns null at once.
    EXPECT_EQ(n->WaitBufferedEvent(0ms), nullptr);
    EXPECT_EQ(n->WaitBufferedEvent(20ms), nullptr); // times out with nothing queued

    test::TGate waiting;
    TFCSharedDeviceEvent got;
    std::thread reader([&] {
        // Opens before the wait starts. If the raise comes before the wait, the queued event is
        // still returned, so the test does not depend on timing.
        waiting.Open();
        got = n->WaitBufferedEvent(test::Deadline);
    });
    ASSERT_TRUE(waiting.Wait());
    // An event for another slot must neither wake the reader with a value nor be queued for it.
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_2")); // not ours: keeps waiting
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_1"));
    reader.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->DeviceName, "DEVICE_1");

    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_1"));
    // A queued event is returned even with a zero wait.
    EXPECT_NE(n->WaitBufferedEvent(0ms), nullptr); // already queued: no wait
}

TEST(DeviceEventManager, SubscribersComeAndGoWhileEventsAreRaised)
{
    TFCDeviceEventManager manager;
    std::atomic<bool> stop{false};
    std::atomic<int> received{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            while (!stop) {
                TFCDeviceEventNotificator* n = manager.CreateNotificator("DEVICE_1");
                for (int k = 0; k < 3; ++k)
                    if (n->WaitBufferedEvent(1ms)) ++received;
                manager.ReleaseNotificator(n);
            }
        });
    const TFCDeviceEventStartStreaming event("DEVICE_1", Info("Ana"));
    for (int i = 0; i < 2000; ++i) manager.NotifyEvent(event);
    // Keep raising until the clients have seen a few, then let them go.
    for (int i = 0; received < 10 && i < 1000000; ++i) manager.NotifyEvent(event);
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_GE(received.load(), 10);
    // Every client released each subscription it made, so none is left.
    EXPECT_EQ(manager.NotificatorCount(), 0);
}
