/*
 * Implements the system-object records, the object list that mirrors camera groups in a side
 * table, and the parameter forms of the system-object commands. Object records go through a keyed
 * codec with required fields, while groups and references go through their field tables. The
 * list's Add, Insert, Delete, Clear and Assign each update FGroups alongside the items. Commands
 * either drive a static codec or write named params one by one, with every save wrapped in
 * GuardedCodec. Loads are chained by && so the first failure stops the rest.
 * InitSystemObjectsLibraryUnit queues the command registration and sets two process-wide
 * identifiers when the start procedures run.
 */
#include "USystemObjectsLibrary.h"

#include "ULibrary.h"

namespace fc {

// Both are default-constructed until the start procedure registered in
// InitSystemObjectsLibraryUnit parses them.
TKEVA SystemObjectsDefaultKEVA1;
TKEVA SystemObjectsDefaultKEVA0;

String SystemObjectTypeToName(TSystemObjectType ObjectType)
{
    // Indexed by ordinal, so the entries must follow the enumeration's order: entry 0 (soUnknown)
    // is empty, and soCameraGroup (22) maps to "CAMERA_GROUP". A new kind needs its text at the
    // matching position.
    static const char* const names[] = {
        "", "CAMERA", "AUDIO_OUTPUT_DEVICE_GROUP", "IO_DEVICE", "ALERT_CONTACT", "ALERT_GROUP", "USER",
        "USER_GROUP", "SCREEN_STYLE", "MAP", "GLOBAL_EVENT", "SCHEDULED_EVENT", "ANALYTICS_CONFIGURATION",
        "LPR_CONFIGURATION", "LPR_LIST", "USER_SCREEN_VIEW", "PUBLIC_SCREEN_VIEW", "LPR_EVENT", "LPR_PLATE",
        "WEBPAGE", "FAILOVER_MONITOR", "LPR_PLATE_CATEGORY_GROUP", "CAMERA_GROUP", "OPERATIONAL_MAP", "SERVER"};
    const int i = static_cast<int>(ObjectType);
    // The kind is held in 8 bits, so a peer can send ordinals 25 to 255. Those fall past the table
    // and answer the empty text instead of indexing out of bounds.
    return i >= 0 && i < static_cast<int>(std::size(names)) ? names[i] : "";
}

// ---- Records -------------------------------------------------------------------------------------------

namespace {

// Built once on first use as a function-local static, in the order the fields are written.
// ObjectKEVA and ObjectGroup are optional, while the other four must be present for Deserialize to
// succeed.
const TKeyCodec<TSystemObjectData>& ObjectCodec()
{
    using R = TSystemObjectData;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("ObjectType", &R::ObjectType, soUnknown, {.Required = true})
        .Field("ObjectKEVA", &R::ObjectKEVA)
        .Field("ObjectName", &R::ObjectName, String(), {.Required = true})
        .Field("ObjectDescription", &R::ObjectDescription, String(), {.Required = true})
        .Field("ObjectGroup", &R::ObjectGroup)
        .Field("ObjectData", &R::ObjectData, TBytes(), {.Required = true});
    return c;
}

// Camera groups are the only kind mirrored into FGroups, and every list mutation below tests this.
bool IsCameraGroup(const TSystemObjectData& Data)
{
    return Data.ObjectType == soCameraGroup;
}

} // namespace

TBytes TSystemObjectData::Serialize() const
{
    return ObjectCodec().Serialize(*this);
}

bool TSystemObjectData::Deserialize(const TBytes& Data)
{
    return ObjectCodec().Deserialize(*this, Data);
}

String TSystemObjectData::GetSortingIdent(TSystemObjectType ObjectType, const TKEVA& ObjectKEVA,
                                          const String& ObjectName)
{
    // With no identifier, the name joins the key so unidentified objects of one kind still order
    // by name. With an identifier the name is ignored, so renaming an identified object never
    // moves it in a sorted list.
    if (ObjectKEVA.IsEmpty()) return SystemObjectTypeToName(ObjectType) + TKEVA{}.ToString() + ObjectName;
    return SystemObjectTypeToName(ObjectType) + ObjectKEVA.ToString();
}

TSystemObjectGroupData TSystemObjectGroupData::Create(const TKEVA& KEVA, const String& Name, const TKEVA& Parent)
{
    return TSystemObjectGroupData{KEVA, Name, Parent};
}

TBytes TSystemObjectGroupData::Serialize() const
{
    return TRecordSerialization<TSystemObjectGroupData>::Serialize(*this);
}

bool TSystemObjectGroupData::Deserialize(const TBytes& Data)
{
    return TRecordSerialization<TSystemObjectGroupData>::DeserializeForm(*this, Data);
}

TBytes TSystemObjectID::Serialize() const
{
    return TRecordSerialization<TSystemObjectID>::Serialize(*this);
}

bool TSystemObjectID::Deserialize(const TBytes& Data)
{
    return TRecordSerialization<TSystemObjectID>::DeserializeForm(*this, Data);
}

// ---- TSystemObjectDataList -----------------------------------------------------------------------------

int TSystemObjectDataList::Add(const TSystemObjectData& Data)
{
    // Refused before the list changes, so the list never holds a group the table lacks.
    if (IsCameraGroup(Data) && FGroups.ContainsKey(Data.ObjectKEVA)) ThrowDuplicateKey();
    // The index comes from the base Add rather than from Count(), since the base decides where the
    // item lands.
    const int index = TSerializableSimpleDataList<TSystemObjectData>::Add(Data);
    // Mirrored only after the base Add returns, so an exception there leaves FGroups unchanged.
    if (IsCameraGroup(Data))
        FGroups.Add(Data.ObjectKEVA, TSystemObjectGroupData::Create(Data.ObjectKEVA, Data.ObjectName, Data.ObjectGroup));
    return index;
}

int TSystemObjectDataList::Add(TSystemObjectType ObjectType, const TKEVA& ObjectKEVA, const String& ObjectName,
                               const String& ObjectDescription, const TKEVA& ObjectGroup, const TBytes& ObjectData)
{
    return Add(TSystemObjectData{ObjectType, ObjectKEVA, ObjectName, ObjectDescription, ObjectGroup, ObjectData});
}

void TSystemObjectDataList::Insert(int Index, const TSystemObjectData& Data)
{
    // Same duplicate check as Add, made before the base shifts any item.
    if (IsCameraGroup(Data) && FGroups.ContainsKey(Data.ObjectKEVA)) ThrowDuplicateKey();
    TSerializableSimpleDataList<TSystemObjectData>::Insert(Index, Data);
    if (IsCameraGroup(Data))
        FGroups.Add(Data.ObjectKEVA, TSystemObjectGroupData::Create(Data.ObjectKEVA, Data.ObjectName, Data.ObjectGroup));
}

void TSystemObjectDataList::Delete(int Index)
{
    if (Index < 0 || Index >= Count()) return;
    const TSystemObjectData& item = GetItem(Index);
    // The table entry is removed while item still refers to a live element; after the base Delete
    // that reference would no longer be valid.
    if (IsCameraGroup(item)) FGroups.Remove(item.ObjectKEVA);
    TSerializableSimpleDataList<TSystemObjectData>::Delete(Index);
}

void TSystemObjectDataList::Clear()
{
    // Both sides end up empty, so list and table agree afterwards whatever the order.
    TSerializableSimpleDataList<TSystemObjectData>::Clear();
    FGroups.Clear();
}

void TSystemObjectDataList::Assign(const TSimpleDataList<TSystemObjectData>* List)
{
    // Without this, self-assignment would clear the source before copying it.
    if (List == this) return;
    Clear();
    if (!List) return;
    const bool wasSorted = Sorted();
    // Sorting is suspended so that the copy keeps the source's order. The flag is written directly
    // rather than through SetSorted.
    FSorted = false;
    // Its destructor hands the old flag back to SetSorted. This runs even when an Add throws on a
    // duplicate camera group, in which case the items copied so far stay in the list.
    struct TRestore {
        TSystemObjectDataList& Self;
        bool Sorted;
        ~TRestore() { Self.SetSorted(Sorted); }
    } restore{*this, wasSorted};
    // Each item goes through Add, so camera groups are mirrored and duplicates refused exactly as
    // for new items.
    for (const TSystemObjectData& d : *List)
        Add(d.ObjectType, d.ObjectKEVA, d.ObjectName, d.ObjectDescription, d.ObjectGroup, d.ObjectData);
}

TBytes TSystemObjectDataList::SerializeItem(const TSystemObjectData& Item)
{
    return Item.Serialize();
}

bool TSystemObjectDataList::DeserializeItem(TSystemObjectData& Item, const TBytes& Data)
{
    return Item.Deserialize(Data);
}

int TSystemObjectDataList::CompareItems(const TSystemObjectData& A, const TSystemObjectData& B) const
{
    // Compares without regard to case. Because the kind's text leads the identity, objects group
    // by that text alphabetically rather than by ordinal: ALERT_CONTACT comes before CAMERA.
    return CompareTextAZ(A.GetSortingIdent(), B.GetSortingIdent());
}

// ---- Commands ------------------------------------------------------------------------------------------

namespace {

// A request identifier that must be exactly 16 bytes.
bool ReadRequestID(TCommParams& Params, const char* Name, TKEVA& ID)
{
    // A missing parameter, or one of a kind other than Bytes, answers false; otherwise FromBytes
    // decides on the data's length.
    const TCommParam* p = keycodec::FindOfKind(Params, Name, ptBytes);
    return p && ID.FromBytes(static_cast<const TCommParamBytes*>(p)->Data());
}

TSystemObjectTypeArray TypesOf(const TSystemObjectTypes& Set)
{
    TSystemObjectTypeArray types;
    // Walks ordinals upward, so the array is in ordinal order whatever the set holds: {soUser,
    // soCamera} gives [soCamera, soUser], with no duplicates.
    for (int t = soUnknown; t <= soTervalonServer; ++t)
        if (Set.Contains(static_cast<TSystemObjectType>(t))) types.push_back(static_cast<TSystemObjectType>(t));
    return types;
}

const TKeyCodec<TCommCommandGetSystemObjects>& GetSystemObjectsCodec()
{
    using R = TCommCommandGetSystemObjects;
    // "CO" sizes the kinds; the "REC" entry writes and reads that many after "QRT".
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("DTA", &R::DataType, odNoData, {.Required = true})
        .Custom("CO",
            [](const R& r, TCommParams& p, const TKeyContext&) {
                // The CO writer sends only the count; the kinds themselves go out with the REC
                // entry, after QRT.
                p.CreateIntegerParam("CO", static_cast<int32_t>(r.Objects.size()));
            },
            [](R& r, TCommParams& p, const TKeyContext&) {
                // A count that ReadKeyArrayCount refuses fails the whole load before Objects is
                // resized.
                int count = 0;
                // Each kind an Integer "REC<i>".
                if (!ReadKeyArrayCount(p, "CO", count, NumberedParam(3, 4, 0, sizeof(r.Objects[0])))) return false;
                // Fills the array with soUnknown placeholders that REC's reader overwrites one by
                // one. A load that stops partway therefore leaves soUnknown in the remaining
                // slots.
                r.Objects.assign(static_cast<size_t>(count), soUnknown);
                return true;
            },
            [](R& r) { r.Objects.clear(); })
        .Field("RID", &R::RequestID)
        .Field("QRT", &R::QueryType, sqRegistration, {.Required = true})
        .Custom("REC",
            [](const R& r, TCommParams& p, const TKeyContext&) {
                // For example, [soCamera, soUser] is written as CO 2, then REC0 as 1 and REC1 as
                // 6.
                for (size_t i = 0; i < r.Objects.size(); ++i) WriteKeyValue(p, "REC" + std::to_string(i), r.Objects[i]);
            },
            [](R& r, TCommParams& p, const TKeyContext&) {
                // Reads exactly as many kinds as CO announced; a missing or unreadable REC<i>
                // fails the load.
                for (size_t i = 0; i < r.Objects.size(); ++i)
                    if (!ReadKeyValue(p, "REC" + std::to_string(i), r.Objects[i])) return false;
                return true;
            },
            [](R&) {});
    return c;
}

const TKeyCodec<TCommCommandSetSystemObjectUpdateMonitor>& UpdateMonitorCodec()
{
    using R = TCommCommandSetSystemObjectUpdateMonitor;
    // The same CO/REC layout as the query's kinds, with no other fields.
    static const TKeyCodec<R> c = TKeyCodec<R>().ValueArray("CO", "REC", &R::Items);
    return c;
}

} // namespace

TCommCommandGetSystemObjects::TCommCommandGetSystemObjects(const TKEVA& ARequestID,
                                                           const TSystemObjectTypeArray& AObjects,
                                                           TSystemObjectQueryType AQueryType,
                                                           TSystemObjectRegistrationGetSystemObjectsDataType ADataType)
    : RequestID(ARequestID), Objects(AObjects), QueryType(AQueryType), DataType(ADataType)
{
}

// The set is converted through TypesOf, so the kinds arrive in ordinal order.
TCommCommandGetSystemObjects::TCommCommandGetSystemObjects(const TKEVA& ARequestID, const TSystemObjectTypes& AObjects,
                                                           TSystemObjectQueryType AQueryType,
                                                           TSystemObjectRegistrationGetSystemObjectsDataType ADataType)
    : TCommCommandGetSystemObjects(ARequestID, TypesOf(AObjects), AQueryType, ADataType)
{
}

// A single kind becomes a one-element array.
TCommCommandGetSystemObjects::TCommCommandGetSystemObjects(const TKEVA& ARequestID, TSystemObjectType AObject,
                                                           TSystemObjectQueryType AQueryType,
                                                           TSystemObjectRegistrationGetSystemObjectsDataType ADataType)
    : TCommCommandGetSystemObjects(ARequestID, TSystemObjectTypeArray{AObject}, AQueryType, ADataType)
{
}

bool TCommCommandGetSystemObjects::SaveParams(TCommParams& params)
{
    // The codec's save returns nothing, so the lambda reports true, and GuardedCodec's result is
    // what the caller gets.
    return GuardedCodec([&] {
        GetSystemObjectsCodec().SaveParams(*this, params);
        return true;
    });
}

bool TCommCommandGetSystemObjects::LoadParams(TCommParams& params)
{
    return GetSystemObjectsCodec().LoadParams(*this, params, {}, TKeyDefaults::Fixed);
}

TCommCommandSystemObjects::TCommCommandSystemObjects(const TKEVA& ARequestID, const TSystemObjectData& AObject)
    : RequestID(ARequestID)
{
    // Goes through the list's Add, so a camera-group object is mirrored in Objects' table.
    Objects.Add(AObject);
}

bool TCommCommandSystemObjects::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        WriteKeyValue(params, "RequestID", RequestID);
        SaveListParam(params, "Objects", Objects, TListForm::Compressed);
        return true;
    });
}

bool TCommCommandSystemObjects::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        return ReadRequestID(params, "RequestID", RequestID) &&
               LoadListParam(params, "Objects", Objects, TListForm::Compressed);
    });
}

TCommCommandGetSystemObject::TCommCommandGetSystemObject(const TKEVA& ARequestID, TSystemObjectQueryType AQueryType,
                                                         TSystemObjectType AObjectType)
    : RequestID(ARequestID), QueryType(AQueryType), ObjectType(AObjectType)
{
}

TCommCommandGetSystemObject::TCommCommandGetSystemObject(const TKEVA& ARequestID, TSystemObjectQueryType AQueryType,
                                                         TSystemObjectType AObjectType, const TKEVA& AObjectKEVA,
                                                         const String& AObjectName)
    : TCommCommandGetSystemObject(ARequestID, AQueryType, AObjectType)
{
    Objects.Add(TSystemObjectID{AObjectKEVA, AObjectName});
}

bool TCommCommandGetSystemObject::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        WriteKeyValue(params, "RequestID", RequestID);
        WriteKeyValue(params, "QueryType", QueryType);
        WriteKeyValue(params, "ObjectType", ObjectType);
        SaveListParam(params, "Objects", Objects, TListForm::Plain);
        return true;
    });
}

bool TCommCommandGetSystemObject::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        // Parameters are read by name in a different order from SaveParams. The order matters only
        // on failure: the fields after the first failing read keep their previous values.
        return ReadKeyValue(params, "QueryType", QueryType) && ReadKeyValue(params, "ObjectType", ObjectType) &&
               ReadRequestID(params, "RequestID", RequestID) &&
               LoadListParam(params, "Objects", Objects, TListForm::Plain);
    });
}

TCommCommandSystemObject::TCommCommandSystemObject(const TKEVA& ARequestID, const TSystemObjectData& AObject)
    : RequestID(ARequestID)
{
    Objects.Add(AObject);
}

bool TCommCommandSystemObject::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        WriteKeyValue(params, "RequestID", RequestID);
        SaveListParam(params, "Objects", Objects, TListForm::Compressed);
        // The registration result is written last, and its success is the save's result.
        return SaveRegistrationResult(params);
    });
}

bool TCommCommandSystemObject::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        // The result is read first, so a missing RegistrationError leaves RequestID and Objects
        // untouched.
        return LoadRegistrationResult(params) && ReadRequestID(params, "RequestID", RequestID) &&
               LoadListParam(params, "Objects", Objects, TListForm::Compressed);
    });
}

TCommCommandSystemObjectRegistrationResult::TCommCommandSystemObjectRegistrationResult(const TKEVA& ARequestID,
                                                                                       const String& AObjectName,
                                                                                       TRegistrationError AError)
    : RequestID(ARequestID), ObjectName(AObjectName)
{
    // RegistrationError belongs to the base class, so it is set in the body rather than in the
    // initialiser list.
    RegistrationError = AError;
}

bool TCommCommandSystemObjectRegistrationResult::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        WriteKeyValue(params, "RequestID", RequestID);
        WriteKeyValue(params, "ObjectName", ObjectName);
        return SaveRegistrationResult(params);
    });
}

bool TCommCommandSystemObjectRegistrationResult::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        // ObjectName is read before the result, so it may already have changed when a later read
        // fails.
        return ReadKeyValue(params, "ObjectName", ObjectName) && LoadRegistrationResult(params) &&
               ReadRequestID(params, "RequestID", RequestID);
    });
}

bool TCommCommandSystemObjectGroups::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        WriteKeyValue(params, "GroupType", GroupType);
        SaveListParam(params, "Groups", Groups, TListForm::Compressed);
        return true;
    });
}

bool TCommCommandSystemObjectGroups::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        return ReadKeyValue(params, "GroupType", GroupType) &&
               LoadListParam(params, "Groups", Groups, TListForm::Compressed);
    });
}

bool TCommCommandSystemObjectGroup::SaveParams(TCommParams& params)
{
    // Data goes out as a nested record under "Data", and both steps must succeed for the save to
    // report true.
    return GuardedCodec([&] { return SaveNestedRecord(params, "Data", Data) && SaveRegistrationResult(params); });
}

bool TCommCommandSystemObjectGroup::LoadParams(TCommParams& params)
{
    // The result is read before Data, which stays unchanged when the result fails to read.
    return LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", Data);
}

TCommCommandSystemObjectGroupOK::TCommCommandSystemObjectGroupOK(TSystemObjectType AGroupType,
                                                                 TRegistrationError AError)
    : GroupType(AGroupType)
{
    RegistrationError = AError;
}

bool TCommCommandSystemObjectGroupOK::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        WriteKeyValue(params, "GroupType", GroupType);
        return SaveRegistrationResult(params);
    });
}

bool TCommCommandSystemObjectGroupOK::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] { return ReadKeyValue(params, "GroupType", GroupType) && LoadRegistrationResult(params); });
}

bool TCommCommandSetSystemObjectUpdateMonitor::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        UpdateMonitorCodec().SaveParams(*this, params);
        return true;
    });
}

bool TCommCommandSetSystemObjectUpdateMonitor::LoadParams(TCommParams& params)
{
    return UpdateMonitorCodec().LoadParams(*this, params);
}

TCommCommandSystemObjectUpdateNotification::TCommCommandSystemObjectUpdateNotification(
    TSystemObjectType AObjectType, const TKEVA& AObjectKEVA, const String& AObjectName,
    TSystemObjectUpdateType AUpdateType, const TBytes& ACustomData)
    : ObjectType(AObjectType), ObjectKEVA(AObjectKEVA), ObjectName(AObjectName), UpdateType(AUpdateType),
      CustomData(ACustomData)
{
}

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterSystemObjectsCommands()
{
    // The Set and Del classes add no fields and reuse their parents' SaveParams and LoadParams.
    RegisterCommCommand<TCommCommandGetSystemObjects>();
    RegisterCommCommand<TCommCommandSystemObjects>();
    RegisterCommCommand<TCommCommandGetSystemObject>();
    RegisterCommCommand<TCommCommandSystemObject>();
    RegisterCommCommand<TCommCommandSetSystemObjects>();
    RegisterCommCommand<TCommCommandDelSystemObjects>();
    RegisterCommCommand<TCommCommandSystemObjectRegistrationResult>();
    RegisterCommCommand<TCommCommandGetSystemObjectGroups>();
    RegisterCommCommand<TCommCommandSystemObjectGroups>();
    RegisterCommCommand<TCommCommandGetSystemObjectGroup>();
    RegisterCommCommand<TCommCommandSystemObjectGroup>();
    RegisterCommCommand<TCommCommandSetSystemObjectGroups>();
    RegisterCommCommand<TCommCommandDelSystemObjectGroup>();
    RegisterCommCommand<TCommCommandSystemObjectGroupOK>();
    RegisterCommCommand<TCommCommandSetSystemObjectUpdateMonitor>();
    RegisterCommCommand<TCommCommandSystemObjectUpdateNotification>();
}

void InitSystemObjectsLibraryUnit()
{
    // Only queued here; RegisterSystemObjectsCommands runs when the queued registrations are
    // processed.
    AddCommandRegistration(RegisterSystemObjectsCommands);
    RegisterStartProc([] {
        SystemObjectsDefaultKEVA1.FromString("0B13C700-0000-0000-0000-F17735000001");
        SystemObjectsDefaultKEVA0.FromString("0B13C700-0000-0000-0000-F17735000000");
    });
    RegisterStopProc([] {});
}

} // namespace fc
