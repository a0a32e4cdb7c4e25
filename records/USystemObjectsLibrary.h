// System objects: the kinds of object the installation manages, a generic description of one object, lists of
// descriptions (with the camera groups kept in a table beside them), object groups and short object
// references, and the commands by which a client asks for objects and groups, registers them and follows
// their changes.
#pragma once

#include "UCommCommandLibrary.h"
#include "UKeyCodec.h"
#include "UListsLibrary.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"

#include <vector>

namespace fc {

// ---- Kinds of object

// Held in 8 bits: a kind a peer sends keeps its low 8 bits, named or not.
FC_ENUM_OF(TSystemObjectType, uint8_t, soUnknown, soCamera, soAudioOutputDeviceGroup, soIODevice, soAlertContact,
           soAlertGroup, soUser, soUserGroup, soScreenStyle, soMap, soGlobalEvent, soScheduledEvent,
           soAnalyticsConfiguration, soLPRConfiguration, soLPRList, soUserScreenView, soPublicScreenView, soLPREvent,
           soLPRPlate, soWebPage, soFailoverMonitor, soLPRPlateCategoryGroup, soCameraGroup, soOperationalMap,
           soTervalonServer)

using TSystemObjectTypeArray = std::vector<TSystemObjectType>;
using TSystemObjectTypes = TSet<TSystemObjectType, 4>;

FC_ENUM(TSystemObjectUpdateType, souNone, souAdded, souModified, souDeleted)
FC_ENUM(TSystemObjectQueryType, sqRegistration, sqUser)
FC_ENUM(TSystemObjectRegistrationGetSystemObjectsDataType, odNoData, odData, odExtendedColumns)

// The key text of a kind ("CAMERA"); empty for soUnknown and for values outside the enumeration.
String SystemObjectTypeToName(TSystemObjectType ObjectType);

// ---- Records

// One object. Its blob carries the identifiers as 16 raw bytes and the kind as an Integer ordinal.
struct TSystemObjectData {
    TSystemObjectType ObjectType = soUnknown;
    TKEVA ObjectKEVA;
    String ObjectName;
    String ObjectDescription;
    TKEVA ObjectGroup; // the group the object belongs to
    TBytes ObjectData; // the object's own serialized record, carried unchanged

    TBytes Serialize() const;
    // Non-empty bytes that are not a container, a missing ObjectType, names or ObjectData, or an ordinal
    // outside the enumeration answer false. An identifier of any length but 16 reads as the empty one.
    bool Deserialize(const TBytes& Data);

    // The kind's key text, then the identifier's text; for the empty identifier, the key text, the empty
    // identifier's text and the name.
    static String GetSortingIdent(TSystemObjectType ObjectType, const TKEVA& ObjectKEVA, const String& ObjectName);
    String GetSortingIdent() const { return GetSortingIdent(ObjectType, ObjectKEVA, ObjectName); }
};

// Travels by field table: identifiers as their 36-character text.
struct TSystemObjectGroupData {
    TKEVA KEVA;
    String Name;
    TKEVA Parent; // empty for a top group
    FC_RECORD(TSystemObjectGroupData, KEVA, Name, Parent)

    static TSystemObjectGroupData Create(const TKEVA& KEVA, const String& Name, const TKEVA& Parent);
    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

struct TSystemObjectID {
    TKEVA ObjectKEVA;
    String ObjectName;
    FC_RECORD(TSystemObjectID, ObjectKEVA, ObjectName)

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// ---- Lists

using TSystemObjectGroupDataDictionary = TKEVAIndexedDictionary<TSystemObjectGroupData>;

// Objects, unsorted until asked (then by sorting identity without regard to case), with the camera groups
// among them mirrored in a table by identifier. The list and the table never disagree: a camera group whose
// identifier the table already holds is refused (EListError) before it enters the list.
class TSystemObjectDataList : public TSerializableSimpleDataList<TSystemObjectData> {
public:
    ~TSystemObjectDataList() override { Clear(); }

    int Add(const TSystemObjectData& Data) override;
    int Add(TSystemObjectType ObjectType, const TKEVA& ObjectKEVA, const String& ObjectName,
            const String& ObjectDescription, const TKEVA& ObjectGroup, const TBytes& ObjectData);
    // An index outside the list does nothing.
    void Delete(int Index) override;
    void Clear() override;
    // Rebuilds the table from the source's items; the sorted flag is restored whatever happens.
    void Assign(const TSimpleDataList<TSystemObjectData>* List) override;
    // Mirrors a camera group as Add does.
    void Insert(int Index, const TSystemObjectData& Data) override;

    const TSystemObjectGroupDataDictionary& Groups() const { return FGroups; }

    TBytes SerializeItem(const TSystemObjectData& Item) override;
    bool DeserializeItem(TSystemObjectData& Item, const TBytes& Data) override;

protected:
    int CompareItems(const TSystemObjectData& A, const TSystemObjectData& B) const override;

private:
    TSystemObjectGroupDataDictionary FGroups;
};

class TSystemObjectGroupDataList : public TSerializableSimpleDataList<TSystemObjectGroupData> {};
class TSystemObjectIDList : public TSerializableSimpleDataList<TSystemObjectID> {};

// ---- Commands

// "DTA", "CO", "RID" (16 bytes), "QRT", then the kinds as Integers "REC0", "REC1", ...
class TCommCommandGetSystemObjects : public TCommCommand {
public:
    TKEVA RequestID;
    TSystemObjectTypeArray Objects;
    TSystemObjectQueryType QueryType = sqRegistration;
    TSystemObjectRegistrationGetSystemObjectsDataType DataType = odNoData;

    TCommCommandGetSystemObjects() = default;
    TCommCommandGetSystemObjects(const TKEVA& ARequestID, const TSystemObjectTypeArray& AObjects,
                                 TSystemObjectQueryType AQueryType = sqRegistration,
                                 TSystemObjectRegistrationGetSystemObjectsDataType ADataType = odNoData);
    TCommCommandGetSystemObjects(const TKEVA& ARequestID, const TSystemObjectTypes& AObjects,
                                 TSystemObjectQueryType AQueryType = sqRegistration,
                                 TSystemObjectRegistrationGetSystemObjectsDataType ADataType = odNoData);
    TCommCommandGetSystemObjects(const TKEVA& ARequestID, TSystemObjectType AObject,
                                 TSystemObjectQueryType AQueryType = sqRegistration,
                                 TSystemObjectRegistrationGetSystemObjectsDataType ADataType = odNoData);
    FC_CLASS(TCommCommandGetSystemObjects, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "RequestID" (exactly 16 bytes, else the load fails before reading on) and "Objects" (compressed list).
class TCommCommandSystemObjects : public TCommCommand {
public:
    TKEVA RequestID;
    TSystemObjectDataList Objects;
    TCommCommandSystemObjects() = default;
    explicit TCommCommandSystemObjects(const TKEVA& ARequestID) : RequestID(ARequestID) {}
    TCommCommandSystemObjects(const TKEVA& ARequestID, const TSystemObjectData& AObject);
    FC_CLASS(TCommCommandSystemObjects, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "RequestID", "QueryType", "ObjectType" (Integers) and "Objects" (plain list of references).
class TCommCommandGetSystemObject : public TCommCommand {
public:
    TKEVA RequestID;
    TSystemObjectQueryType QueryType = sqRegistration;
    TSystemObjectType ObjectType = soUnknown;
    TSystemObjectIDList Objects;
    TCommCommandGetSystemObject() = default;
    TCommCommandGetSystemObject(const TKEVA& ARequestID, TSystemObjectQueryType AQueryType,
                                TSystemObjectType AObjectType);
    TCommCommandGetSystemObject(const TKEVA& ARequestID, TSystemObjectQueryType AQueryType,
                                TSystemObjectType AObjectType, const TKEVA& AObjectKEVA, const String& AObjectName);
    FC_CLASS(TCommCommandGetSystemObject, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "RequestID", "Objects" (compressed), then "RegistrationError" as an Integer.
class TCommCommandSystemObject : public TCommCommandRegistrationResult {
public:
    TKEVA RequestID;
    TSystemObjectDataList Objects;
    TCommCommandSystemObject() = default;
    explicit TCommCommandSystemObject(const TKEVA& ARequestID) : RequestID(ARequestID) {}
    TCommCommandSystemObject(const TKEVA& ARequestID, const TSystemObjectData& AObject);
    FC_CLASS(TCommCommandSystemObject, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
    // The first object; EListError when there is none.
    const TSystemObjectData& FirstObj() const { return Objects.GetItem(0); }
};

class TCommCommandSetSystemObjects : public TCommCommandSystemObjects {
public:
    using TCommCommandSystemObjects::TCommCommandSystemObjects;
    FC_CLASS(TCommCommandSetSystemObjects, TCommCommandSystemObjects)
};

class TCommCommandDelSystemObjects : public TCommCommandSystemObjects {
public:
    using TCommCommandSystemObjects::TCommCommandSystemObjects;
    FC_CLASS(TCommCommandDelSystemObjects, TCommCommandSystemObjects)
};

// "RequestID", "ObjectName", then "RegistrationError" as an Integer.
class TCommCommandSystemObjectRegistrationResult : public TCommCommandRegistrationResult {
public:
    TKEVA RequestID;
    String ObjectName;
    TCommCommandSystemObjectRegistrationResult() = default;
    TCommCommandSystemObjectRegistrationResult(const TKEVA& ARequestID, const String& AObjectName,
                                               TRegistrationError AError);
    FC_CLASS(TCommCommandSystemObjectRegistrationResult, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// GroupType travels as the enumerator's name here ...
class TCommCommandGetSystemObjectGroups : public TCommCommand {
public:
    TSystemObjectType GroupType = soUnknown;
    TCommCommandGetSystemObjectGroups() = default;
    explicit TCommCommandGetSystemObjectGroups(TSystemObjectType AGroupType) : GroupType(AGroupType) {}
    FC_CLASS(TCommCommandGetSystemObjectGroups, TCommCommand, GroupType)
};

// ... and as an Integer here, before "Groups" (compressed list).
class TCommCommandSystemObjectGroups : public TCommCommand {
public:
    TSystemObjectType GroupType = soUnknown;
    TSystemObjectGroupDataList Groups;
    TCommCommandSystemObjectGroups() = default;
    explicit TCommCommandSystemObjectGroups(TSystemObjectType AGroupType) : GroupType(AGroupType) {}
    FC_CLASS(TCommCommandSystemObjectGroups, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetSystemObjectGroup : public TCommCommand {
public:
    TSystemObjectType GroupType = soUnknown;
    TKEVA GroupID;
    TCommCommandGetSystemObjectGroup() = default;
    TCommCommandGetSystemObjectGroup(TSystemObjectType AGroupType, const TKEVA& AGroupID)
        : GroupType(AGroupType), GroupID(AGroupID)
    {
    }
    FC_CLASS(TCommCommandGetSystemObjectGroup, TCommCommand, GroupType, GroupID)
};

// "Data" (the group's field-table blob), then "RegistrationError" as an Integer.
class TCommCommandSystemObjectGroup : public TCommCommandRegistrationResult {
public:
    TSystemObjectGroupData Data;
    TCommCommandSystemObjectGroup() = default;
    explicit TCommCommandSystemObjectGroup(const TSystemObjectGroupData& AData) : Data(AData) {}
    FC_CLASS(TCommCommandSystemObjectGroup, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandSetSystemObjectGroups : public TCommCommandSystemObjectGroups {
public:
    using TCommCommandSystemObjectGroups::TCommCommandSystemObjectGroups;
    FC_CLASS(TCommCommandSetSystemObjectGroups, TCommCommandSystemObjectGroups)
};

class TCommCommandDelSystemObjectGroup : public TCommCommand {
public:
    TSystemObjectType GroupType = soUnknown;
    String KEVAs; // the groups' identifiers, as the clients write them
    TCommCommandDelSystemObjectGroup() = default;
    TCommCommandDelSystemObjectGroup(TSystemObjectType AGroupType, const String& AKEVAs)
        : GroupType(AGroupType), KEVAs(AKEVAs)
    {
    }
    FC_CLASS(TCommCommandDelSystemObjectGroup, TCommCommand, GroupType, KEVAs)
};

// "GroupType" and "RegistrationError", both Integers.
class TCommCommandSystemObjectGroupOK : public TCommCommandRegistrationResult {
public:
    TSystemObjectType GroupType = soUnknown;
    TCommCommandSystemObjectGroupOK() = default;
    TCommCommandSystemObjectGroupOK(TSystemObjectType AGroupType, TRegistrationError AError);
    FC_CLASS(TCommCommandSystemObjectGroupOK, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "CO", then the kinds as Integers "REC0", "REC1", ...
class TCommCommandSetSystemObjectUpdateMonitor : public TCommCommand {
public:
    TSystemObjectTypeArray Items;
    TCommCommandSetSystemObjectUpdateMonitor() = default;
    explicit TCommCommandSetSystemObjectUpdateMonitor(const TSystemObjectTypeArray& AItems) : Items(AItems) {}
    FC_CLASS(TCommCommandSetSystemObjectUpdateMonitor, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandSystemObjectUpdateNotification : public TCommCommand {
public:
    TSystemObjectType ObjectType = soUnknown;
    TKEVA ObjectKEVA;
    String ObjectName;
    TSystemObjectUpdateType UpdateType = souNone;
    TBytes CustomData; // carried unchanged
    TCommCommandSystemObjectUpdateNotification() = default;
    TCommCommandSystemObjectUpdateNotification(TSystemObjectType AObjectType, const TKEVA& AObjectKEVA,
                                               const String& AObjectName, TSystemObjectUpdateType AUpdateType,
                                               const TBytes& ACustomData);
    FC_CLASS(TCommCommandSystemObjectUpdateNotification, TCommCommand, ObjectType, ObjectKEVA, ObjectName,
             UpdateType, CustomData)
};

// ---- Unit lifecycle

// Two fixed process-wide identifiers, parsed by the start procedure; nothing reads them.
extern TKEVA SystemObjectsDefaultKEVA1;
extern TKEVA SystemObjectsDefaultKEVA0;

// Registers the command classes above, in order.
void RegisterSystemObjectsCommands();
// Queues the command registration and registers the unit's start and stop procedures.
void InitSystemObjectsLibraryUnit();

} // namespace fc
