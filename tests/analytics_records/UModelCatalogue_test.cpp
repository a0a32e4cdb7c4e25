/*
 * Tests the generic model catalogue and the four catalogues that library start-up creates.
 * TCountedModel counts its live instances, so a test can see whether a list or a manager freed
 * what it owns. The manager tests cover the background load: the destructor must wait for the load
 * thread before it frees the models the load added.
 */
#include "UModelCatalogue.h"

#include "UAnalyticsEdgeServersData.h"
#include "UIODevicesData.h"
#include "LibraryTablesTestSupport.h"
#include "ULPREdgeServersData.h"
#include "ULibraryInit.h"
#include "UMediaDevicesData.h"
#include "UMessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace fc;

namespace {

struct TCountedModel {
    explicit TCountedModel(const String& AModel) : Model(AModel) { ++Live; }
    ~TCountedModel() { --Live; }
    String Model;
    // It is static, so it outlives single tests; each test that reads it sets it to zero first.
    static inline int Live = 0;
};

using TCountedList = TModelCatalogueList<TCountedModel>;
using TCountedManager = TModelCatalogueManager<TCountedList>;

std::vector<String> Names(const TCountedList& List)
{
    std::vector<String> names;
    for (const TCountedModel* m : List) names.push_back(m->Model);
    return names;
}

// Each test starts with empty procedure lists and a library that is not started.
class CatalogueLifecycle : public ::testing::Test {
protected:
    // The destructor body runs before Tables is destroyed, so messages the test queued are handled
    // while its tables are still in place.
    ~CatalogueLifecycle() override { TMessageLoop::Current()->ProcessMessages(); }
    test::TSavedLibraryTables Tables;
};

} // namespace

TEST(ModelCatalogueList, SortedByNameWithoutRegardToCaseAndOwnsItsModels)
{
    TCountedModel::Live = 0;
    {
        TCountedList list;
        for (const char* name : {"beta", "ALPHA2", "Gamma", "alpha"}) list.Add(new TCountedModel(name));
        list.SetSorted(true);
        // Sorting compares names without regard to case: alpha comes before ALPHA2, and beta
        // before Gamma.
        EXPECT_EQ(Names(list), (std::vector<String>{"alpha", "ALPHA2", "beta", "Gamma"}));
        list.Add(new TCountedModel("Delta"));
        // Once the list is sorted, Add puts Delta in its place in the order instead of at the end.
        EXPECT_EQ(Names(list), (std::vector<String>{"alpha", "ALPHA2", "beta", "Delta", "Gamma"}));
        list.Delete(0);
        // Five models were added and Delete freed one, so four are alive.
        EXPECT_EQ(TCountedModel::Live, 4);
    }
    EXPECT_EQ(TCountedModel::Live, 0);
}

TEST(ModelCatalogueManager, DestructorWaitsForTheLoadThenFreesItsModels)
{
    TCountedModel::Live = 0;
    {
        TCountedManager idle;
        EXPECT_FALSE(idle.LoadThreadExists()) << "no load, no thread to wait for";
        EXPECT_EQ(idle.Models().Count(), 0);
    }

    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> loaded{false};
    auto* manager = new TCountedManager();
    // The load waits on the gate, so its thread is still running when LoadThreadExists is asked.
    manager->ThreadedLoad([manager, opened, &loaded] {
        opened.wait();
        manager->Models().Add(new TCountedModel("late"));
        loaded = true;
    });
    EXPECT_TRUE(manager->LoadThreadExists());
    gate.set_value();
    // The gate opens just before delete, so the load may still be running; loaded is true
    // afterwards only if the destructor waited for it.
    delete manager;
    EXPECT_TRUE(loaded) << "the destructor returned before the load ended";
    EXPECT_EQ(TCountedModel::Live, 0) << "the model the load added is freed";
}

TEST_F(CatalogueLifecycle, LibraryStartUpCreatesTheCataloguesEmptyAndShutdownFreesThem)
{
    InitLPREdgeServersDataUnit();
    InitIODevicesDataUnit();
    InitMediaDevicesDataUnit();
    InitAnalyticsEdgeServersDataUnit();
    auto present = [] {
        return std::vector<bool>{LPREdgeServerModels() != nullptr, IODeviceModels() != nullptr,
                                 MediaDeviceModels() != nullptr, AnalyticsEdgeServerModels() != nullptr};
    };
    EXPECT_EQ(present(), (std::vector<bool>{false, false, false, false}));

    LibraryInitialize();
    ASSERT_EQ(present(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(LPREdgeServerModels()->Models().Count(), 0);
    EXPECT_EQ(AnalyticsEdgeServerModels()->Models().Count(), 0);
    EXPECT_FALSE(AnalyticsEdgeServerModels()->LoadThreadExists());
    EXPECT_EQ(IODeviceModels()->Models().Count(), 0);
    EXPECT_EQ(MediaDeviceModels()->Models().Count(), 0);
    EXPECT_EQ(MediaDeviceModels()->Dictionary().Count(), 0);
    EXPECT_FALSE(MediaDeviceModels()->LoadThreadExists());

    TLPREdgeServerModelsManager* first = LPREdgeServerModels();
    LibraryInitialize();
    LibraryFinalize(false);
    // A second start-up followed by one shutdown leaves the catalogues in place; only the last
    // matching shutdown clears them.
    EXPECT_EQ(LPREdgeServerModels(), first) << "only the last shutdown frees";

    LibraryFinalize(false);
    EXPECT_EQ(present(), (std::vector<bool>{false, false, false, false}));
}
