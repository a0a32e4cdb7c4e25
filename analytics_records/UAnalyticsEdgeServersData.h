// The process-wide catalogue of analytics edge-server models and their versions.
#pragma once

#include "UModelCatalogue.h"

namespace fc {

class TAnalyticsEdgeServerVersionInfo {
public:
    explicit TAnalyticsEdgeServerVersionInfo(const String& AName) : Name(AName) {}
    String Name;
};

class TAnalyticsEdgeServerModel {
public:
    explicit TAnalyticsEdgeServerModel(const String& AModel) : Model(AModel) {}
    String Model;
    TSimpleObjectOwnerList<TAnalyticsEdgeServerVersionInfo> Versions;
};

class TAnalyticsEdgeServerModelList : public TModelCatalogueList<TAnalyticsEdgeServerModel> {};

class TAnalyticsEdgeServerModelsManager : public TModelCatalogueManager<TAnalyticsEdgeServerModelList> {};

// The catalogue; none before the start procedures and after the stop procedures.
TAnalyticsEdgeServerModelsManager* AnalyticsEdgeServerModels();
// Registers the start procedure that creates the catalogue empty and the stop procedure that frees it.
void InitAnalyticsEdgeServersDataUnit();

} // namespace fc
