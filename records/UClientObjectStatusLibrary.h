// The status of objects as a client sees them: a list of (kind, name, status) and the commands that ask for
// it and carry it.
#pragma once

#include "UCommCommandLibrary.h"
#include "USerializableListsLibrary.h"
#include "USystemObjectsLibrary.h"

namespace fc {

struct TClientObjectStatus {
    TSystemObjectType ObjectType = soUnknown;
    String ObjectName;
    int32_t ObjectStatus = 0; // its meaning is the installation's clients' and servers'
    FC_RECORD(TClientObjectStatus, ObjectType, ObjectName, ObjectStatus)
};

class TClientObjectStatusList : public TSerializableSimpleDataList<TClientObjectStatus> {};

class TCommCommandSetClientObjectStatusMonitor : public TCommCommand {
    FC_CLASS(TCommCommandSetClientObjectStatusMonitor, TCommCommand)
};

// "List": the list, zlib-compressed.
class TCommCommandClientObjectStatusData : public TCommCommand {
public:
    TClientObjectStatusList List;
    FC_CLASS(TCommCommandClientObjectStatusData, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// Registers the command classes above, in order.
void RegisterClientObjectStatusCommands();
// Queues the command registration.
void InitClientObjectStatusLibraryUnit();

} // namespace fc
