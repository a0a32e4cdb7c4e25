// The process-wide catalogue of media device models and their firmware records, with a dictionary from a
// model's name to the model.
#pragma once

#include "UModelCatalogue.h"

namespace fc {

class TFirmwareInfo {
public:
    explicit TFirmwareInfo(const String& AVersion) : Version(AVersion) {}
    String Version;
};

class TMediaDeviceModel {
public:
    explicit TMediaDeviceModel(const String& AModel) : Model(AModel) {}
    String Model;
    TSimpleObjectOwnerList<TFirmwareInfo> Firmwares;
};

class TMediaDeviceModelList : public TModelCatalogueList<TMediaDeviceModel> {};

// Model names compared and hashed with only A to Z folded; the models belong to the list.
struct TMediaDeviceModelKeyHash {
    size_t operator()(const String& Key) const { return CaseInsensitiveHash(Key); }
};
struct TMediaDeviceModelKeyEqual {
    bool operator()(const String& A, const String& B) const { return SameTextOrBothNil(A, B); }
};

class TMediaDeviceModelDic
    : public TObjectDictionary<String, TMediaDeviceModel, TMediaDeviceModelKeyHash, TMediaDeviceModelKeyEqual> {
public:
    TMediaDeviceModelDic() : TObjectDictionary(false) {}
};

class TMediaDeviceModelsManager : public TModelCatalogueManager<TMediaDeviceModelList> {
public:
    // The list is emptied before the dictionary over it goes.
    ~TMediaDeviceModelsManager() override;
    TMediaDeviceModelDic& Dictionary() { return FDictionary; }

private:
    TMediaDeviceModelDic FDictionary;
};

// The catalogue; none before the start procedures and after the stop procedures.
TMediaDeviceModelsManager* MediaDeviceModels();
// Registers the start procedure that creates the catalogue empty and the stop procedure that frees it.
void InitMediaDevicesDataUnit();

} // namespace fc
