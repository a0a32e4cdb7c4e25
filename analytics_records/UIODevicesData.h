// The process-wide catalogue of IO device models and their firmware versions, and the makers of IO devices.
#pragma once

#include "UModelCatalogue.h"
#include "URtti.h"

namespace fc {

FC_ENUM(TIODeviceManufacturerType, iodmNone, iodmAviosys, iodmAxis, iodmBosch, iodmCodBox, iodmComm5, iodmCommbox,
        iodmCommVerge, iodmFiberSecurity, iodmFiberSensys, iodmGeneric, iodmHelper, iodmIPExtreme, iodmISSO, iodmMoxa,
        iodmMTW, iodmNSE, iodmOptex, iodmPenta, iodmPIDSPRO, iodmSTElectronics, iodmWarpTec)

class TIODeviceFirmwareInfo {
public:
    explicit TIODeviceFirmwareInfo(const String& AVersion) : Version(AVersion) {}
    String Version;
};

class TIODeviceModel {
public:
    explicit TIODeviceModel(const String& AModel) : Model(AModel) {}
    String Model;
    TSimpleObjectOwnerList<TIODeviceFirmwareInfo> Firmwares;
};

class TIODeviceModelList : public TModelCatalogueList<TIODeviceModel> {};

class TIODeviceModelsManager : public TModelCatalogueManager<TIODeviceModelList> {};

// The catalogue; none before the start procedures and after the stop procedures.
TIODeviceModelsManager* IODeviceModels();
// Registers the start procedure that creates the catalogue empty and the stop procedure that frees it.
void InitIODevicesDataUnit();

} // namespace fc
