/*
 * Owns the process-wide edge-server model catalogue: RegisterModelCatalogue gets the owning
 * pointer, and AnalyticsEdgeServerModels answers a non-owning view of it.
 */
#include "UAnalyticsEdgeServersData.h"

namespace fc {

namespace {
std::unique_ptr<TAnalyticsEdgeServerModelsManager> GAnalyticsEdgeServerModels;
}

TAnalyticsEdgeServerModelsManager* AnalyticsEdgeServerModels()
{
    return GAnalyticsEdgeServerModels.get();
}

void InitAnalyticsEdgeServersDataUnit()
{
    RegisterModelCatalogue(GAnalyticsEdgeServerModels);
}

} // namespace fc
