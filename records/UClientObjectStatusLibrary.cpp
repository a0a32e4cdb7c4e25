/*
 * Gives the object-status list command a compressed "List" parameter and registers the two
 * object-status command classes.
 */
#include "UClientObjectStatusLibrary.h"

namespace fc {

bool TCommCommandClientObjectStatusData::SaveParams(TCommParams& params)
{
    // An exception while saving the list becomes false.
    return GuardedCodec([&] {
        SaveListParam(params, "List", List, TListForm::Compressed);
        return true;
    });
}

bool TCommCommandClientObjectStatusData::LoadParams(TCommParams& params)
{
    // The list loader's result is the load's.
    return LoadListParam(params, "List", List, TListForm::Compressed);
}

void RegisterClientObjectStatusCommands()
{
    RegisterCommCommand<TCommCommandSetClientObjectStatusMonitor>();
    RegisterCommCommand<TCommCommandClientObjectStatusData>();
}

void InitClientObjectStatusLibraryUnit()
{
    AddCommandRegistration(RegisterClientObjectStatusCommands);
}

} // namespace fc
