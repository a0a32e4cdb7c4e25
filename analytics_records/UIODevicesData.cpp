/*
 * Owns the IO device model catalogue through a unique_ptr whose lifetime RegisterModelCatalogue
 * manages.
 */
#include "UIODevicesData.h"

namespace fc {

namespace {
std::unique_ptr<TIODeviceModelsManager> GIODeviceModels;
}

TIODeviceModelsManager* IODeviceModels()
{
    return GIODeviceModels.get();
}

void InitIODevicesDataUnit()
{
    RegisterModelCatalogue(GIODeviceModels);
}

} // namespace fc
