/*
 * Checks the engine configuration data classes that wrap the analytics settings records. The
 * factory picks a class from the low eight bits of an engine type and builds it plain. Serialize
 * writes the engine's settings as "Data" ahead of the WID, HEI and BPP Integers, and Deserialize
 * reads them in that order, never reaching the size when the settings fail. Assign copies only
 * between objects of the same class, while the base class takes the size from any of them. The
 * helpers in the anonymous namespace build instances moved off their plain state, so round trips
 * have values to compare.
 */
#include "UAnalyticsEngine.h"

#include "CommParamsTestSupport.h"
#include "UTAnalyticsEngineTervalon.h"
#include "UTAnalyticsEngineVCA.h"

#include <gtest/gtest.h>

using namespace fc;
using fc::test::ContainerForm;
using fc::test::Layout;

namespace {

// Sets the settings to their defaults and the size to 640x480 at 24 bits per pixel, so a round
// trip has non-zero size fields to check.
template <class T>
std::unique_ptr<T> Filled()
{
    auto d = std::make_unique<T>();
    d->FData.SetDefaults();
    d->FWidth = 640;
    d->FHeight = 480;
    d->FBitsPerPixel = 24;
    return d;
}

// One three-point zone and an active tamper move the VCA settings off their defaults, so equal
// forms after a round trip show the settings were carried.
std::unique_ptr<TAnalyticsEngineConfigurationDataVCA> FilledVCA()
{
    auto d = Filled<TAnalyticsEngineConfigurationDataVCA>();
    TAnalyticsVCAZone zone;
    zone.SetDefaults();
    zone.ID = 4;
    zone.Name = "Door";
    zone.Points = {{1, 2}, {30, 40}, {5, 60}};
    d->FData.Zones.Zones = {zone};
    d->FData.Tamper.Active = true;
    return d;
}

std::unique_ptr<TAnalyticsEngineConfigurationDataTervalon> FilledTervalon()
{
    auto d = Filled<TAnalyticsEngineConfigurationDataTervalon>();
    d->FData.FaceDetect.Active = true;
    // 32 bits per pixel, against the 24 of FilledVCA, so the per-class FBitsPerPixel check after
    // reading tells the two apart.
    d->FBitsPerPixel = 32;
    return d;
}

} // namespace

TEST(AnalyticsEngine, FactoryPicksTheClassByTheLowEightBits)
{
    // Worked through the mask: 257 & 0xFF is 1 and 258 & 0xFF is 2, so they pick the same classes
    // as 1 and 2. -254 in two's complement has a low byte of 2, so it gives VCA. 255 and 512 (low
    // byte 0) give nullptr.
    const struct {
        int32_t EngineType;
        const char* ClassName; // nullptr: none
    } rows[] = {
        {0, nullptr},
        {1, "TAnalyticsEngineConfigurationDataTervalon"},
        {2, "TAnalyticsEngineConfigurationDataVCA"},
        {3, nullptr},
        {255, nullptr},
        {257, "TAnalyticsEngineConfigurationDataTervalon"},
        {258, "TAnalyticsEngineConfigurationDataVCA"},
        {512, nullptr},
        {-254, "TAnalyticsEngineConfigurationDataVCA"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.EngineType);
        const auto d = CreateAnalyticsEngineConfigurationData(row.EngineType);
        if (!row.ClassName) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->GetClassName(), row.ClassName);
        // The reported type is the masked one, so a request for 258 reports 2.
        EXPECT_EQ(d->EngineType(), row.EngineType & 0xFF);
        // Built plain: no defaults, no size.
        EXPECT_EQ(d->FWidth + d->FHeight + d->FBitsPerPixel, 0);
    }
    auto vca = CreateAnalyticsEngineConfigurationData(2);
    // A factory-built VCA skips SetDefaults, so it holds none of the three default object classes.
    EXPECT_TRUE(static_cast<TAnalyticsEngineConfigurationDataVCA&>(*vca).FData.ClassObjects.ClassObjects.empty());
    EXPECT_EQ(TAnalyticsEngineConfigurationData().EngineType(), UAnalyticsTypes::atNone);
}

// "Data" before the size, and back whole.
TEST(AnalyticsEngine, SettingsThenSizeAndBackWhole)
{
    std::vector<std::unique_ptr<TAnalyticsEngineConfigurationData>> sent;
    sent.push_back(FilledVCA());
    sent.push_back(FilledTervalon());
    for (const auto& d : sent) {
        SCOPED_TRACE(d->GetClassName());
        const TBytes form = d->Serialize();
        // Layout gives each parameter as name:kind in stored order, with "Data" first.
        EXPECT_EQ(Layout(form), "Data:Bytes WID:Integer HEI:Integer BPP:Integer");
        // Reading goes through a fresh factory object of the same engine type, so the result rests
        // on the bytes alone.
        auto back = CreateAnalyticsEngineConfigurationData(d->EngineType());
        ASSERT_TRUE(back->Deserialize(form));
        EXPECT_EQ(back->Serialize(), form);
        EXPECT_EQ(back->FWidth, 640);
        EXPECT_EQ(back->FHeight, 480);
        EXPECT_EQ(back->FBitsPerPixel, d->FBitsPerPixel);
    }
    // The plain base has no settings, so its form is the size alone even with a width set.
    TAnalyticsEngineConfigurationData base;
    base.FWidth = 1;
    EXPECT_EQ(Layout(base.Serialize()), "WID:Integer HEI:Integer BPP:Integer");
}

TEST(AnalyticsEngine, SettingsThatDoNotDecodeLeaveTheSizeUnread)
{
    // Builds VCA settings bytes whose one zone keeps its point count of 1 but loses every PT
    // parameter, by rewriting the nested containers by hand.
    const TBytes zoneWithoutPoints = [] {
        TAnalyticsConfigurationDataVCA settings;
        settings.SetDefaults();
        TAnalyticsVCAZone zone;
        zone.SetDefaults();
        zone.Points = {{1, 2}};
        settings.Zones.Zones = {zone};
        // The zone's point count stays; its point goes.
        TCommParams outer;
        EXPECT_TRUE(outer.Deserialize(settings.Serialize()));
        TCommParams zones;
        EXPECT_TRUE(zones.Deserialize(outer.ReadBytesParam("ZNS")));
        // Names copied: a parameter's own name does not outlive its deletion.
        const String zoneName = zones.Param(1).Name();
        TCommParams item;
        EXPECT_TRUE(item.Deserialize(zones.ReadBytesParam(zoneName)));
        // Walking backwards keeps each deletion from shifting the parameters not yet visited.
        // rfind at position 0 is a prefix test, so both PTX0 and PTY0 go.
        for (int i = item.Count() - 1; i >= 0; --i) {
            const String name = item.Param(i).Name();
            if (name.rfind("PT", 0) == 0) item.DeleteParam(name);
        }
        zones.DeleteParam(zoneName);
        // Index 1 held the zone because the zones container stores CO first. The rebuilt zone goes
        // back under ZN0, and ZNS is replaced the same way.
        zones.CreateBytesParam("ZN0", item.Serialize());
        outer.DeleteParam("ZNS");
        outer.CreateBytesParam("ZNS", zones.Serialize());
        return outer.Serialize();
    }();
    const struct {
        const char* Case;
        TBytes Data;
        bool Present;
        bool Ok;
    } rows[] = {
        {"a zone without its points", zoneWithoutPoints, true, false},
        {"bytes that are not a container", {1, 2, 3}, true, false},
        {"no settings: they default", {}, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // The sizes 1, 2 and 3 sum to 6 when read and stay 0 when the settings are refused, so the
        // size is read only after "Data" succeeds. With no "Data" at all, the settings default and
        // reading goes on.
        const TBytes form = ContainerForm([&](TCommParams& p) {
            if (row.Present) p.CreateBytesParam("Data", row.Data);
            p.CreateIntegerParam("WID", 1);
            p.CreateIntegerParam("HEI", 2);
            p.CreateIntegerParam("BPP", 3);
        });
        TAnalyticsEngineConfigurationDataVCA loaded;
        EXPECT_EQ(loaded.Deserialize(form), row.Ok);
        EXPECT_EQ(loaded.FWidth + loaded.FHeight + loaded.FBitsPerPixel, row.Ok ? 6 : 0);
    }
    TAnalyticsEngineConfigurationDataTervalon builtIn;
    // The built-in class fails on an empty form, where VCA without "Data" would not.
    EXPECT_FALSE(builtIn.Deserialize({})) << "no \"WID\"";
}

TEST(AnalyticsEngine, AssignCopiesOnlyFromItsOwnClass)
{
    const auto vca = FilledVCA();
    auto builtIn = std::make_unique<TAnalyticsEngineConfigurationDataTervalon>();
    // Uses try/catch rather than EXPECT_THROW so the message text can also be checked.
    try {
        builtIn->Assign(vca.get());
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidConfigurationDataClass& e) {
        EXPECT_STREQ(e.what(), "Invalid configuration data class");
    }
    EXPECT_THROW(builtIn->Assign(nullptr), EInvalidConfigurationDataClass);
    // Neither refusal changes the target.
    EXPECT_EQ(builtIn->FWidth, 0) << "nothing copied before the refusal";

    // Create builds an object of the named class and copies the source into it. The equal forms
    // show that the zones and the size came across.
    const auto copy = TAnalyticsEngineConfigurationData::Create<TAnalyticsEngineConfigurationDataVCA>(vca.get());
    EXPECT_EQ(copy->Serialize(), vca->Serialize());
    EXPECT_EQ(copy->FBitsPerPixel, 24);
    ASSERT_EQ(copy->FData.Zones.Zones.size(), 1u);
    EXPECT_EQ(copy->FData.Zones.Zones[0].Points.size(), 3u);

    // The base takes the size from any engine's data.
    TAnalyticsEngineConfigurationData base;
    base.Assign(vca.get());
    EXPECT_EQ(base.FHeight, 480);
}
