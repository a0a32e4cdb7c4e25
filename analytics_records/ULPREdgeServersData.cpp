/*
 * Holds the catalogue in one file-local owner whose lifetime RegisterModelCatalogue ties to the
 * start and stop procedures.
 */
#include "ULPREdgeServersData.h"

namespace fc {

namespace {
std::unique_ptr<TLPREdgeServerModelsManager> GLPREdgeServerModels;
}

TLPREdgeServerModelsManager* LPREdgeServerModels()
{
    return GLPREdgeServerModels.get();
}

void InitLPREdgeServersDataUnit()
{
    RegisterModelCatalogue(GLPREdgeServerModels);
}

} // namespace fc
