/*
 * Checks the media-device catalogue's dictionary. Lookups fold only the letters A to Z, so
 * accented letters must match exactly. The dictionary holds pointers that the model list owns.
 */
#include "UMediaDevicesData.h"

#include <gtest/gtest.h>

using namespace fc;

TEST(MediaDeviceModels, DictionaryFoldsOnlyAToZAndLeavesTheModelsToTheList)
{
    TMediaDeviceModelsManager manager;
    auto* camera = new TMediaDeviceModel("Camera-X1");
    auto* accented = new TMediaDeviceModel("\xC3\x89quipe"); // "Équipe"
    manager.Models().Add(camera);
    manager.Models().Add(accented);
    camera->Firmwares.Add(new TFirmwareInfo("1.0"));
    manager.Dictionary().Add(camera->Model, camera);
    manager.Dictionary().Add(accented->Model, accented);

    EXPECT_EQ(manager.Dictionary().GetValue("camera-x1"), camera);
    EXPECT_EQ(manager.Dictionary().GetValue("CAMERA-X1"), camera);
    // A key that differs only in A-to-Z case counts as the same key, so the Add throws EListError
    // instead of adding a second entry.
    EXPECT_THROW(manager.Dictionary().Add("CAMERA-x1", camera), EListError) << "one key";
    EXPECT_EQ(manager.Dictionary().GetValue("\xC3\xA9quipe"), nullptr) << "\"équipe\": only A to Z fold";
    EXPECT_EQ(manager.Dictionary().GetValue("\xC3\x89QUIPE"), accented);

    // The dictionary does not own: removing a key leaves the model to the list.
    EXPECT_TRUE(manager.Dictionary().Remove("camera-x1"));
    EXPECT_EQ(manager.Models().GetItem(0)->Model, "Camera-X1");
}
