/*
 * Tests TDeviceDriver's coordinate handling and its class descriptors. SetCoordinates stores
 * latitude and longitude and calls the registered handler only when either value changes.
 * DeviceDriverClassOf builds a descriptor that answers SupportsCoordinates from the driver type's
 * static member without needing an instance, and Create makes an object of that same type.
 */
#include "UDeviceDriver.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;

namespace {

class TTrackingDriver : public TDeviceDriver {
public:
    // DeviceDriverClassOf<TTrackingDriver> answers with this static, so its descriptor reports
    // true where the base type's reports false.
    static bool SupportsCoordinates() { return true; }
};

} // namespace

TEST(DeviceDriver, TheHandlerHearsOnlyOfAChangedCoordinate)
{
    TDeviceDriver driver;
    std::vector<std::pair<float, float>> heard;
    driver.SetOnCoordinatesChange([&](TDeviceDriver& d) { heard.emplace_back(d.Latitude(), d.Longitude()); });

    // The first step repeats the position held at creation, so a handler call there would mean the
    // setter reports unchanged values too.
    const struct {
        float Lat, Lng;
        bool Heard;
    } steps[] = {
        {0.0f, 0.0f, false},       // the position held at creation
        {-23.5f, -46.6f, true},
        {-23.5f, -46.6f, false},   // the same again
        {-23.5f, -46.7f, true},    // only the longitude
        {-23.4f, -46.7f, true},    // only the latitude
    };
    size_t expected = 0;
    for (const auto& s : steps) {
        driver.SetCoordinates(s.Lat, s.Lng);
        // Adding the bool counts 0 or 1, so expected is the number of handler calls due so far,
        // and ASSERT stops the loop at the first wrong step.
        expected += s.Heard;
        ASSERT_EQ(heard.size(), expected) << s.Lat << " " << s.Lng;
        EXPECT_EQ(driver.Latitude().Value, s.Lat);
        EXPECT_EQ(driver.Longitude().Value, s.Lng);
    }
    EXPECT_EQ(heard.back(), std::make_pair(-23.4f, -46.7f));

    TDeviceDriver silent; // no handler: the position is still stored
    silent.SetCoordinates(1.0f, 2.0f);
    EXPECT_EQ(silent.Longitude().Value, 2.0f);
}

TEST(DeviceDriver, ClassesAnswerWithoutAnInstance)
{
    const TDeviceDriverClass base = DeviceDriverClassOf<TDeviceDriver>();
    const TDeviceDriverClass tracking = DeviceDriverClassOf<TTrackingDriver>();
    EXPECT_FALSE(base.SupportsCoordinates());
    EXPECT_TRUE(tracking.SupportsCoordinates());
    // Create builds the descriptor's own type, which the dynamic_cast confirms.
    auto made = tracking.Create();
    EXPECT_NE(dynamic_cast<TTrackingDriver*>(made.get()), nullptr);
    made->StartCoordinatesMonitoring(); // nothing to do in the base
    made->StopCoordinatesMonitoring();
}
