#include "ULPRLibraryPlateCommands.h"

namespace fc {

namespace {

// A text array read with an empty default: what does not decode leaves the array empty.
void ReadStringArrayParam(TCommParams& params, const String& name, TSerializableStringArray& array)
{
    array.Clear();
    array.Deserialize(params.ReadBytesParam(name, true));
}

} // namespace

// ---- Plate lists ---------------------------------------------------------------------------------------

bool TCommCommandLPRListAddLicensePlate::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        params.CreateIntegerParam("ClientID", ClientID);
        params.CreateStringParam("LicensePlate", LicensePlate);
        params.CreateBytesParam("Lists", Lists.Serialize());
        return true;
    });
}

bool TCommCommandLPRListAddLicensePlate::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        ClientID = params.ReadIntegerParam("ClientID", true);
        LicensePlate = params.ReadStringParam("LicensePlate", true);
        ReadStringArrayParam(params, "Lists", Lists);
        return true;
    });
}

bool TCommCommandLPRListRemoveLicensePlate::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        params.CreateStringParam("LicensePlate", LicensePlate);
        params.CreateBytesParam("Lists", Lists.Serialize());
        return true;
    });
}

bool TCommCommandLPRListRemoveLicensePlate::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        LicensePlate = params.ReadStringParam("LicensePlate", true);
        ReadStringArrayParam(params, "Lists", Lists);
        return true;
    });
}

bool TCommCommandLPRListLicensePlates::SaveParams(TCommParams& params)
{
    return SaveListParam(params, "LicensePlates", LicensePlates, TListForm::Plain);
}

bool TCommCommandLPRListLicensePlates::LoadParams(TCommParams& params)
{
    // Peers take this reply as read whatever its list held.
    LoadListParam(params, "LicensePlates", LicensePlates, TListForm::Plain);
    return true;
}

// ---- Registration --------------------------------------------------------------------------------------

void RegisterLPRPlateCommands()
{
    RegisterCommCommand<TCommCommandDelLPRLists>();
    RegisterCommCommand<TCommCommandGetLPRListList>();
    RegisterCommCommand<TCommCommandLPRListList>();
    RegisterCommCommand<TCommCommandGetLPRList>();
    RegisterCommCommand<TCommCommandLPRListOK>();
    RegisterCommCommand<TCommCommandLPRListAddLicensePlate>();
    RegisterCommCommand<TCommCommandLPRListRemoveLicensePlate>();
    RegisterCommCommand<TCommCommandGetLPRListLicensePlates>();
    RegisterCommCommand<TCommCommandLPRListLicensePlates>();
    RegisterCommCommand<TCommCommandGetLPREvents>();
    RegisterCommCommand<TCommCommandLPREvents>();
    RegisterCommCommand<TCommCommandGetLPREvent>();
    RegisterCommCommand<TCommCommandDelLPREvents>();
    RegisterCommCommand<TCommCommandLPREventOK>();
    RegisterCommCommand<TCommCommandGetLPRPlateNames>();
    RegisterCommCommand<TCommCommandLPRPlateNames>();
    RegisterCommCommand<TCommCommandGetLPRPlatesDataList>();
    RegisterCommCommand<TCommCommandGetLPRPlate>();
    RegisterCommCommand<TCommCommandDelLPRPlates>();
    RegisterCommCommand<TCommCommandLPRPlateOK>();
    RegisterCommCommand<TCommCommandGetLPRPlateCategoryGroupByCategoryText>();
    RegisterCommCommand<TCommCommandLPRPlateCategoryGroupByCategoryText>();
    RegisterCommCommand<TCommCommandGetLPRPlateCategoryGroups>();
    RegisterCommCommand<TCommCommandLPRPlateCategoryGroups>();
    RegisterCommCommand<TCommCommandGetLPRPlateCategoryGroup>();
    RegisterCommCommand<TCommCommandDelLPRPlateCategoryGroups>();
    RegisterCommCommand<TCommCommandLPRPlateCategoryGroupOK>();
    RegisterCommCommand<TCommCommandSetLPRCategoryToPlate>();
}

} // namespace fc
