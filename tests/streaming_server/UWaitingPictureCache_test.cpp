/*
 * Tests TWaitingPictureCache, which draws a picture for a name through the render function it is
 * given, keeps drawn pictures within a count bound and a byte bound, and hands them out as shared
 * pointers. TFakeRender counts its drawings, so the cases can tell a kept picture from a new
 * drawing. The fixture gives each test a registry in a temporary folder and frees the translations
 * after it.
 */
#include "UWaitingPictureCache.h"

#include "TestFiles.h"
#include "URegistryStore.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace fc;

namespace {

// Draws PictureBytes bytes for a name, fails for names starting "fail", and counts its drawings.
struct TFakeRender {
    size_t PictureBytes = 100;
    // Shared, so copies of the functor made by the cache count into the same total the test reads.
    std::shared_ptr<std::atomic<int>> Draws = std::make_shared<std::atomic<int>>(0);

    bool operator()(const String& Name, TBytes& Picture) const
    {
        ++*Draws;
        // rfind at position 0 is a starts-with test.
        if (Name.rfind("fail", 0) == 0) return false;
        Picture.assign(PictureBytes, static_cast<uint8_t>(Name.empty() ? 0 : Name[0]));
        return true;
    }
};

// A throw-away registry: the key is the translated text, which looks up the active language.
class WaitingPictureCacheTest : public ::testing::Test {
protected:
    void SetUp() override { TRegistryStore::Default().SetPath(Dir.Path + "/reg.db"); }
    void TearDown() override
    {
        FreeD_Traducao();
        TRegistryStore::Default().SetPath("");
    }
    fc::test::TTempDir Dir{"fcwaitcache"};
};

} // namespace

TEST_F(WaitingPictureCacheTest, KeepsWhatWasDrawnWithinItsBounds)
{
    struct Case {
        const char* Name;
        size_t MaxPictures, MaxBytes, PictureBytes;
        std::vector<String> Asked;
        int Draws;
        size_t Kept;
    };
    // In the second case, with room for 2: a and b are drawn, a is kept, c pushes out b, a is
    // kept, and b is drawn again after pushing out c, for 4 drawings.
    const Case cases[] = {
        {"a name asked again is drawn once", 4, 1 << 20, 100, {"a", "a", "a"}, 1, 1},
        {"the least recently asked for goes first", 2, 1 << 20, 100, {"a", "b", "a", "c", "a", "b"}, 4, 2},
        {"bound by bytes", 100, 2500, 1000, {"a", "b", "c", "a"}, 4, 2},
        {"a picture past the byte bound is handed out, not kept", 4, 500, 1000, {"a", "a"}, 2, 0},
        {"a drawing that failed is tried again", 4, 1 << 20, 100, {"fail", "fail"}, 2, 0},
        {"keeping nothing", 0, 1 << 20, 100, {"a", "a"}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeRender render;
        render.PictureBytes = c.PictureBytes;
        TWaitingPictureCache kept(render, c.MaxPictures, c.MaxBytes);
        for (const String& name : c.Asked) {
            const auto picture = kept.Picture(name);
            EXPECT_EQ(picture == nullptr, name.rfind("fail", 0) == 0) << name;
            if (picture) {
                EXPECT_EQ(*picture, TBytes(c.PictureBytes, static_cast<uint8_t>(name[0]))) << name;
            }
            EXPECT_LE(kept.Count(), c.MaxPictures);
            EXPECT_LE(kept.Bytes(), c.MaxBytes);
        }
        EXPECT_EQ(*render.Draws, c.Draws);
        EXPECT_EQ(kept.Count(), c.Kept);
    }
}

TEST_F(WaitingPictureCacheTest, EveryWatcherOfANameSharesOneCopy)
{
    TFakeRender render;
    TWaitingPictureCache kept(render, 4, 1 << 20);
    std::vector<std::shared_ptr<const TBytes>> got(8);
    std::vector<std::thread> watchers;
    // Eight threads ask at once; each must get the same pointer, the one a later request returns
    // as well.
    for (auto& picture : got) watchers.emplace_back([&kept, &picture] { picture = kept.Picture("DEVICE_3"); });
    for (auto& w : watchers) w.join();
    for (const auto& picture : got) EXPECT_EQ(picture.get(), got[0].get());
    EXPECT_EQ(kept.Picture("DEVICE_3").get(), got[0].get());
    EXPECT_EQ(kept.Count(), 1u);
    EXPECT_NE(kept.Picture("DEVICE_4").get(), got[0].get());
}
