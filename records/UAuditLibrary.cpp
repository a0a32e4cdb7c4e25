/*
 * Codes the audit search result command and registers the audit commands. The search result writes
 * ServerID as text and the entries as one compressed list. Saving and loading both run inside
 * GuardedCodec, and loading reads the two in the order they were saved.
 */
#include "UAuditLibrary.h"

namespace fc {

TCommCommandAuditSearchData::TCommCommandAuditSearchData(const String& AServerID, const TAuditList& AList)
    : ServerID(AServerID)
{
    // RecordList is filled from AList through Assign, which takes a pointer to the list.
    RecordList.Assign(&AList);
}

bool TCommCommandAuditSearchData::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        params.CreateStringParam("ServerID", ServerID);
        SaveListParam(params, "List", RecordList, TListForm::Compressed);
        return true;
    });
}

bool TCommCommandAuditSearchData::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        ServerID = params.ReadStringParam("ServerID", true);
        // The list load decides the result. ServerID is read first, so a failed list can still
        // leave ServerID set.
        return LoadListParam(params, "List", RecordList, TListForm::Compressed);
    });
}

void RegisterAuditCommands()
{
    RegisterCommCommand<TCommCommandAuditInsert>();
    RegisterCommCommand<TCommCommandAuditStartSearch>();
    RegisterCommCommand<TCommCommandAuditQueryStartSearch>();
    RegisterCommCommand<TCommCommandAuditQueryGetAvailableFilters>();
    RegisterCommCommand<TCommCommandAuditQueryAvailableFilters>();
    RegisterCommCommand<TCommCommandAuditSearchComplete>();
    RegisterCommCommand<TCommCommandAuditSearchData>();
    RegisterCommCommand<TCommCommandAuditSearchStop>();
    RegisterCommCommand<TCommCommandAuditSearchFetchNext>();
    RegisterCommCommand<TCommCommandAuditSearchError>();
}

void InitAuditLibraryUnit()
{
    AddCommandRegistration(RegisterAuditCommands);
}

} // namespace fc
