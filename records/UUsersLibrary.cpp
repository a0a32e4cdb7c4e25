/*
 * Gives the account and group records their byte form through the shared record serialization, and
 * turns the per-object rights list into a length-prefixed text and back. The extended user and
 * group codecs carry that text, packed, under one key. The list commands pair a zlib-compressed
 * main list with a plain "ExtendedInfo" list. The single-record commands write the nested record
 * before the registration result, but read the result first. InitUsersLibraryUnit only queues
 * RegisterUsersCommands, so the command classes are registered when that queue is run, not at unit
 * start.
 */
#include "UUsersLibrary.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UKeyCodec.h"

namespace fc {

// ---- Accounts and groups -------------------------------------------------------------------------------

TBytes TDadosUsuario::Serialize() const
{
    return TRecordSerialization<TDadosUsuario>::Serialize(*this);
}

bool TDadosUsuario::Deserialize(const TBytes& Data)
{
    return TRecordSerialization<TDadosUsuario>::DeserializeForm(*this, Data);
}

TBytes TUserGroupData::Serialize() const
{
    return TRecordSerialization<TUserGroupData>::Serialize(*this);
}

bool TUserGroupData::Deserialize(const TBytes& Data)
{
    return TRecordSerialization<TUserGroupData>::DeserializeForm(*this, Data);
}

// ---- Rights text ---------------------------------------------------------------------------------------

String SystemObjectsRightsToText(const TSystemObjectsRightsList& List, bool Packed)
{
    // The count piece comes first, then one piece per entry numbered from 1, the same numbering
    // the decoder looks up. For example, two entries give "CO:2", "REC1:<RT, OD, ON list>" and
    // "REC2:<...>", and the whole set is then length-prefixed again.
    TStringArray pieces{"CO:" + std::to_string(List.Rights.size())};
    int i = 1;
    for (const TSystemObjectRightsData& r : List.Rights) {
        const String entry = EncodeLengthPrefixedList(
            {"RT:" + std::to_string(static_cast<int>(r.Right)), "OD:" + r.ObjKEVAs, "ON:" + r.ObjNames});
        pieces.push_back("REC" + std::to_string(i++) + ":" + entry);
    }
    const String text = EncodeLengthPrefixedList(pieces);
    if (!Packed) return text;
    // Packing can raise EConvertError instead of returning, for a text too large to be inflated
    // back.
    return PackedTextOrRaise(text);
}

bool TextToSystemObjectsRights(const String& Text, TSystemObjectsRightsList& List, bool Packed)
{
    try {
        const TPeerLoad load(Text.size());
        String unpacked;
        // The reference binds either to the inflated copy or to the caller's text, so unpacked
        // text is not copied a second time; unpacked is declared first so it outlives the
        // reference.
        const String& text = Packed ? (unpacked = DecompressStringFromBase64(Text)) : Text;
        const TStringArray pieces = DecodeLengthPrefixedList(text);
        const TKeyValueIndex index(pieces);
        // A missing or non-numeric "CO" reads as 0, which ends with an empty list and true.
        const int32_t count = DecimalTextOr(index.Find("CO"), 0);
        // This rejects a count that the text length could not hold, judged by the smallest piece
        // an entry can take, before the list is resized. A huge count therefore cannot drive a
        // huge allocation.
        if (!PeerCountFits(count, text.size(), NumberedTextPiece(3, 1, sizeof(TSystemObjectRightsData)))) return false;
        // Pre-sizing with default entries (urNone, empty strings) is what leaves the entries after
        // an early return empty.
        List.Rights.assign(static_cast<size_t>(count), TSystemObjectRightsData{});
        for (int32_t i = 1; i <= count; ++i) {
            const String value = index.Find("REC" + std::to_string(i));
            // A missing "REC<i>" stops decoding with false; entries 1..i-1 keep what they decoded.
            if (value.empty()) return false;
            const TStringArray entry = DecodeLengthPrefixedList(value);
            int32_t right = 0;
            // Only "RT" must be present and numeric; "OD" and "ON" are read without any check.
            if (!TryDecimalText(FindKeyValue(entry, "RT"), right)) return false;
            TSystemObjectRightsData& r = List.Rights[static_cast<size_t>(i - 1)];
            r.Right = EnumFromInteger<TUserRightType>(right);
            r.ObjKEVAs = FindKeyValue(entry, "OD");
            r.ObjNames = FindKeyValue(entry, "ON");
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TSystemObjectsRightsDictionary::Add(TUserRightType Right, const String& ObjKEVA, const String& ObjName)
{
    // Empty identifiers and names are never stored, so an empty argument to HasRightsToObject
    // cannot match anything.
    if (!ObjKEVA.empty()) FByKEVA[Right].insert(ObjKEVA);
    if (!ObjName.empty()) FByName[Right].insert(ObjName);
}

bool TSystemObjectsRightsDictionary::HasRightsToObject(TUserRightType Right, const String& ObjKEVA,
                                                       const String& ObjName) const
{
    const auto byKEVA = FByKEVA.find(Right);
    // An identifier match alone answers true; the name is consulted only when the identifier does
    // not match, and either one suffices.
    if (byKEVA != FByKEVA.end() && byKEVA->second.count(ObjKEVA)) return true;
    const auto byName = FByName.find(Right);
    return byName != FByName.end() && byName->second.count(ObjName);
}

// ---- Extended information ------------------------------------------------------------------------------

namespace {

// The packed rights text under "SystemObjectsRights"; its decoding is the load's answer.
template <class R>
TKeyCodec<R>& RightsEntry(TKeyCodec<R>& codec)
{
    // The three lambdas write the packed text, read it back with the decoder's answer as the load
    // result, and empty the rights list.
    return codec.Custom("SystemObjectsRights",
        [](const R& r, TCommParams& p, const TKeyContext&) {
            p.CreateStringParam("SystemObjectsRights", SystemObjectsRightsToText(r.SystemObjectsRights, true));
        },
        [](R& r, TCommParams& p, const TKeyContext&) {
            return TextToSystemObjectsRights(p.ReadStringParam("SystemObjectsRights", true), r.SystemObjectsRights,
                                             true);
        },
        [](R& r) { r.SystemObjectsRights.Rights.clear(); });
}

const TKeyCodec<TExtendedUserInfo>& ExtendedUserCodec()
{
    using R = TExtendedUserInfo;
    // The codec is built once, on first use; C++ initializes a function-local static only once,
    // even across threads.
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> codec;
        codec.Field("User", &R::User).Field("Groups", &R::Groups);
        return RightsEntry(codec);
    }();
    return c;
}

const TKeyCodec<TExtendedUserGroupInfo>& ExtendedGroupCodec()
{
    using R = TExtendedUserGroupInfo;
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> codec;
        codec.Field("Group", &R::Group);
        return RightsEntry(codec);
    }();
    return c;
}

} // namespace

TBytes TExtendedUserInfo::Serialize() const
{
    return ExtendedUserCodec().Serialize(*this);
}

bool TExtendedUserInfo::Deserialize(const TBytes& Data)
{
    return ExtendedUserCodec().Deserialize(*this, Data);
}

TBytes TExtendedUserGroupInfo::Serialize() const
{
    return ExtendedGroupCodec().Serialize(*this);
}

bool TExtendedUserGroupInfo::Deserialize(const TBytes& Data)
{
    return ExtendedGroupCodec().Deserialize(*this, Data);
}

// Compares user names without regard to case, matching the FoldedAZ sort text declared with the
// list.
int TDomainUserDataList::CompareItems(const TDomainUserData& A, const TDomainUserData& B) const
{
    return CompareTextAZ(A.UserName, B.UserName);
}

int TExtendedUserInfoList::CompareItems(const TExtendedUserInfo& A, const TExtendedUserInfo& B) const
{
    return CompareTextAZ(A.User, B.User);
}

int TExtendedUserGroupInfoList::CompareItems(const TExtendedUserGroupInfo& A, const TExtendedUserGroupInfo& B) const
{
    return CompareTextAZ(A.Group, B.Group);
}

// ---- Commands ------------------------------------------------------------------------------------------

namespace {

template <class TMain, class TExtended>
bool SaveListAndExtended(TCommParams& params, const char* name, TMain& main, TExtended& extended)
{
    // The lambda itself always yields true, so any failure reported here comes from GuardedCodec.
    // "ExtendedInfo" goes uncompressed while the main list is compressed, and the load must use
    // the same forms.
    return GuardedCodec([&] {
        SaveListParam(params, name, main, TListForm::Compressed);
        SaveListParam(params, "ExtendedInfo", extended, TListForm::Plain);
        return true;
    });
}

template <class TMain, class TExtended>
bool LoadListAndExtended(TCommParams& params, const char* name, TMain& main, TExtended& extended)
{
    // The && short-circuit means "ExtendedInfo" is read only when the main list loaded, and its
    // result becomes the answer.
    return LoadListParam(params, name, main, TListForm::Compressed) &&
           LoadListParam(params, "ExtendedInfo", extended, TListForm::Plain);
}

template <class TCommand>
bool SaveRecordAndResult(TCommParams& params, TCommand& command)
{
    // The registration result is saved only if the nested "Data" record saved first.
    return GuardedCodec([&] { return SaveNestedRecord(params, "Data", command.Data) && command.SaveRegistrationResult(params); });
}

template <class TCommand>
bool LoadResultAndRecord(TCommParams& params, TCommand& command)
{
    // The result is read first and must succeed before "Data" is read, the reverse of the save
    // order.
    return command.LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", command.Data);
}

template <class TList>
bool SaveCompressedList(TCommParams& params, const char* name, TList& list)
{
    // Shared by both set-list commands, which carry only one compressed list and no extended info.
    return GuardedCodec([&] {
        SaveListParam(params, name, list, TListForm::Compressed);
        return true;
    });
}

} // namespace

bool TCommCommandUserDataList::SaveParams(TCommParams& params)
{
    return SaveListAndExtended(params, "Users", Users, ExtendedInfo);
}

bool TCommCommandUserDataList::LoadParams(TCommParams& params)
{
    return LoadListAndExtended(params, "Users", Users, ExtendedInfo);
}

bool TCommCommandUser::SaveParams(TCommParams& params)
{
    return SaveRecordAndResult(params, *this);
}

bool TCommCommandUser::LoadParams(TCommParams& params)
{
    return LoadResultAndRecord(params, *this);
}

bool TCommCommandSetUsers::SaveParams(TCommParams& params)
{
    return SaveCompressedList(params, "Users", Users);
}

bool TCommCommandSetUsers::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "Users", Users, TListForm::Compressed);
}

bool TCommCommandUserGroupDataList::SaveParams(TCommParams& params)
{
    return SaveListAndExtended(params, "Groups", Groups, ExtendedInfo);
}

bool TCommCommandUserGroupDataList::LoadParams(TCommParams& params)
{
    return LoadListAndExtended(params, "Groups", Groups, ExtendedInfo);
}

bool TCommCommandUserGroup::SaveParams(TCommParams& params)
{
    return SaveRecordAndResult(params, *this);
}

bool TCommCommandUserGroup::LoadParams(TCommParams& params)
{
    return LoadResultAndRecord(params, *this);
}

bool TCommCommandSetUserGroups::SaveParams(TCommParams& params)
{
    return SaveCompressedList(params, "Groups", Groups);
}

bool TCommCommandSetUserGroups::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "Groups", Groups, TListForm::Compressed);
}

TCommCommandDomainUserDataList::TCommCommandDomainUserDataList(TActiveDirectoryError AError,
                                                               const TDomainUserDataList& AList)
    : Error(AError)
{
    List.Assign(&AList);
}

bool TCommCommandDomainUserDataList::SaveParams(TCommParams& params)
{
    return GuardedCodec([&] {
        // "Error" is required on load (see LoadParams), so a save must always write it alongside
        // "List".
        WriteKeyValue(params, "Error", Error);
        SaveListParam(params, "List", List, TListForm::Compressed);
        return true;
    });
}

bool TCommCommandDomainUserDataList::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        // A missing or unreadable "Error" fails the load before "List" is read.
        return ReadKeyValue(params, "Error", Error) && LoadListParam(params, "List", List, TListForm::Compressed);
    });
}

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterUsersCommands()
{
    // Each command class used by this unit is registered here; the two macros in the header
    // declare most of them, while the rest carry their own SaveParams/LoadParams.
    RegisterCommCommand<TCommCommandGetUserDataList>();
    RegisterCommCommand<TCommCommandUserDataList>();
    RegisterCommCommand<TCommCommandGetUserNames>();
    RegisterCommCommand<TCommCommandUserNames>();
    RegisterCommCommand<TCommCommandGetUser>();
    RegisterCommCommand<TCommCommandUser>();
    RegisterCommCommand<TCommCommandUserErrorWeakPassword>();
    RegisterCommCommand<TCommCommandUserRequestChangePassword>();
    RegisterCommCommand<TCommCommandUserWeakPasswordNotification>();
    RegisterCommCommand<TCommCommandSetUsers>();
    RegisterCommCommand<TCommCommandBlockUser>();
    RegisterCommCommand<TCommCommandUserPolicies>();
    RegisterCommCommand<TCommCommandUserWatermark>();
    RegisterCommCommand<TCommCommandGetUserGroupDataList>();
    RegisterCommCommand<TCommCommandUserGroupDataList>();
    RegisterCommCommand<TCommCommandGetUserGroupNames>();
    RegisterCommCommand<TCommCommandUserGroupNames>();
    RegisterCommCommand<TCommCommandGetUserGroup>();
    RegisterCommCommand<TCommCommandUserGroup>();
    RegisterCommCommand<TCommCommandSetUserGroups>();
    RegisterCommCommand<TCommCommandUserGroupsOK>();
    RegisterCommCommand<TCommCommandGetDomainUserDataList>();
    RegisterCommCommand<TCommCommandDomainUserDataList>();
    RegisterCommCommand<TCommCommandGetUsersOptions>();
    RegisterCommCommand<TCommCommandSetUsersOptions>();
    RegisterCommCommand<TCommCommandSetUsersOptionsOK>();
    RegisterCommCommand<TCommCommandUsersOptions>();
}

void InitUsersLibraryUnit()
{
    // Only queues RegisterUsersCommands; nothing is registered until the queued registrations run.
    AddCommandRegistration(RegisterUsersCommands);
}

} // namespace fc
