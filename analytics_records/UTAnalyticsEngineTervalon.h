// The built-in engine's data: its settings (face detection and zones) with the picture size and depth.
#pragma once

#include "UAnalyticsEngine.h"

namespace fc {

class TAnalyticsEngineConfigurationDataTervalon
    : public TAnalyticsEngineConfigurationDataOf<TAnalyticsEngineConfigurationDataTervalon,
                                                 TAnalyticsConfigurationDataTervalon, UAnalyticsTypes::atTervalon> {
    FC_CLASS(TAnalyticsEngineConfigurationDataTervalon, TAnalyticsEngineConfigurationData)
};

} // namespace fc
