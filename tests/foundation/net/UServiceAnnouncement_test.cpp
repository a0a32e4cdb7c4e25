#include "UServiceAnnouncement.h"

#include "UMessageLoop.h"
#include "URegistryStore.h"
#include "USharedTimer.h"

#include "FreePortTestSupport.h"
#include "TestFiles.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

namespace fc::serviceannouncementtest {

// Announcer and listener on 127.0.0.1 (unicast), on a port of the test's own.
class ServiceAnnouncementTest : public ::testing::Test {
protected:
    ServiceAnnouncementTest()
    {
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
        CreateSharedTimerEngine();
        Endpoint.Port = test::FreeUdpPort();
        Endpoint.LocalAddresses = {"127.0.0.1"};
        Endpoint.Multicast = false;
        Endpoint.GroupAddr = "127.0.0.1";
    }
    ~ServiceAnnouncementTest() override
    {
        Announcement.Stop();
        Loop->ProcessMessages();
        FreeSharedTimerEngine();
        TRegistryStore::Default().SetPath({});
    }

    std::vector<String> Announced() const
    {
        std::vector<String> names;
        const TAnnouncedServicesList& list = Announcement.Server()->Services();
        for (int i = 0; i < list.Count(); ++i)
            names.push_back(list.Items(i)->Network + "/" + list.Items(i)->Service + ":" +
                            std::to_string(list.Items(i)->Port));
        return names;
    }

    test::TTempDir Dir{"fcserviceannouncement"};
    TAnnouncementEndpoint Endpoint;
    std::shared_ptr<TMessageLoop> Loop = TMessageLoop::Current();
    TServiceAnnouncement Announcement{"Net", "Svc"};
};

// The TLS twin is announced on its own port only while TLS is on; each restart starts from a clean list, and
// the service's own listener hears what it announces.
TEST_F(ServiceAnnouncementTest, RestartAnnouncesTheServiceAndItsTlsTwinAndListens)
{
    EXPECT_EQ(Announcement.Server(), nullptr);
    EXPECT_EQ(Announcement.Client(), nullptr);

    Announcement.Restart(Endpoint, 7001, true, 7002);
    ASSERT_NE(Announcement.Server(), nullptr);
    EXPECT_TRUE(Announcement.Server()->Announcing());
    EXPECT_EQ(Announced(), (std::vector<String>{"Net/Svc:7001", "Net/" + SecureServiceName("Svc") + ":7002"}));
    ASSERT_NE(Announcement.Client(), nullptr);
    ASSERT_TRUE(Loop->RunUntil([&] { return Announcement.Client()->HeardCount() == 2; }, test::Deadline));

    Announcement.Restart(Endpoint, 7003, false, 7002);
    EXPECT_EQ(Announced(), std::vector<String>{"Net/Svc:7003"});

    // A TLS port that opens no listener is not announced.
    for (const int32_t none : {0, -1, 65536, 70000}) {
        Announcement.Restart(Endpoint, 7004, true, none);
        EXPECT_EQ(Announced(), std::vector<String>{"Net/Svc:7004"}) << none;
    }

    Announcement.Stop();
    EXPECT_EQ(Announcement.Server(), nullptr);
    EXPECT_EQ(Announcement.Client(), nullptr);
}

} // namespace fc::serviceannouncementtest
