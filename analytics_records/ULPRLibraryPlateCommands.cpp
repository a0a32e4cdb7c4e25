/*
 * Codes the params of the plate-recognition commands. Helpers in the anonymous namespace shape the
 * list, event-rule and text-array blobs. Each command's SaveParams and LoadParams combine these
 * helpers with the shared nested-record, list and registration-result helpers, usually inside
 * GuardedCodec with the lambda's result as the answer. Where a registration result travels, the
 * save writes it after "Data" and the load reads it first, so a result that fails to load skips
 * "Data". RegisterLPRPlateCommands registers the 38 command types the header declares, in the
 * order they are declared.
 */
#include "ULPRLibraryPlateCommands.h"

#include "UWholeSave.h"

namespace fc {

namespace {

// A text array read with an empty default: what does not decode leaves the array empty and answers false.
bool ReadStringArrayParam(TCommParams& params, const String& name, TSerializableStringArray& array)
{
    // Clearing first means an absent blob leaves the array empty rather than holding earlier
    // entries.
    array.Clear();
    const TBytes blob = params.ReadBytesParam(name, true);
    // An absent "Lists" reads as no bytes, which answers true; only bytes that fail to decode
    // answer false.
    return blob.empty() || array.Deserialize(blob);
}

// The plate list record travels with its plates and masks.
bool SaveListData(TCommParams& params, const TLPRListData& data)
{
    return GuardedCodec([&] {
        // Passing true asks the list record to write its plates and masks as well.
        params.CreateBytesParam("Data", data.Serialize(true));
        return true;
    });
}

// An event rule travels zlib-compressed; bytes that do not inflate answer false.
bool LoadEventBlob(const TBytes& blob, TLPREventData& data)
{
    const TPeerLoad load(blob.size());
    const TBytes form = ZDecompressBytes(blob);
    // Non-empty bytes that inflate to nothing mark a failed inflate. Empty input goes on to
    // Deserialize as an empty form.
    if (!blob.empty() && form.empty()) return false;
    return data.Deserialize(form);
}

bool SaveEventData(TCommParams& params, const TLPREventData& data)
{
    return GuardedCodec([&] {
        TBytes packed = PackedFormOrLoss(data.Serialize(), "Data");
        // An empty packed form answers false, and no "Data" is written.
        if (packed.empty()) return false;
        params.CreateBytesParam("Data", std::move(packed));
        return true;
    });
}

bool LoadEventData(TCommParams& params, TLPREventData& data)
{
    // A missing "Data" reads as no bytes and takes the empty-form path in LoadEventBlob.
    return GuardedCodec([&] { return LoadEventBlob(params.ReadBytesParam("Data", true), data); });
}

} // namespace

// ---- Plate lists ---------------------------------------------------------------------------------------

bool TCommCommandSetLPRList::SaveParams(TCommParams& params)
{
    // The request uses the same helper as the reply, so both carry the list in one form.
    return SaveListData(params, Data);
}

bool TCommCommandSetLPRList::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandLPRList::SaveParams(TCommParams& params)
{
    // Because of &&, the registration result is written only after "Data" succeeds, and it lands
    // after it.
    return SaveListData(params, Data) && SaveRegistrationResult(params);
}

bool TCommCommandLPRList::LoadParams(TCommParams& params)
{
    // The order is reversed on load: a registration result that fails to load leaves Data
    // untouched.
    return LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", Data);
}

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
        // ClientID and LicensePlate are assigned before "Lists" is read, so they keep their values
        // whatever the list read answers.
        ClientID = params.ReadIntegerParam("ClientID", true);
        LicensePlate = params.ReadStringParam("LicensePlate", true);
        return ReadStringArrayParam(params, "Lists", Lists);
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
        // As in the add command, LicensePlate is set before the list read.
        LicensePlate = params.ReadStringParam("LicensePlate", true);
        return ReadStringArrayParam(params, "Lists", Lists);
    });
}

bool TCommCommandLPRListLicensePlates::SaveParams(TCommParams& params)
{
    return SaveListParam(params, "LicensePlates", LicensePlates, TListForm::Plain);
}

bool TCommCommandLPRListLicensePlates::LoadParams(TCommParams& params)
{
    // A list that did not load whole is a failed read, not an empty reply.
    return LoadListParam(params, "LicensePlates", LicensePlates, TListForm::Plain);
}

// ---- Plate-recognition events --------------------------------------------------------------------------

bool TCommCommandSetLPREvent::SaveParams(TCommParams& params)
{
    // Request and reply share the compressed-rule helpers, so a blob from either side loads with
    // the same code.
    return SaveEventData(params, Data);
}

bool TCommCommandSetLPREvent::LoadParams(TCommParams& params)
{
    return LoadEventData(params, Data);
}

bool TCommCommandLPREvent::SaveParams(TCommParams& params)
{
    return SaveEventData(params, Data);
}

bool TCommCommandLPREvent::LoadParams(TCommParams& params)
{
    return LoadEventData(params, Data);
}

// ---- Registered plates ---------------------------------------------------------------------------------

bool TCommCommandLPRPlate::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        // Written before the registration result, although the load reads that result first.
        params.CreateBytesParam("Data", Data.Serialize());
        params.CreateBytesParam("LPRLists", LPRLists.Serialize());
        return SaveRegistrationResult(params);
    });
}

bool TCommCommandLPRPlate::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        if (!LoadRegistrationResult(params)) return false;
        // The plate's answer is held rather than returned, so LPRLists is still read when the
        // plate fails.
        const bool plate = LoadNestedRecord(params, "Data", Data);
        // Cleared so that a missing "LPRLists" keeps no entries from an earlier load.
        LPRLists.Clear();
        // Deserialize runs before && looks at the plate's answer, so both parts are always
        // attempted.
        return LPRLists.Deserialize(params.ReadBytesParam("LPRLists", true)) && plate;
    });
}

bool TCommCommandSetLPRPlate::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        params.CreateIntegerParam("ClientID", ClientID);
        params.CreateBytesParam("Data", Data.Serialize());
        return true;
    });
}

bool TCommCommandSetLPRPlate::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        ClientID = params.ReadIntegerParam("ClientID", true);
        // The decode's answer is dropped, and the lambda answers true whatever "Data" holds.
        Data.Deserialize(params.ReadBytesParam("Data", true));
        return true;
    });
}

bool TCommCommandLPRPlateImportFromFile::SaveParams(TCommParams& params)
{
    return SaveListParam(params, "Data", Data, TListForm::Plain);
}

bool TCommCommandLPRPlateImportFromFile::LoadParams(TCommParams& params)
{
    // As with the plate names, a list that does not load whole fails the read.
    return LoadListParam(params, "Data", Data, TListForm::Plain);
}

bool TCommCommandLPRPlatesDataList::SaveParams(TCommParams& params)
{
    // The plate data list travels plain under "Data", like the import command.
    return SaveListParam(params, "Data", Data, TListForm::Plain);
}

bool TCommCommandLPRPlatesDataList::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "Data", Data, TListForm::Plain);
}

// ---- Plate categories ----------------------------------------------------------------------------------

bool TCommCommandLPRPlateCategoryGroup::SaveParams(TCommParams& params)
{
    // Same order as the plate list reply: the group first, the registration result after it.
    return SaveNestedRecord(params, "Data", Data) && SaveRegistrationResult(params);
}

bool TCommCommandLPRPlateCategoryGroup::LoadParams(TCommParams& params)
{
    return LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandSetLPRPlateCategoryGroup::SaveParams(TCommParams& params)
{
    // The request carries only the group, with no registration result.
    return SaveNestedRecord(params, "Data", Data);
}

bool TCommCommandSetLPRPlateCategoryGroup::LoadParams(TCommParams& params)
{
    // No "Data" is an empty change; one that does not decode, its categories refused among them, is a failure.
    return GuardedCodec([&] {
        const TBytes blob = params.ReadBytesParam("Data", true);
        // Data.Deserialize runs before the empty check, so it also sees an empty blob. Its failure
        // is excused only when the bytes are empty.
        return Data.Deserialize(blob) || blob.empty();
    });
}

// ---- Registration --------------------------------------------------------------------------------------

void RegisterLPRPlateCommands()
{
    // One call per command type, following the header's declaration order.
    RegisterCommCommand<TCommCommandDelLPRLists>();
    RegisterCommCommand<TCommCommandSetLPRList>();
    RegisterCommCommand<TCommCommandGetLPRListList>();
    RegisterCommCommand<TCommCommandLPRListList>();
    RegisterCommCommand<TCommCommandGetLPRList>();
    RegisterCommCommand<TCommCommandLPRList>();
    RegisterCommCommand<TCommCommandLPRListOK>();
    RegisterCommCommand<TCommCommandLPRListAddLicensePlate>();
    RegisterCommCommand<TCommCommandLPRListRemoveLicensePlate>();
    RegisterCommCommand<TCommCommandGetLPRListLicensePlates>();
    RegisterCommCommand<TCommCommandLPRListLicensePlates>();
    RegisterCommCommand<TCommCommandGetLPREvents>();
    RegisterCommCommand<TCommCommandLPREvents>();
    RegisterCommCommand<TCommCommandGetLPREvent>();
    RegisterCommCommand<TCommCommandSetLPREvent>();
    RegisterCommCommand<TCommCommandLPREvent>();
    RegisterCommCommand<TCommCommandDelLPREvents>();
    RegisterCommCommand<TCommCommandLPREventOK>();
    RegisterCommCommand<TCommCommandGetLPRPlateNames>();
    RegisterCommCommand<TCommCommandLPRPlateNames>();
    RegisterCommCommand<TCommCommandGetLPRPlatesDataList>();
    RegisterCommCommand<TCommCommandGetLPRPlate>();
    RegisterCommCommand<TCommCommandLPRPlate>();
    RegisterCommCommand<TCommCommandSetLPRPlate>();
    RegisterCommCommand<TCommCommandLPRPlateImportFromFile>();
    RegisterCommCommand<TCommCommandLPRPlatesDataList>();
    RegisterCommCommand<TCommCommandDelLPRPlates>();
    RegisterCommCommand<TCommCommandLPRPlateOK>();
    RegisterCommCommand<TCommCommandGetLPRPlateCategoryGroupByCategoryText>();
    RegisterCommCommand<TCommCommandLPRPlateCategoryGroupByCategoryText>();
    RegisterCommCommand<TCommCommandGetLPRPlateCategoryGroups>();
    RegisterCommCommand<TCommCommandLPRPlateCategoryGroups>();
    RegisterCommCommand<TCommCommandGetLPRPlateCategoryGroup>();
    RegisterCommCommand<TCommCommandLPRPlateCategoryGroup>();
    RegisterCommCommand<TCommCommandSetLPRPlateCategoryGroup>();
    RegisterCommCommand<TCommCommandDelLPRPlateCategoryGroups>();
    RegisterCommCommand<TCommCommandLPRPlateCategoryGroupOK>();
    RegisterCommCommand<TCommCommandSetLPRCategoryToPlate>();
}

} // namespace fc
