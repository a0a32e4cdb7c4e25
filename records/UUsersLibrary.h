// Users and user groups of the installation: accounts, groups, rights and client features, policies,
// watermark and branding, the per-object rights with their packed text, the domain-user lookup, the user
// options, and the commands that carry them. Records travel by field table unless a codec is given.
#pragma once

#include "UCommCommandLibrary.h"
#include "UFastDIB.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"

#include <map>
#include <set>
#include <vector>

namespace fc {

// ---- Enumerations

FC_ENUM(TDireitoUsuario, tduNone, tduVideoExportacao, tduVideoMotionSearch, tduAudioOutputGroupsRegister,
        tduScreenViewsUser, tduScreenViewsPublic, tduCamerasConfig, tduCamerasStatus, tduLockPTZ, tduCreatePreset,
        tduCameraPrivacyMode, tduIODevicesRegistration, tduIODevicesStatus, tduAlertasContatosConfig,
        tduEventLogView, tduAlertasEventosManuais, tduAlarmsActivateOutput, tduVirtualMatrixUsage,
        tduVirtualMatrixJoin, tduServidorConfig, tduMonitoramentoServidor, tduAnalyticsConfigurationsConfig,
        tduAnalyticsConfigurationsStatus, tduAnalyticsReporting, tduLPRSettings, tduLPRConfigurationsStatus,
        tduLPRAllowRegistrationFromClient, tduLPRReporting, tduLPRModifyPlates, tduLogServidorVisualizacao,
        tduEstilosMosaicosConfig, tduUsuariosConfig, tduUsuariosAtividade, tduMapsConfig, tduGlobalEventsConfig,
        tduGlobalEventsTrigger, tduWebPagesConfig, tduScheduledEventsConfig, tduScheduledEventsStatus,
        tduReportAuthenticationVisualization, tduBookmarkRegistration, tduBookmarkView, tduBookmarkRemove,
        tduOperationalMapConfig, tduRecordingLockRegistration, tduRecordingLockRemove, tduRecordingLockView)

FC_ENUM(TUserRightType, urNone, urMaps, urGlobalEvents, urAnalyticsConfigurations, urLPRConfigurations,
        urCameraPlayback, urCameraLiveView, urCameraLiveAudioListen, urCameraLiveAudioSpeak, urCameraPTZ,
        urWebPages, urOperationalMaps)

FC_ENUM(TRecursoUsuario, truGravacaoLocal, truScreenShot, truConfigDesabilitar, truForceFullScreen,
        truForceHideControls, truDisableContextMenus, truDisablePrintScreen, truNaoFechar, truNaoMinimizar,
        truBloquearEstacao)

FC_ENUM(TTipoAcaoUsers, tdConceder, tdNegar)
FC_ENUM(TUserType, utTervalon, utActiveDirectory)
FC_ENUM(TUserChangePasswordReason, crWeakPassword)
FC_ENUM(TUserAuthenticationMethod, amUsername, amBiopass, amUsernameOrBiopass, amUsernameAndBiopass)
FC_ENUM(TUserOwnershipIdentificationWatermarkTextPosition, wpTopLeft, wpTopRight, wpCenter, wpBottomLeft,
        wpBottomRight)
FC_ENUM(TActiveDirectoryError, adOk, adError)

// ---- Nested records of an account or group

struct TUserLoginRestrictions {
    TBytes Schedule; // as the clients write it
    String IPs;
    FC_RECORD(TUserLoginRestrictions, Schedule, IPs)
};

struct TUserLoginBlockAccountOnInvalidPass {
    bool Activate = false;
    int32_t Attempts = 0;
    FC_RECORD(TUserLoginBlockAccountOnInvalidPass, Activate, Attempts)
};

struct TUserLoginOptions {
    TUserLoginBlockAccountOnInvalidPass BlockAccountOnInvalidPass;
    FC_RECORD(TUserLoginOptions, BlockAccountOnInvalidPass)
};

struct TUserLoginOTP {
    bool Active = false;
    String Key; // the account's one-time-password secret, carried as stored and never logged
    FC_RECORD(TUserLoginOTP, Active, Key)
};

struct TDadosUsuarioOpcoes {
    bool NaoTrocarSenha = false;
    bool ContaBloqueada = false;
    FC_RECORD(TDadosUsuarioOpcoes, NaoTrocarSenha, ContaBloqueada)
};

struct TDadosUsuarioExpiracao {
    bool Expira = false;
    TDateTime DataExpiracao = 0;
    FC_RECORD(TDadosUsuarioExpiracao, Expira, DataExpiracao)
};

struct TUserDataActiveDirectory {
    String Domain;
    FC_RECORD(TUserDataActiveDirectory, Domain)
};

// The fields follow the record's own order, which is not the order of TDireitoUsuario.
struct TDireitosUsuario {
    bool VideoExportacao = false, VideoMotionSearch = false, AudioOutputGroupsRegister = false,
         ScreenViewsUser = false, ScreenViewsPublic = false, CamerasConfig = false, CamerasStatus = false,
         LockPTZ = false, CreatePreset = false, CameraPrivacyMode = false, IODevicesRegistration = false,
         IODevicesStatus = false, AlertasContatosConfig = false, EventLogView = false,
         AlertasEventosManuais = false, AlarmsActivateOutput = false, VirtualMatrixUsage = false,
         VirtualMatrixJoin = false, ServidorConfig = false, MonitoramentoServidor = false,
         LogServidorVisualizacao = false, EstilosMosaicosConfig = false, UsuariosConfig = false,
         UsuariosAtividade = false, MapsConfig = false, GlobalEventsConfig = false, GlobalEventsTrigger = false,
         WebPagesConfig = false, ScheduledEventsConfig = false, ScheduledEventsStatus = false,
         AnalyticsConfigurationsConfig = false, AnalyticsConfigurationsStatus = false, AnalyticsReporting = false,
         LPRSettings = false, LPRConfigurationsStatus = false, LPRAllowRegistrationFromClient = false,
         LPRReporting = false, LPRModifyPlates = false, ReportAuthenticationVisualization = false,
         BookmarkRegistration = false, BookmarkView = false, BookmarkRemove = false, OperationalMapConfig = false,
         RecordingLockRegistration = false, RecordingLockRemove = false, RecordingLockView = false;
    FC_RECORD(TDireitosUsuario, VideoExportacao, VideoMotionSearch, AudioOutputGroupsRegister, ScreenViewsUser,
              ScreenViewsPublic, CamerasConfig, CamerasStatus, LockPTZ, CreatePreset, CameraPrivacyMode,
              IODevicesRegistration, IODevicesStatus, AlertasContatosConfig, EventLogView, AlertasEventosManuais,
              AlarmsActivateOutput, VirtualMatrixUsage, VirtualMatrixJoin, ServidorConfig, MonitoramentoServidor,
              LogServidorVisualizacao, EstilosMosaicosConfig, UsuariosConfig, UsuariosAtividade, MapsConfig,
              GlobalEventsConfig, GlobalEventsTrigger, WebPagesConfig, ScheduledEventsConfig,
              ScheduledEventsStatus, AnalyticsConfigurationsConfig, AnalyticsConfigurationsStatus,
              AnalyticsReporting, LPRSettings, LPRConfigurationsStatus, LPRAllowRegistrationFromClient,
              LPRReporting, LPRModifyPlates, ReportAuthenticationVisualization, BookmarkRegistration,
              BookmarkView, BookmarkRemove, OperationalMapConfig, RecordingLockRegistration, RecordingLockRemove,
              RecordingLockView)
};

struct TUserClientFeatureInactivity {
    bool InactivityLogout = false;
    int32_t InactivityTime = 0;
    FC_RECORD(TUserClientFeatureInactivity, InactivityLogout, InactivityTime)
};

struct TUserClientFeatureLanguage {
    bool ForceLanguage = false;
    String LanguageID;
    FC_RECORD(TUserClientFeatureLanguage, ForceLanguage, LanguageID)
};

struct TUserClientFeatureSettings {
    bool CustomSettings = false;
    TBytes SettingsData; // as the clients write it
    bool IgnoreGroups = false;
    FC_RECORD(TUserClientFeatureSettings, CustomSettings, SettingsData, IgnoreGroups)
};

struct TRecursosUsuario {
    bool GravacaoLocal = false, ScreenShot = false, ConfigDesabilitar = false, ForceFullScreen = false,
         ForceHideControls = false, DisableContextMenus = false, DisablePrintScreen = false, NaoFechar = false,
         NaoMinimizar = false, BloquearEstacao = false;
    TUserClientFeatureInactivity Inactivity;
    TUserClientFeatureLanguage Language;
    TUserClientFeatureSettings Settings;
    FC_RECORD(TRecursosUsuario, GravacaoLocal, ScreenShot, ConfigDesabilitar, ForceFullScreen, ForceHideControls,
              DisableContextMenus, DisablePrintScreen, NaoFechar, NaoMinimizar, BloquearEstacao, Inactivity,
              Language, Settings)
};

struct TUserPolicyPTZ {
    int32_t LockPriority = 0;
    FC_RECORD(TUserPolicyPTZ, LockPriority)
};

struct TUserPolicyLiveView {
    bool LimitSimultaneousCameraView = false;
    int32_t SimultaneousCameras = 0;
    FC_RECORD(TUserPolicyLiveView, LimitSimultaneousCameraView, SimultaneousCameras)
};

struct TUserPolicyMediaPlayback {
    bool RestrictPlayback = false;
    int32_t RestrictMinutes = 0;
    FC_RECORD(TUserPolicyMediaPlayback, RestrictPlayback, RestrictMinutes)
};

struct TUserPolicyMediaExporting {
    bool ForceEncryption = false;
    FC_RECORD(TUserPolicyMediaExporting, ForceEncryption)
};

struct TUserPolicyAccessLimit {
    bool LimitSimultaneousLogin = false;
    int32_t SimultaneousLogin = 0;
    FC_RECORD(TUserPolicyAccessLimit, LimitSimultaneousLogin, SimultaneousLogin)
};

struct TUserPolicies {
    bool IgnoreGroupPolicies = false;
    TUserPolicyPTZ PTZ;
    TUserPolicyLiveView LiveView;
    TUserPolicyMediaPlayback MediaPlayback;
    TUserPolicyMediaExporting MediaExporting;
    TUserPolicyAccessLimit AccessLimit;
    FC_RECORD(TUserPolicies, IgnoreGroupPolicies, PTZ, LiveView, MediaPlayback, MediaExporting, AccessLimit)
};

struct TUserOwnershipIdentificationWebCustomization {
    bool Customized = false;
    String Filename;
    String Company;
    FC_RECORD(TUserOwnershipIdentificationWebCustomization, Customized, Filename, Company)
};

struct TUserOwnershipIdentificationWatermarkText {
    String Text;
    TColor Color = 0;
    int32_t Size = 0;
    TUserOwnershipIdentificationWatermarkTextPosition Position = wpTopLeft;
    FC_RECORD(TUserOwnershipIdentificationWatermarkText, Text, Color, Size, Position)
};

struct TUserOwnershipIdentificationWatermark {
    bool UseWatermark = false;
    TUserOwnershipIdentificationWatermarkText Text;
    FC_RECORD(TUserOwnershipIdentificationWatermark, UseWatermark, Text)
};

struct TUserOwnershipIdentification {
    TUserOwnershipIdentificationWebCustomization WebCustomization;
    TUserOwnershipIdentificationWatermark Watermark;
    FC_RECORD(TUserOwnershipIdentification, WebCustomization, Watermark)
};

// ---- Accounts and groups

struct TDadosUsuario {
    String Usuario;
    String Senha; // as the installation stores it
    bool SalvarSenha = false;
    String Descricao;
    String Memo;
    TUserType UserType = utTervalon;
    TUserLoginRestrictions LoginRestrictions;
    TUserLoginOptions LoginOptions;
    TUserLoginOTP LoginOTP;
    TDadosUsuarioOpcoes ContaOpcoes;
    TDadosUsuarioExpiracao ContaExpiracao;
    TUserDataActiveDirectory ActiveDirectory;
    TDireitosUsuario Direitos;
    TRecursosUsuario Recursos;
    TUserPolicies Policies;
    TUserOwnershipIdentification OwnershipIdentification;
    TUserAuthenticationMethod AuthenticationMethod = amUsername;
    TBytes Fingerprints;
    FC_RECORD(TDadosUsuario, Usuario, Senha, SalvarSenha, Descricao, Memo, UserType, LoginRestrictions, LoginOptions,
              LoginOTP, ContaOpcoes, ContaExpiracao, ActiveDirectory, Direitos, Recursos, Policies,
              OwnershipIdentification, AuthenticationMethod, Fingerprints)

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

struct TUserGroupData {
    String Group;
    String Description;
    String Users; // the member names, as the clients write them
    TUserLoginRestrictions LoginRestrictions;
    TDireitosUsuario Rights;
    TRecursosUsuario ClientFeatures;
    TUserPolicies Policies;
    FC_RECORD(TUserGroupData, Group, Description, Users, LoginRestrictions, Rights, ClientFeatures, Policies)

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

struct TDomainUserData {
    String UserName;
    String FullName;
    String Description;
    FC_RECORD(TDomainUserData, UserName, FullName, Description)
};

// ---- User options

struct TUsersOptionsSecurity {
    bool EnforceStrongPasswords = false;
    bool ForceChangeWeakPassword = false;
    bool OTPCache = false;
    int32_t OTPCacheHours = 0;
    FC_RECORD(TUsersOptionsSecurity, EnforceStrongPasswords, ForceChangeWeakPassword, OTPCache, OTPCacheHours)
};

struct TUsersOptionsLDAP {
    bool Synchronization = false;
    String Username;
    String Password; // the directory account's, carried as stored and never logged
    int32_t Interval = 0;
    FC_RECORD(TUsersOptionsLDAP, Synchronization, Username, Password, Interval)
};

struct TUsersOptions {
    TUsersOptionsSecurity Security;
    TUsersOptionsLDAP LDAP;
    FC_RECORD(TUsersOptions, Security, LDAP)
};

// ---- Per-object rights

// One kind of right over a set of objects, given by their identifier texts and names as the clients list them.
struct TSystemObjectRightsData {
    TUserRightType Right = urNone;
    String ObjKEVAs;
    String ObjNames;
};

struct TSystemObjectsRightsList {
    std::vector<TSystemObjectRightsData> Rights;
};

// The rights text: a length-prefixed list of "CO:<count>" and, for each entry i from 1, "REC<i>:" followed by
// the entry's own list of "RT:<ordinal>", "OD:<ObjKEVAs>", "ON:<ObjNames>". Packed: UTF-8, zlib, Base64; a text
// too large to be inflated back raises EConvertError.
String SystemObjectsRightsToText(const TSystemObjectsRightsList& List, bool Packed);
// The list holds as many entries as "CO" says; true when every entry decoded. Decoding stops at the first entry
// that is missing or whose right is not a number, leaving the entries after it empty; a right is held as the
// number sent, whether or not TUserRightType names it. A negative count, or one the text could not hold (each
// entry at least a piece "n-REC<i>:"), answers false with no entries.
bool TextToSystemObjectsRights(const String& Text, TSystemObjectsRightsList& List, bool Packed);

// Which objects each right reaches, by identifier text or by name.
class TSystemObjectsRightsDictionary {
public:
    void Add(TUserRightType Right, const String& ObjKEVA, const String& ObjName);
    bool HasRightsToObject(TUserRightType Right, const String& ObjKEVA, const String& ObjName) const;

private:
    std::map<TUserRightType, std::set<String>> FByKEVA;
    std::map<TUserRightType, std::set<String>> FByName;
};

// Items: "User", "Groups" and the packed rights text "SystemObjectsRights".
struct TExtendedUserInfo {
    String User;
    String Groups; // as the clients write them
    TSystemObjectsRightsList SystemObjectsRights;

    TBytes Serialize() const;
    // The answer of the rights decoding; false for non-empty bytes that are not a container.
    bool Deserialize(const TBytes& Data);
};

struct TExtendedUserGroupInfo {
    String Group;
    TSystemObjectsRightsList SystemObjectsRights;

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// ---- Lists

class TUserDataList : public TSerializableSimpleDataList<TDadosUsuario> {};
class TUserGroupDataList : public TSerializableSimpleDataList<TUserGroupData> {};

// Insertion order; sorted (when asked) by user name without regard to case.
class TDomainUserDataList : public TSerializableSimpleDataList<TDomainUserData> {
protected:
    int CompareItems(const TDomainUserData& A, const TDomainUserData& B) const override;
    TSortText ItemSortText(const TDomainUserData& A) const override { return {A.UserName, TSortTextOrder::FoldedAZ}; }
};

// Always sorted by user name without regard to case.
class TExtendedUserInfoList : public TSerializableSimpleDataList<TExtendedUserInfo> {
public:
    TExtendedUserInfoList() { SetSorted(true); }
    TBytes SerializeItem(const TExtendedUserInfo& Item) override { return Item.Serialize(); }
    bool DeserializeItem(TExtendedUserInfo& Item, const TBytes& Data) override { return Item.Deserialize(Data); }

protected:
    int CompareItems(const TExtendedUserInfo& A, const TExtendedUserInfo& B) const override;
    TSortText ItemSortText(const TExtendedUserInfo& A) const override { return {A.User, TSortTextOrder::FoldedAZ}; }
};

// Always sorted by group name without regard to case.
class TExtendedUserGroupInfoList : public TSerializableSimpleDataList<TExtendedUserGroupInfo> {
public:
    TExtendedUserGroupInfoList() { SetSorted(true); }
    TBytes SerializeItem(const TExtendedUserGroupInfo& Item) override { return Item.Serialize(); }
    bool DeserializeItem(TExtendedUserGroupInfo& Item, const TBytes& Data) override { return Item.Deserialize(Data); }

protected:
    int CompareItems(const TExtendedUserGroupInfo& A, const TExtendedUserGroupInfo& B) const override;
    TSortText ItemSortText(const TExtendedUserGroupInfo& A) const override
    {
        return {A.Group, TSortTextOrder::FoldedAZ};
    }
};

// ---- Commands

// Field-table commands of one field.
#define FC_USERS_FIELD_COMMAND(Name, Type, Field, Init)                                                        \
    class Name : public TCommCommand {                                                                        \
    public:                                                                                                    \
        Type Field Init;                                                                                       \
        Name() = default;                                                                                      \
        explicit Name(const Type& A##Field) : Field(A##Field) {}                                              \
        FC_CLASS(Name, TCommCommand, Field)                                                                    \
    };
#define FC_USERS_EMPTY_COMMAND(Name)                                                                           \
    class Name : public TCommCommand {                                                                        \
        FC_CLASS(Name, TCommCommand)                                                                           \
    };

FC_USERS_FIELD_COMMAND(TCommCommandGetUserDataList, bool, ExtendedInfo, = false)
FC_USERS_EMPTY_COMMAND(TCommCommandGetUserNames)
FC_USERS_FIELD_COMMAND(TCommCommandUserNames, String, Users, )
FC_USERS_FIELD_COMMAND(TCommCommandGetUser, String, Name, )
FC_USERS_FIELD_COMMAND(TCommCommandUserErrorWeakPassword, String, User, )
FC_USERS_FIELD_COMMAND(TCommCommandUserRequestChangePassword, TUserChangePasswordReason, Reason, = crWeakPassword)
FC_USERS_EMPTY_COMMAND(TCommCommandUserWeakPasswordNotification)
FC_USERS_FIELD_COMMAND(TCommCommandBlockUser, String, User, )
FC_USERS_FIELD_COMMAND(TCommCommandUserPolicies, TUserPolicies, Data, )
FC_USERS_FIELD_COMMAND(TCommCommandUserWatermark, TUserOwnershipIdentificationWatermark, Data, )
FC_USERS_FIELD_COMMAND(TCommCommandGetUserGroupDataList, bool, ExtendedInfo, = false)
FC_USERS_EMPTY_COMMAND(TCommCommandGetUserGroupNames)
FC_USERS_FIELD_COMMAND(TCommCommandUserGroupNames, String, UserGroups, )
FC_USERS_FIELD_COMMAND(TCommCommandGetUserGroup, String, Name, )
FC_USERS_EMPTY_COMMAND(TCommCommandUserGroupsOK)
FC_USERS_EMPTY_COMMAND(TCommCommandGetUsersOptions)
FC_USERS_FIELD_COMMAND(TCommCommandSetUsersOptions, TUsersOptions, Data, )
FC_USERS_FIELD_COMMAND(TCommCommandUsersOptions, TUsersOptions, Data, )

#undef FC_USERS_FIELD_COMMAND
#undef FC_USERS_EMPTY_COMMAND

// "Users" (zlib) and "ExtendedInfo" (plain); the extended list is read only when the users decoded, and its
// decoding is the answer.
class TCommCommandUserDataList : public TCommCommand {
public:
    TUserDataList Users;
    TExtendedUserInfoList ExtendedInfo;
    FC_CLASS(TCommCommandUserDataList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Data" (the account's field-table blob), then "RegistrationError" as an Integer, which the load requires.
class TCommCommandUser : public TCommCommandRegistrationResult {
public:
    TDadosUsuario Data;
    TCommCommandUser() = default;
    explicit TCommCommandUser(const TDadosUsuario& AData) : Data(AData) {}
    FC_CLASS(TCommCommandUser, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Users" (zlib).
class TCommCommandSetUsers : public TCommCommand {
public:
    TUserDataList Users;
    FC_CLASS(TCommCommandSetUsers, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Groups" (zlib) and "ExtendedInfo" (plain), read as the user list is.
class TCommCommandUserGroupDataList : public TCommCommand {
public:
    TUserGroupDataList Groups;
    TExtendedUserGroupInfoList ExtendedInfo;
    FC_CLASS(TCommCommandUserGroupDataList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Data" (the group's field-table blob), then "RegistrationError" as an Integer.
class TCommCommandUserGroup : public TCommCommandRegistrationResult {
public:
    TUserGroupData Data;
    TCommCommandUserGroup() = default;
    explicit TCommCommandUserGroup(const TUserGroupData& AData) : Data(AData) {}
    FC_CLASS(TCommCommandUserGroup, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// "Groups" (zlib).
class TCommCommandSetUserGroups : public TCommCommand {
public:
    TUserGroupDataList Groups;
    FC_CLASS(TCommCommandSetUserGroups, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// The directory account travels as the client typed it; nothing here keeps or logs it.
class TCommCommandGetDomainUserDataList : public TCommCommand {
public:
    String Domain;
    String Username;
    String Password;
    String Filter;
    TCommCommandGetDomainUserDataList() = default;
    TCommCommandGetDomainUserDataList(const String& ADomain, const String& AUsername, const String& APassword,
                                      const String& AFilter)
        : Domain(ADomain), Username(AUsername), Password(APassword), Filter(AFilter)
    {
    }
    FC_CLASS(TCommCommandGetDomainUserDataList, TCommCommand, Domain, Username, Password, Filter)
};

// "Error" (Integer ordinal, required) and "List" (zlib).
class TCommCommandDomainUserDataList : public TCommCommand {
public:
    TActiveDirectoryError Error = adOk;
    TDomainUserDataList List;
    TCommCommandDomainUserDataList() = default;
    TCommCommandDomainUserDataList(TActiveDirectoryError AError, const TDomainUserDataList& AList);
    FC_CLASS(TCommCommandDomainUserDataList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// The registration result by its field table: "RegistrationError" as the enumerator's name.
class TCommCommandSetUsersOptionsOK : public TCommCommandRegistrationResult {
    FC_CLASS(TCommCommandSetUsersOptionsOK, TCommCommandRegistrationResult)
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterUsersCommands();
// Queues the command registration.
void InitUsersLibraryUnit();

} // namespace fc
