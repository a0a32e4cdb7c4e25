#include "UFieldCasterDeviceEventNotification.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace fc;
using namespace std::chrono_literals;

namespace {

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
class CountedEvent : public TFCDeviceEventEndStreaming {
public:
    explicit CountedEvent(const String& Name) : TFCDeviceEventEndStreaming(Name) { ++gAlive; }
    ~CountedEvent() override { --gAlive; }

protected:
    std::unique_ptr<TFCDeviceEvent> NewInstance() const override { return std::make_unique<CountedEvent>(""); }
};

} // namespace

TEST(DeviceEvents, CopiesKeepTheirClassAndDescription)
{
    const TFCDeviceEventStartStreaming start("DEVICE_1", Info("Ana"));
    auto copy = start.Clone();
    auto* typed = dynamic_cast<TFCDeviceEventStartStreaming*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->DeviceName, "DEVICE_1");
    EXPECT_EQ(typed->DeviceInfo.UserName, "Ana");
    EXPECT_EQ(typed->DeviceInfo.Coordinates.Lng.Value, -2.25f);
    EXPECT_FALSE(typed->DeviceInfo.NoLocation);

    auto end = TFCDeviceEventEndStreaming("DEVICE_2").Clone();
    EXPECT_NE(dynamic_cast<TFCDeviceEventEndStreaming*>(end.get()), nullptr);

    // Assigning a plain event to a start event copies only the name.
    TFCDeviceEventStartStreaming target("x", Info("Bia"));
    target.Assign(TFCDeviceEventEndStreaming("DEVICE_9"));
    EXPECT_EQ(target.DeviceName, "DEVICE_9");
    EXPECT_EQ(target.DeviceInfo.UserName, "Bia");
}

TEST(DeviceEvents, EventLinesAreLineSafe)
{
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
    EXPECT_EQ(TFCDeviceEventStartStreaming("DEVICE_1", info).EventLines().size(), 7u); // no position lines
    EXPECT_EQ(TFCDeviceEventEndStreaming("DEVICE_1").EventLines(), (TNameValueLines{{"EventType", "END_STREAMING"}}));
    EXPECT_EQ(KeepAliveEventLines(), (TNameValueLines{{"EventType", "KEEP_ALIVE"}}));
    // The stored description is kept as sent.
    EXPECT_EQ(info.UserName, "Ana\r\nEventType=END_STREAMING");
}

TEST(DeviceEventManager, EventsReachOnlyTheirSlotsSubscriptionsOnceInOrder)
{
    TFCDeviceEventManager manager;
    TFCDeviceEventNotificator* upper = manager.CreateNotificator("DEVICE_1");
    TFCDeviceEventNotificator* lower = manager.CreateNotificator("device_1");
    TFCDeviceEventNotificator* other = manager.CreateNotificator("DEVICE_2");
    EXPECT_EQ(manager.NotificatorCount(), 3);

    manager.NotifyEvent(TFCDeviceEventStartStreaming("Device_1", Info("Ana")));
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_1"));
    for (TFCDeviceEventNotificator* n : {upper, lower}) {
        EXPECT_EQ(n->QueuedCount(), 2);
        auto first = n->GetBufferedEvent();
        auto second = n->GetBufferedEvent();
        ASSERT_NE(dynamic_cast<TFCDeviceEventStartStreaming*>(first.get()), nullptr);
        EXPECT_EQ(static_cast<TFCDeviceEventStartStreaming&>(*first).DeviceInfo.UserName, "Ana");
        EXPECT_NE(dynamic_cast<TFCDeviceEventEndStreaming*>(second.get()), nullptr);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(n->GetBufferedEvent(), nullptr);
    }
    EXPECT_EQ(other->GetBufferedEvent(), nullptr);

    // A subscription made after an event does not see it.
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_2"));
    TFCDeviceEventNotificator* late = manager.CreateNotificator("DEVICE_2");
    EXPECT_EQ(late->GetBufferedEvent(), nullptr);
    EXPECT_NE(other->GetBufferedEvent(), nullptr);
}

TEST(DeviceEventManager, ReleasingFreesQueuedEventsAndClearsTheReference)
{
    gAlive = 0;
    {
        TFCDeviceEventManager manager;
        TFCDeviceEventNotificator* n = manager.CreateNotificator("DEVICE_1");
        TFCDeviceEventNotificator* kept = manager.CreateNotificator("DEVICE_1");
        {
            const CountedEvent event("DEVICE_1");
            manager.NotifyEvent(event);
            manager.NotifyEvent(event);
            EXPECT_EQ(gAlive, 5); // the caller's and two copies per subscription
        }
        EXPECT_EQ(gAlive, 4);
        manager.ReleaseNotificator(n);
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(gAlive, 2);
        EXPECT_EQ(manager.NotificatorCount(), 1);

        // A subscription the manager does not hold is left alone.
        TFCDeviceEventNotificator stranger("DEVICE_1");
        TFCDeviceEventNotificator* ref = &stranger;
        manager.ReleaseNotificator(ref);
        EXPECT_EQ(ref, &stranger);
        EXPECT_EQ(manager.NotificatorCount(), 1);
        (void)kept;
    }
    EXPECT_EQ(gAlive, 0); // the manager frees the rest with their queues
}

TEST(DeviceEventManager, WaitingTimesOutOrWakesOnDelivery)
{
    TFCDeviceEventManager manager;
    TFCDeviceEventNotificator* n = manager.CreateNotificator("DEVICE_1");
    EXPECT_EQ(n->WaitBufferedEvent(0ms), nullptr);
    EXPECT_EQ(n->WaitBufferedEvent(20ms), nullptr); // times out with nothing queued

    test::TGate waiting;
    std::unique_ptr<TFCDeviceEvent> got;
    std::thread reader([&] {
        waiting.Open();
        got = n->WaitBufferedEvent(test::Deadline);
    });
    ASSERT_TRUE(waiting.Wait());
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_2")); // not ours: keeps waiting
    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_1"));
    reader.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->DeviceName, "DEVICE_1");

    manager.NotifyEvent(TFCDeviceEventEndStreaming("DEVICE_1"));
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
    EXPECT_EQ(manager.NotificatorCount(), 0);
}
