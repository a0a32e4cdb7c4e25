// Audit trail: entries of who did what to which object, and the search commands over them. Everything
// travels by field table (enumerations as their names, dates as Doubles) except the search result list.
#pragma once

#include "UCommCommandLibrary.h"
#include "USerializableListsLibrary.h"

namespace fc {

// Ordinal 8 has no name: it travels as the empty text and a read leaves the field as it was. The names
// aoWebServerCofiguration and aoAchiving are spelled as the peers send them.
FC_ENUM(TAuditObjectType, aoNone, aoServerConfiguration, aoDirectory, aoAlertContact, aoAlertGroup, aoUser,
        aoCamera, aoLogServerConfiguration, aoWebServerCofiguration = 9, aoIPFilter, aoScreenStyle,
        aoEventLogConfiguration, aoView, aoDiskLimit, aoAdvancedSearch, aoMediaPlayback, aoAchiving, aoIODevice,
        aoUserGroup, aoIP, aoNetworkUnit, aoMap, aoPlaybackView, aoMediaProfile, aoAlarmOutputAction,
        aoScheduledEvent, aoLPRList, aoGlobalEvent, aoAnalyticsConfiguration, aoLPRConfiguration, aoServer,
        aoPublicView, aoCameraPrivacyMode, aoAudioOutputDeviceGroup, aoRTSPInterface, aoRTSPInterfaceConfiguration,
        aoCameraPTZ, aoLPREvent, aoLPRPlate, aoMediaPlaybackExportation, aoBookmark, aoFailoverServerMonitor,
        aoLPRPlateCategoryGroup, aoWebPage, aoEdgeRecordingSettings, aoAnalyticsConfigurationsOptions,
        aoLPRConfigurationsOptions, aoReportAuthenticationSettings, aoUsersOptions, aoCameraGroup,
        aoOperationalMap, aoAudioClip, aoRecordingLock)

FC_ENUM(TAuditEvent, aeNone, aeAdded, aeConnected, aeDisconnected, aeBlocked, aeUnblocked, aeReset, aeModified,
        aeDeleted, aeCreated, aeActivated, aeDeactivated, aeStarted, aeGrantedRight, aeDeniedRight, aeViewed,
        aeLogin, aeError, aeStartControl, aeLogout, aeEnded)

FC_ENUM(TAuditCategory, acNone, acUserAction, acServerConnection)
FC_ENUM(TAuditEventType, etNone, etInfo, etWarning, etError)

// ---- Records

struct TAuditData {
    // Every field starts at zero, empty text or its enumeration's None member.
    TDateTime DateTime = 0;
    String User;
    String IP;
    TAuditEvent Event = aeNone;
    TAuditObjectType ObjectType = aoNone;
    String ObjectName;
    String Complement;
    // TCommCommandAuditInsert carries a TAuditEventType but no TAuditCategory.
    TAuditEventType EventType = etNone;
    TAuditCategory Category = acNone;
    // DateTime, User and IP are not among TCommCommandAuditInsert's fields, so an insert does not
    // send them.
    FC_RECORD(TAuditData, DateTime, User, IP, Event, ObjectType, ObjectName, Complement, EventType, Category)
};

struct TAuditSearchData {
    // Both bounds and Category default to zero or None, so a default-built search sends zero
    // dates.
    TDateTime InitialDateTime = 0;
    TDateTime FinalDateTime = 0;
    TAuditCategory Category = acNone;
    String Keyword;
    bool Exact = false;
    FC_RECORD(TAuditSearchData, InitialDateTime, FinalDateTime, Category, Keyword, Exact)
};

// The filters' byte arrays are set and read by the installation's clients; carried unchanged.
struct TAuditQueryAvailableFilter {
    TBytes Event;
    TBytes ObjectType;
    FC_RECORD(TAuditQueryAvailableFilter, Event, ObjectType)
};

// Six byte arrays named after TAuditData's fields. TAuditQueryAvailableFilter has only two of
// these names, Event and ObjectType.
struct TAuditQueryFilter {
    TBytes DateTime;
    TBytes EventType;
    TBytes Category;
    TBytes Event;
    TBytes ObjectType;
    TBytes Keyword;
    FC_RECORD(TAuditQueryFilter, DateTime, EventType, Category, Event, ObjectType, Keyword)
};

// Adds nothing to its base. TCommCommandAuditSearchData holds one of these lists and fills it with
// Assign.
class TAuditList : public TSerializableSimpleDataList<TAuditData> {};

// ---- Commands

class TCommCommandAuditInsert : public TCommCommand {
public:
    TAuditEvent Event = aeNone;
    TAuditObjectType ObjectType = aoNone;
    String ObjectName;
    String Details;
    // Holds a TAuditEventType, etNone through etError, not a TAuditCategory, even though it is
    // named Category.
    TAuditEventType Category = etNone;
    TCommCommandAuditInsert() = default;
    // Arguments follow the order in which FC_CLASS lists the fields, so the last one, ACategory,
    // is an event type.
    TCommCommandAuditInsert(TAuditEvent AEvent, TAuditObjectType AObjectType, const String& AObjectName,
                            const String& ADetails, TAuditEventType ACategory)
        : Event(AEvent), ObjectType(AObjectType), ObjectName(AObjectName), Details(ADetails), Category(ACategory)
    {
    }
    FC_CLASS(TCommCommandAuditInsert, TCommCommand, Event, ObjectType, ObjectName, Details, Category)
};

class TCommCommandAuditStartSearch : public TCommCommand {
public:
    TAuditSearchData SearchData;
    TCommCommandAuditStartSearch() = default;
    explicit TCommCommandAuditStartSearch(const TAuditSearchData& ASearchData) : SearchData(ASearchData) {}
    // SearchData is the only field FC_CLASS names. Its parts are the fields that FC_RECORD lists
    // for TAuditSearchData.
    FC_CLASS(TCommCommandAuditStartSearch, TCommCommand, SearchData)
};

class TCommCommandAuditQueryStartSearch : public TCommCommand {
public:
    TAuditQueryFilter Filter;
    TCommCommandAuditQueryStartSearch() = default;
    explicit TCommCommandAuditQueryStartSearch(const TAuditQueryFilter& AFilter) : Filter(AFilter) {}
    // Filter goes as one field, and the six byte arrays inside it are passed on unchanged.
    FC_CLASS(TCommCommandAuditQueryStartSearch, TCommCommand, Filter)
};

class TCommCommandAuditQueryGetAvailableFilters : public TCommCommand {
    FC_CLASS(TCommCommandAuditQueryGetAvailableFilters, TCommCommand)
};

class TCommCommandAuditQueryAvailableFilters : public TCommCommand {
public:
    TAuditQueryAvailableFilter Data;
    TCommCommandAuditQueryAvailableFilters() = default;
    explicit TCommCommandAuditQueryAvailableFilters(const TAuditQueryAvailableFilter& AData) : Data(AData) {}
    FC_CLASS(TCommCommandAuditQueryAvailableFilters, TCommCommand, Data)
};

// Like the available-filters request, the stop and the fetch-next commands, it names no fields, so
// only its type is carried.
class TCommCommandAuditSearchComplete : public TCommCommand {
    FC_CLASS(TCommCommandAuditSearchComplete, TCommCommand)
};

// "ServerID", then "List" (the entries, zlib-compressed).
class TCommCommandAuditSearchData : public TCommCommand {
public:
    String ServerID;
    TAuditList RecordList;
    TCommCommandAuditSearchData() = default;
    // Leaves RecordList empty. The two-argument constructor also fills it.
    explicit TCommCommandAuditSearchData(const String& AServerID) : ServerID(AServerID) {}
    TCommCommandAuditSearchData(const String& AServerID, const TAuditList& AList);
    // FC_CLASS names no fields here. SaveParams and LoadParams carry ServerID and the list
    // themselves, so any new field must be added to both of them in the same order.
    FC_CLASS(TCommCommandAuditSearchData, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandAuditSearchStop : public TCommCommand {
    FC_CLASS(TCommCommandAuditSearchStop, TCommCommand)
};

class TCommCommandAuditSearchFetchNext : public TCommCommand {
    FC_CLASS(TCommCommandAuditSearchFetchNext, TCommCommand)
};

class TCommCommandAuditSearchError : public TCommCommand {
public:
    // The only field carried, named as in TCommCommandAuditSearchData.
    String ServerID;
    TCommCommandAuditSearchError() = default;
    explicit TCommCommandAuditSearchError(const String& AServerID) : ServerID(AServerID) {}
    FC_CLASS(TCommCommandAuditSearchError, TCommCommand, ServerID)
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterAuditCommands();
// Queues the command registration.
void InitAuditLibraryUnit();

} // namespace fc
