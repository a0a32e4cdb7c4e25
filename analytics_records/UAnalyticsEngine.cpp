/*
 * Encodes the picture size and depth that every engine's configuration data carries, and builds
 * the engine-specific data class from an engine type code. Engine classes add their own settings
 * around these base fields.
 */
#include "UAnalyticsEngine.h"

#include "UTAnalyticsEngineTervalon.h"
#include "UTAnalyticsEngineVCA.h"

namespace fc {

bool TAnalyticsEngineConfigurationData::SaveParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        Params.CreateIntegerParam("WID", FWidth);
        Params.CreateIntegerParam("HEI", FHeight);
        Params.CreateIntegerParam("BPP", FBitsPerPixel);
        return true;
    });
}

bool TAnalyticsEngineConfigurationData::LoadParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        FWidth = Params.ReadIntegerParam("WID");
        FHeight = Params.ReadIntegerParam("HEI");
        FBitsPerPixel = Params.ReadIntegerParam("BPP");
        return true;
    });
}

void TAnalyticsEngineConfigurationData::Assign(const TAnalyticsEngineConfigurationData* Source)
{
    // Engine subclasses call this after copying their own settings, so a null Source leaves the
    // size and depth unchanged.
    if (!Source) return;
    FWidth = Source->FWidth;
    FHeight = Source->FHeight;
    FBitsPerPixel = Source->FBitsPerPixel;
}

std::unique_ptr<TAnalyticsEngineConfigurationData> CreateAnalyticsEngineConfigurationData(int32_t EngineType)
{
    // Only the low byte selects the class. A code with atVCA in its low byte yields VCA data
    // whatever its high bits are, and atNone or any unknown low byte yields null.
    switch (EngineType & 0xFF) {
    case UAnalyticsTypes::atTervalon: return std::make_unique<TAnalyticsEngineConfigurationDataTervalon>();
    case UAnalyticsTypes::atVCA: return std::make_unique<TAnalyticsEngineConfigurationDataVCA>();
    default: return nullptr;
    }
}

} // namespace fc
