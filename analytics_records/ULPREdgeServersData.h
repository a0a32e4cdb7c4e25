// The process-wide catalogue of plate-recognition edge-server models and their versions.
#pragma once

#include "UModelCatalogue.h"

namespace fc {

class TLPREdgeServerVersionInfo {
public:
    explicit TLPREdgeServerVersionInfo(const String& AName) : Name(AName) {}
    String Name;
};

class TLPREdgeServerModel {
public:
    explicit TLPREdgeServerModel(const String& AModel) : Model(AModel) {}
    String Model;
    TSimpleObjectOwnerList<TLPREdgeServerVersionInfo> Versions;
};

class TLPREdgeServerModelList : public TModelCatalogueList<TLPREdgeServerModel> {};

class TLPREdgeServerModelsManager : public TModelCatalogueManager<TLPREdgeServerModelList> {};

// The catalogue; none before the start procedures and after the stop procedures.
TLPREdgeServerModelsManager* LPREdgeServerModels();
// Registers the start procedure that creates the catalogue empty and the stop procedure that frees it.
void InitLPREdgeServersDataUnit();

} // namespace fc
