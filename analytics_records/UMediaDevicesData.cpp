/*
 * Owns the process-wide device model catalogue through GMediaDeviceModels.
 */
#include "UMediaDevicesData.h"

namespace fc {

namespace {
std::unique_ptr<TMediaDeviceModelsManager> GMediaDeviceModels;
}

// Runs while FDictionary still exists, before the base destructor.
TMediaDeviceModelsManager::~TMediaDeviceModelsManager()
{
    WaitForLoad();
    FModels.Clear();
}

TMediaDeviceModelsManager* MediaDeviceModels()
{
    return GMediaDeviceModels.get();
}

void InitMediaDevicesDataUnit()
{
    RegisterModelCatalogue(GMediaDeviceModels);
}

} // namespace fc
