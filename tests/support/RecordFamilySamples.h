// Every command of the record families as a table row per family: its wire name, a command filled with
// values other than its defaults, and the layout its save writes. The family layout tests pin these rows;
// the programs' registry tests carry every row through the registry each program builds.
#pragma once

#include "CommParamsTestSupport.h"
#include "UAuditLibrary.h"
#include "UBookmarkLibrary.h"
#include "UClientObjectStatusLibrary.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

#include <memory>

namespace fc::test {

// Builds one table row from the wire name, a filler and the expected layout. The row's factory
// captures the filler by value, so every call default-constructs a fresh T, fills it and returns
// it as a TCommCommandPtr. A test can therefore call the factory as often as it likes without two
// commands sharing state. The filler only receives a T&, so a lambda with auto& works for any
// command type.
template <class T, class F>
TWireSample Sample(const char* name, F fill, const char* layout)
{
    return {name,
            [fill] {
                // The command stays in a unique_ptr until the filler has run. If filling throws,
                // it is freed here, and release hands it over only once it is complete.
                auto command = std::make_unique<T>();
                fill(*command);
                return TCommCommandPtr(command.release());
            },
            layout};
}

// Every sample key is the same fixed identifier with byte 15 replaced by n truncated to eight
// bits. Distinct n from 0 to 255 give distinct keys: n = 1 ends in 0x01 and n = 101 in 0x65. n =
// 256 would wrap to the same key as n = 0.
inline TKEVA SampleKEVA(int n)
{
    TKEVA k = TKEVA::CreateNew("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3");
    k.Data[15] = static_cast<uint8_t>(n);
    return k;
}

// Fills every field of a system object from n and name. SampleObject(soCamera, 1, "Gate") gives
// key SampleKEVA(1), description "about Gate", second key SampleKEVA(101) and bytes {1, 2, 1}.
// Because the two keys are 100 apart, their last bytes differ for every n.
inline TSystemObjectData SampleObject(TSystemObjectType type, int n, const String& name)
{
    return {type, SampleKEVA(n), name, "about " + name, SampleKEVA(100 + n), TBytes{1, 2, uint8_t(n)}};
}

// ---- System objects

inline TWireSamples SystemObjectsSamples()
{
    // Each row draws its own SampleKEVA numbers (1 to 14 across this family), so a key saved into
    // the wrong command or field does not compare equal by chance.
    return {
        Sample<TCommCommandGetSystemObjects>("TCommCommandGetSystemObjects", [](auto& c) {
            c.RequestID = SampleKEVA(1);
            // Two entries here give REC0 and REC1 in the layout, and CO sits ahead of them. The
            // layout gets one RECn per entry, as the three items in the update monitor row give
            // REC0 to REC2. Changing the count changes the expected layout.
            c.Objects = {soCamera, soTervalonServer};
            c.QueryType = sqUser;
            c.DataType = odExtendedColumns;
        }, "DTA:Integer CO:Integer RID:Bytes QRT:Integer REC0:Integer REC1:Integer"),
        Sample<TCommCommandSystemObjects>("TCommCommandSystemObjects", [](auto& c) {
            c.RequestID = SampleKEVA(2);
            c.Objects.Add(SampleObject(soCamera, 1, "Gate"));
            c.Objects.Add(SampleObject(soCameraGroup, 2, "Yard"));
        }, "RequestID:Bytes Objects:Bytes"),
        Sample<TCommCommandGetSystemObject>("TCommCommandGetSystemObject", [](auto& c) {
            c.RequestID = SampleKEVA(3);
            c.QueryType = sqUser;
            c.ObjectType = soMap;
            c.Objects.Add(TSystemObjectID{SampleKEVA(4), "Floor 2"});
        }, "RequestID:Bytes QueryType:Integer ObjectType:Integer Objects:Bytes"),
        Sample<TCommCommandSystemObject>("TCommCommandSystemObject", [](auto& c) {
            c.RequestID = SampleKEVA(5);
            c.Objects.Add(SampleObject(soUser, 3, "ana"));
            c.RegistrationError = reObjectNotFound;
        }, "RequestID:Bytes Objects:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetSystemObjects>("TCommCommandSetSystemObjects", [](auto& c) {
            c.RequestID = SampleKEVA(6);
            c.Objects.Add(SampleObject(soIODevice, 4, "Relay"));
        }, "RequestID:Bytes Objects:Bytes"),
        Sample<TCommCommandDelSystemObjects>("TCommCommandDelSystemObjects", [](auto& c) {
            c.RequestID = SampleKEVA(7);
            c.Objects.Add(SampleObject(soWebPage, 5, "Portal"));
        }, "RequestID:Bytes Objects:Bytes"),
        Sample<TCommCommandSystemObjectRegistrationResult>("TCommCommandSystemObjectRegistrationResult", [](auto& c) {
            c.RequestID = SampleKEVA(8);
            c.ObjectName = "Gate";
            c.RegistrationError = reNoRights;
        }, "RequestID:Bytes ObjectName:String RegistrationError:Integer"),
        Sample<TCommCommandGetSystemObjectGroups>("TCommCommandGetSystemObjectGroups", [](auto& c) {
            // This command's layout records GroupType as String, while the list and set commands
            // record it as Integer. Each row pins its own command's typing, so the two kinds
            // cannot be made alike without changing these layouts.
            c.GroupType = soCameraGroup;
        }, "GroupType:String"),
        Sample<TCommCommandSystemObjectGroups>("TCommCommandSystemObjectGroups", [](auto& c) {
            c.GroupType = soCameraGroup;
            c.Groups.Add(TSystemObjectGroupData::Create(SampleKEVA(9), "North", TKEVA{}));
            // The second group carries key 9, the first group's own key, as its third value. The
            // saved list thus holds a reference from one entry to another besides the entries
            // themselves.
            c.Groups.Add(TSystemObjectGroupData::Create(SampleKEVA(10), "Gate", SampleKEVA(9)));
        }, "GroupType:Integer Groups:Bytes"),
        Sample<TCommCommandGetSystemObjectGroup>("TCommCommandGetSystemObjectGroup", [](auto& c) {
            c.GroupType = soCameraGroup;
            c.GroupID = SampleKEVA(11);
        }, "GroupType:String GroupID:String"),
        Sample<TCommCommandSystemObjectGroup>("TCommCommandSystemObjectGroup", [](auto& c) {
            c.Data = TSystemObjectGroupData::Create(SampleKEVA(12), "South", SampleKEVA(9));
            c.RegistrationError = reErrorSavingObject;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetSystemObjectGroups>("TCommCommandSetSystemObjectGroups", [](auto& c) {
            c.GroupType = soLPRPlateCategoryGroup;
            c.Groups.Add(TSystemObjectGroupData::Create(SampleKEVA(13), "Fleet", TKEVA{}));
        }, "GroupType:Integer Groups:Bytes"),
        Sample<TCommCommandDelSystemObjectGroup>("TCommCommandDelSystemObjectGroup", [](auto& c) {
            c.GroupType = soCameraGroup;
            // Two keys' text joined by one comma. These are keys 9 and 10, the same ones the group
            // list sample created, so all the samples of this family speak of the same groups.
            c.KEVAs = SampleKEVA(9).ToString() + "," + SampleKEVA(10).ToString();
        }, "GroupType:String KEVAs:String"),
        Sample<TCommCommandSystemObjectGroupOK>("TCommCommandSystemObjectGroupOK", [](auto& c) {
            c.GroupType = soCameraGroup;
            c.RegistrationError = reObjectAlreadyExists;
        }, "GroupType:Integer RegistrationError:Integer"),
        Sample<TCommCommandSetSystemObjectUpdateMonitor>("TCommCommandSetSystemObjectUpdateMonitor", [](auto& c) {
            c.Items = {soUser, soUserGroup, soMap};
        }, "CO:Integer REC0:Integer REC1:Integer REC2:Integer"),
        Sample<TCommCommandSystemObjectUpdateNotification>("TCommCommandSystemObjectUpdateNotification", [](auto& c) {
            c.ObjectType = soAlertGroup;
            c.ObjectKEVA = SampleKEVA(14);
            c.ObjectName = "Night shift";
            c.UpdateType = souModified;
            // Three arbitrary bytes, none of them zero, so a loaded empty CustomData cannot pass
            // for the saved one.
            c.CustomData = {9, 8, 7};
        }, "ObjectType:String ObjectKEVA:String ObjectName:String UpdateType:String CustomData:Bytes"),
    };
}

// ---- Audit, client object status and bookmarks

inline TAuditData SampleAudit(int n)
{
    return {46000.5 + n, "ana", "10.0.0." + std::to_string(n), aeGrantedRight, aoWebServerCofiguration, "Gate",
            "detail", etWarning, acUserAction};
}

// Turns on both lock flags and the expiration, and fills both camera lists with different
// contents. The saved Data therefore carries every optional part of a bookmark rather than
// defaults.
inline TBookmarkData SampleBookmark()
{
    TBookmarkData b;
    b.Bookmark = {"H1", "Break-in", 0x00FF8040u, 46000.25, 46000.75, "back door", "ana"};
    b.Cameras.Items = {"Gate", "Yard"};
    b.LockRecording = true;
    b.LockRecordingExpirationEnabled = true;
    b.LockRecordingExpiration = 46100.5;
    b.LockRecordings.Items = {"Gate"};
    return b;
}

// Rows whose filler does nothing and whose layout is empty are commands whose save writes no
// fields. They still pin the wire name and that the command is made by the registry.
inline TWireSamples AuditSamples()
{
    return {
        Sample<TCommCommandAuditInsert>("TCommCommandAuditInsert", [](auto& c) {
            c.Event = aeDeleted;
            c.ObjectType = aoAchiving;
            c.ObjectName = "Gate";
            c.Details = "by hand";
            c.Category = etError;
        }, "Event:String ObjectType:String ObjectName:String Details:String Category:String"),
        Sample<TCommCommandAuditStartSearch>("TCommCommandAuditStartSearch", [](auto& c) {
            c.SearchData = {46000.0, 46001.5, acServerConnection, "gate", true};
        }, "SearchData:Bytes"),
        Sample<TCommCommandAuditQueryStartSearch>("TCommCommandAuditQueryStartSearch", [](auto& c) {
            // Six inner lists, the last with two values. Both one-element and longer lists go
            // through the Filter bytes.
            c.Filter = {{1}, {2}, {3}, {4}, {5}, {6, 7}};
        }, "Filter:Bytes"),
        Sample<TCommCommandAuditQueryGetAvailableFilters>("TCommCommandAuditQueryGetAvailableFilters",
                                                          [](auto&) {}, ""),
        Sample<TCommCommandAuditQueryAvailableFilters>("TCommCommandAuditQueryAvailableFilters", [](auto& c) {
            c.Data = {{1, 2}, {3}};
        }, "Data:Bytes"),
        Sample<TCommCommandAuditSearchComplete>("TCommCommandAuditSearchComplete", [](auto&) {}, ""),
        Sample<TCommCommandAuditSearchData>("TCommCommandAuditSearchData", [](auto& c) {
            c.ServerID = "server-1";
            c.RecordList.Add(SampleAudit(1));
            c.RecordList.Add(SampleAudit(2));
        }, "ServerID:String List:Bytes"),
        Sample<TCommCommandAuditSearchStop>("TCommCommandAuditSearchStop", [](auto&) {}, ""),
        Sample<TCommCommandAuditSearchFetchNext>("TCommCommandAuditSearchFetchNext", [](auto&) {}, ""),
        Sample<TCommCommandAuditSearchError>("TCommCommandAuditSearchError", [](auto& c) {
            c.ServerID = "server-2";
        }, "ServerID:String"),
    };
}

// Both commands of this family are here. The monitor request writes nothing, and the data command
// carries a list.
inline TWireSamples ClientObjectStatusSamples()
{
    return {
        Sample<TCommCommandSetClientObjectStatusMonitor>("TCommCommandSetClientObjectStatusMonitor",
                                                         [](auto&) {}, ""),
        Sample<TCommCommandClientObjectStatusData>("TCommCommandClientObjectStatusData", [](auto& c) {
            c.List.Add({soCamera, "Gate", 3});
            // A negative third value beside the positive 3, so the list sample carries both signs.
            c.List.Add({soIODevice, "Relay", -1});
        }, "List:Bytes"),
    };
}

inline TWireSamples BookmarkSamples()
{
    // The bookmark save goes through a single Bytes field, so every part SampleBookmark fills must
    // survive inside Data.
    return {
        Sample<TCommCommandSetBookmark>("TCommCommandSetBookmark", [](auto& c) { c.Data = SampleBookmark(); },
                                        "Data:Bytes"),
        Sample<TCommCommandSetBookmarkOK>("TCommCommandSetBookmarkOK", [](auto& c) {
            c.OK = true;
            // The layout lists ErrorMsg before OK, the reverse of the order set here. Layouts
            // follow what the save writes, not the order of the filler.
            c.ErrorMsg = "partly";
        }, "ErrorMsg:String OK:String"),
        Sample<TCommCommandDelBookmark>("TCommCommandDelBookmark", [](auto& c) {
            c.HashCode = "H1";
            // This is the only field of the family recorded as Boolean. OK in the row above is
            // recorded as String.
            c.RemoveRecordingLocks = true;
            c.BookmarkTitle = "Break-in";
            c.Cameras.Items = {"Gate"};
        }, "HashCode:String RemoveRecordingLocks:Boolean BookmarkTitle:String Cameras:Bytes"),
        Sample<TCommCommandDelBookmarkOK>("TCommCommandDelBookmarkOK", [](auto& c) {
            // RegistrationError is recorded as String here and in SetUsersOptionsOK, but as
            // Integer in the system object and user commands. Each command keeps its own typing.
            c.RegistrationError = reErrorDeletingObject;
        }, "RegistrationError:String"),
    };
}

// ---- Users and user groups

inline TSystemObjectsRightsList SampleRights()
{
    // Two rights, each with two comma-joined lists. The first has two names in each list and the
    // second one name, so splitting on commas is exercised both ways.
    return {{{urCameraLiveView, "A,B", "Gate,Yard"}, {urOperationalMaps, "C", "Floor"}}};
}

// Sets a value other than the default in each nested part of the user: login restrictions and
// options, account expiry, rights, resources, policies and the watermark. A save that dropped any
// part would fail the comparison after a load.
inline TDadosUsuario SampleUser(const String& name)
{
    TDadosUsuario u;
    u.Usuario = name;
    u.Senha = "stored";
    u.SalvarSenha = true;
    u.Descricao = "night shift";
    u.UserType = utActiveDirectory;
    u.LoginRestrictions = {{1, 2}, "10.0.0.0/8"};
    u.LoginOptions.BlockAccountOnInvalidPass = {true, 5};
    u.ContaExpiracao = {true, 46100.5};
    u.Direitos.VideoExportacao = true;
    u.Direitos.RecordingLockView = true;
    u.Recursos.NaoFechar = true;
    u.Recursos.Inactivity = {true, 15};
    u.Policies.AccessLimit = {true, 2};
    u.OwnershipIdentification.Watermark = {true, {"mark", 0xFF00FF00u, 12, wpBottomRight}};
    u.AuthenticationMethod = amUsernameAndBiopass;
    u.Fingerprints = {7, 7};
    return u;
}

// Touches one field in each nested part of the group (rights, client features, PTZ policy) besides
// the plain text fields. Users is the same comma-joined pair as the user names sample.
inline TUserGroupData SampleGroup(const String& name)
{
    TUserGroupData g;
    g.Group = name;
    g.Description = "operators";
    g.Users = "ana,bia";
    g.Rights.LogServidorVisualizacao = true;
    g.ClientFeatures.Language = {true, "pt-BR"};
    g.Policies.PTZ.LockPriority = 3;
    return g;
}

inline TUsersOptions SampleUsersOptions()
{
    // Both nested parts are filled, the first mixing true and false flags so that swapped flags
    // would show.
    return {{true, false, true, 8}, {true, "sync", "directory-secret", 60}};
}

// The users family's rows, requests and answers alike, with the group and domain commands after
// the user ones.
inline TWireSamples UsersSamples()
{
    return {
        Sample<TCommCommandGetUserDataList>("TCommCommandGetUserDataList", [](auto& c) { c.ExtendedInfo = true; },
                                            "ExtendedInfo:String"),
        Sample<TCommCommandUserDataList>("TCommCommandUserDataList", [](auto& c) {
            c.Users.Add(SampleUser("ana"));
            // Extended info for a user other than the one in Users, so the two lists are saved
            // separately and need not match each other.
            c.ExtendedInfo.Add({"bia", "ops", SampleRights()});
            // An entry with an empty second value and no rights, whose name differs from "ana"
            // only in case. An empty entry goes beside a full one, and the two names must stay
            // apart.
            c.ExtendedInfo.Add({"Ana", "", {}});
        }, "Users:Bytes ExtendedInfo:Bytes"),
        Sample<TCommCommandGetUserNames>("TCommCommandGetUserNames", [](auto&) {}, ""),
        Sample<TCommCommandUserNames>("TCommCommandUserNames", [](auto& c) { c.Users = "ana,bia"; }, "Users:String"),
        Sample<TCommCommandGetUser>("TCommCommandGetUser", [](auto& c) { c.Name = "ana"; }, "Name:String"),
        Sample<TCommCommandUser>("TCommCommandUser", [](auto& c) {
            c.Data = SampleUser("ana");
            c.RegistrationError = reObjectNotFound;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandUserErrorWeakPassword>("TCommCommandUserErrorWeakPassword",
                                                  [](auto& c) { c.User = "ana"; }, "User:String"),
        Sample<TCommCommandUserRequestChangePassword>("TCommCommandUserRequestChangePassword",
                                                      [](auto& c) { c.Reason = crWeakPassword; }, "Reason:String"),
        Sample<TCommCommandUserWeakPasswordNotification>("TCommCommandUserWeakPasswordNotification",
                                                         [](auto&) {}, ""),
        Sample<TCommCommandSetUsers>("TCommCommandSetUsers", [](auto& c) {
            c.Users.Add(SampleUser("ana"));
            // Two full users, so the list writes more than one entry.
            c.Users.Add(SampleUser("bia"));
        }, "Users:Bytes"),
        Sample<TCommCommandBlockUser>("TCommCommandBlockUser", [](auto& c) { c.User = "bia"; }, "User:String"),
        Sample<TCommCommandUserPolicies>("TCommCommandUserPolicies", [](auto& c) {
            c.Data.IgnoreGroupPolicies = true;
            // Only two fields of the policies are set. IgnoreGroupPolicies and LiveView are enough
            // to tell a filled Data from a default one.
            c.Data.LiveView = {true, 4};
        }, "Data:Bytes"),
        Sample<TCommCommandUserWatermark>("TCommCommandUserWatermark", [](auto& c) {
            c.Data = {true, {"mark", 0x00ABCDEFu, 10, wpCenter}};
        }, "Data:Bytes"),
        Sample<TCommCommandGetUserGroupDataList>("TCommCommandGetUserGroupDataList",
                                                 [](auto& c) { c.ExtendedInfo = true; }, "ExtendedInfo:String"),
        Sample<TCommCommandUserGroupDataList>("TCommCommandUserGroupDataList", [](auto& c) {
            c.Groups.Add(SampleGroup("ops"));
            // The extended info names the same group as Groups, unlike the user list, which names
            // a different user.
            c.ExtendedInfo.Add({"ops", SampleRights()});
        }, "Groups:Bytes ExtendedInfo:Bytes"),
        Sample<TCommCommandGetUserGroupNames>("TCommCommandGetUserGroupNames", [](auto&) {}, ""),
        Sample<TCommCommandUserGroupNames>("TCommCommandUserGroupNames", [](auto& c) { c.UserGroups = "ops"; },
                                           "UserGroups:String"),
        Sample<TCommCommandGetUserGroup>("TCommCommandGetUserGroup", [](auto& c) { c.Name = "ops"; }, "Name:String"),
        Sample<TCommCommandUserGroup>("TCommCommandUserGroup", [](auto& c) {
            c.Data = SampleGroup("ops");
            c.RegistrationError = reNoRights;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetUserGroups>("TCommCommandSetUserGroups",
                                          [](auto& c) { c.Groups.Add(SampleGroup("ops")); }, "Groups:Bytes"),
        Sample<TCommCommandUserGroupsOK>("TCommCommandUserGroupsOK", [](auto&) {}, ""),
        Sample<TCommCommandGetDomainUserDataList>("TCommCommandGetDomainUserDataList", [](auto& c) {
            c.Domain = "corp";
            c.Username = "svc";
            c.Password = "typed";
            c.Filter = "a*";
        }, "Domain:String Username:String Password:String Filter:String"),
        Sample<TCommCommandDomainUserDataList>("TCommCommandDomainUserDataList", [](auto& c) {
            c.Error = adError;
            // An error code together with a non-empty list. Neither field depends on the other
            // being empty when saved.
            c.List.Add({"ana", "Ana Lima", "ops"});
        }, "Error:Integer List:Bytes"),
        Sample<TCommCommandGetUsersOptions>("TCommCommandGetUsersOptions", [](auto&) {}, ""),
        Sample<TCommCommandSetUsersOptions>("TCommCommandSetUsersOptions",
                                            [](auto& c) { c.Data = SampleUsersOptions(); }, "Data:Bytes"),
        Sample<TCommCommandSetUsersOptionsOK>("TCommCommandSetUsersOptionsOK",
                                              [](auto& c) { c.RegistrationError = reErrorSavingObject; },
                                              "RegistrationError:String"),
        Sample<TCommCommandUsersOptions>("TCommCommandUsersOptions", [](auto& c) { c.Data = SampleUsersOptions(); },
                                         "Data:Bytes"),
    };
}

} // namespace fc::test
