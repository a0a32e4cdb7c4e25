/*
 * Tests the user and group records and commands: the layout each command saves and its round trip,
 * the layouts of nested blobs and field tables, the text form of system-object rights, sorted
 * extended and domain user lists, and loads a peer can make fail. The rights text is a
 * length-prefixed list of "KEY:value" pieces, and each entry is itself such a list nested in a REC
 * piece; with compression on, the text is compressed and base64-encoded. Small local helpers build
 * expected layouts and serialize a bare record's field table.
 */
#include "UUsersLibrary.h"

#include "CommParamsTestSupport.h"
#include "ListTestSupport.h"
#include "RecordFamilySamples.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// "Name:Kind" for every name, joined as Layout writes them.
String Fields(std::initializer_list<const char*> names, const char* kind)
{
    String s;
    // The first piece gets no leading space because s is still empty; e.g. {"A", "B"} with
    // "String" gives "A:String B:String".
    for (const char* n : names) s += (s.empty() ? "" : " ") + String(n) + ":" + kind;
    return s;
}

template <class R>
TBytes FieldTableForm(const R& record)
{
    // Serializes a record on its own, so its field table can be checked without a command around
    // it.
    return TRecordSerialization<R>::Serialize(record);
}

} // namespace

TEST(UsersLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterUsersCommands>();
    ExpectLayoutsAndRoundTrips(UsersSamples());
}

TEST(UsersLayout, BlobsInsideTheParameters)
{
    // One user and one group, each with one extended entry, so every list below holds exactly
    // REC0.
    TCommCommandUserDataList users;
    users.Users.Add(SampleUser("ana"));
    users.ExtendedInfo.Add({"ana", "ops", SampleRights()});
    TCommCommandUserGroupDataList groups;
    groups.Groups.Add(SampleGroup("ops"));
    groups.ExtendedInfo.Add({"ops", SampleRights()});
    const TBytes usersForm = SavedForm(users);
    const TBytes groupsForm = SavedForm(groups);

    const struct {
        const char* What;
        TBytes Form;
        String Layout;
    } cases[] = {
        // "Users" and "Groups" are zlib, "ExtendedInfo" plain.
        {"users (zlib)", ZDecompressBytes(InnerBytes(usersForm, "Users")), "CO:Integer REC0:Bytes"},
        {"extended users (plain)", InnerBytes(usersForm, "ExtendedInfo"), "CO:Integer REC0:Bytes"},
        {"groups (zlib)", ZDecompressBytes(InnerBytes(groupsForm, "Groups")), "CO:Integer REC0:Bytes"},
        {"extended groups (plain)", InnerBytes(groupsForm, "ExtendedInfo"), "CO:Integer REC0:Bytes"},
        {"extended user", InnerBytes(InnerBytes(usersForm, "ExtendedInfo"), "REC0"),
         "User:String Groups:String SystemObjectsRights:String"},
        {"extended group", InnerBytes(InnerBytes(groupsForm, "ExtendedInfo"), "REC0"),
         "Group:String SystemObjectsRights:String"},
        {"account", SampleUser("ana").Serialize(),
         "Usuario:String Senha:String SalvarSenha:String Descricao:String Memo:String UserType:String "
         "LoginRestrictions:Bytes LoginOptions:Bytes LoginOTP:Bytes ContaOpcoes:Bytes ContaExpiracao:Bytes "
         "ActiveDirectory:Bytes Direitos:Bytes Recursos:Bytes Policies:Bytes OwnershipIdentification:Bytes "
         "AuthenticationMethod:String Fingerprints:Bytes"},
        {"group", SampleGroup("ops").Serialize(),
         "Group:String Description:String Users:String LoginRestrictions:Bytes Rights:Bytes ClientFeatures:Bytes "
         "Policies:Bytes"},
        // The rights follow the record's order, not the enumeration's: the server-log to scheduled-event rights
        // come before the analytics and plate rights.
        {"rights", FieldTableForm(TDireitosUsuario{}),
         Fields({"VideoExportacao", "VideoMotionSearch", "AudioOutputGroupsRegister", "ScreenViewsUser",
                 "ScreenViewsPublic", "CamerasConfig", "CamerasStatus", "LockPTZ", "CreatePreset",
                 "CameraPrivacyMode", "IODevicesRegistration", "IODevicesStatus", "AlertasContatosConfig",
                 "EventLogView", "AlertasEventosManuais", "AlarmsActivateOutput", "VirtualMatrixUsage",
                 "VirtualMatrixJoin", "ServidorConfig", "MonitoramentoServidor", "LogServidorVisualizacao",
                 "EstilosMosaicosConfig", "UsuariosConfig", "UsuariosAtividade", "MapsConfig", "GlobalEventsConfig",
                 "GlobalEventsTrigger", "WebPagesConfig", "ScheduledEventsConfig", "ScheduledEventsStatus",
                 "AnalyticsConfigurationsConfig", "AnalyticsConfigurationsStatus", "AnalyticsReporting",
                 "LPRSettings", "LPRConfigurationsStatus", "LPRAllowRegistrationFromClient", "LPRReporting",
                 "LPRModifyPlates", "ReportAuthenticationVisualization", "BookmarkRegistration", "BookmarkView",
                 "BookmarkRemove", "OperationalMapConfig", "RecordingLockRegistration", "RecordingLockRemove",
                 "RecordingLockView"},
                "String")},
        {"client features", FieldTableForm(TRecursosUsuario{}),
         Fields({"GravacaoLocal", "ScreenShot", "ConfigDesabilitar", "ForceFullScreen", "ForceHideControls",
                 "DisableContextMenus", "DisablePrintScreen", "NaoFechar", "NaoMinimizar", "BloquearEstacao"},
                "String") +
             " Inactivity:Bytes Language:Bytes Settings:Bytes"},
        {"policies", FieldTableForm(TUserPolicies{}),
         "IgnoreGroupPolicies:String PTZ:Bytes LiveView:Bytes MediaPlayback:Bytes MediaExporting:Bytes "
         "AccessLimit:Bytes"},
        {"watermark text", FieldTableForm(TUserOwnershipIdentificationWatermarkText{}),
         "Text:String Color:Integer Size:Integer Position:String"},
        {"expiration", FieldTableForm(TDadosUsuarioExpiracao{}), "Expira:String DataExpiracao:Double"},
        {"options", FieldTableForm(SampleUsersOptions()), "Security:Bytes LDAP:Bytes"},
        {"LDAP", FieldTableForm(SampleUsersOptions().LDAP),
         "Synchronization:String Username:String Password:String Interval:Integer"},
        {"domain user", FieldTableForm(TDomainUserData{}), "UserName:String FullName:String Description:String"},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout(c.Form), c.Layout) << c.What;

    // The rights the record sets go out by name.
    TCommParams rights;
    // Rights go out as named text parameters, "True" for a right the sample grants and "False"
    // otherwise.
    ASSERT_TRUE(rights.Deserialize(InnerBytes(SampleUser("ana").Serialize(), "Direitos")));
    EXPECT_EQ(rights.ReadStringParam("VideoExportacao"), "True");
    EXPECT_EQ(rights.ReadStringParam("VideoMotionSearch"), "False");
}

// ---- The rights text

TEST(UsersRights, TextForm)
{
    // An empty list packs a single piece.
    const String empty = SystemObjectsRightsToText({}, true);
    // Each piece is preceded by its length and a dash: "CO:0" is 4 characters, hence "4-CO:0".
    EXPECT_EQ(DecompressStringFromBase64(empty), "4-CO:0");
    EXPECT_EQ(SystemObjectsRightsToText({}, false), "4-CO:0");
    // Entries are numbered from 1, with the right as its decimal ordinal.
    const TSystemObjectsRightsList one{{{urCameraPTZ, "K1", "Gate"}}};
    // The entry nests inside REC1: "4-RT:9" (urCameraPTZ is ordinal 9), "5-OD:K1" and "7-ON:Gate",
    // 27 characters in all with the "REC1:" prefix, which gives "27-REC1:...".
    EXPECT_EQ(SystemObjectsRightsToText(one, false), "4-CO:127-REC1:4-RT:95-OD:K17-ON:Gate");
    // The compressed form inflates to exactly the plain form.
    EXPECT_EQ(DecompressStringFromBase64(SystemObjectsRightsToText(one, true)), SystemObjectsRightsToText(one, false));

    TSystemObjectsRightsList back;
    // The sample rights survive the compressed round trip in order, with their comma-joined keys
    // and names intact.
    ASSERT_TRUE(TextToSystemObjectsRights(SystemObjectsRightsToText(SampleRights(), true), back, true));
    ASSERT_EQ(back.Rights.size(), 2u);
    EXPECT_EQ(back.Rights[1].Right, urOperationalMaps);
    EXPECT_EQ(back.Rights[0].ObjKEVAs, "A,B");
    EXPECT_EQ(back.Rights[0].ObjNames, "Gate,Yard");
    // Reading an empty list clears whatever entries the target held before.
    TSystemObjectsRightsList none{{{urMaps, "x", "y"}}};
    EXPECT_TRUE(TextToSystemObjectsRights(empty, none, true));
    EXPECT_TRUE(none.Rights.empty());
}

TEST(UsersRights, Decoding)
{
    // Marks cases whose list ends empty, so no first right is checked.
    constexpr int kNoRight = -1000;
    // Builds one nested entry with the given right text and fixed key and name.
    const auto entry = [](const String& rt) { return EncodeLengthPrefixedList({"RT:" + rt, "OD:k", "ON:n"}); };
    const auto text = [](std::initializer_list<String> pieces) { return EncodeLengthPrefixedList(pieces); };
    const struct {
        const char* What;
        String Text;
        bool Ok;
        size_t Size;     // entries the list holds after the read
        // Keys are read without regard to case; a missing or non-numeric count gives an empty list
        // and success. The count is capped at 4096, and a failure before sizing leaves the seven
        // prefilled entries untouched.
        int FirstRight;  // of the first entry
    } cases[] = {
        {"two entries", text({"CO:2", "REC1:" + entry("1"), "REC2:" + entry("11")}), true, 2, urMaps},
        {"keys in other case", text({"co:1", "rec1:" + entry("2")}), true, 1, urGlobalEvents},
        {"no count", text({"REC1:" + entry("1")}), true, 0, kNoRight},
        {"count not a number", text({"CO:x", "REC1:" + entry("1")}), true, 0, kNoRight},
        // The entries before a failure stay decoded; those after stay empty.
        {"second right not a number", text({"CO:3", "REC1:" + entry("1"), "REC2:" + entry("x"), "REC3:" + entry("2")}),
         false, 3, urMaps},
        // A right a newer peer names is held as sent.
        {"right past the enumeration", text({"CO:1", "REC1:" + entry("12")}), true, 1, 12},
        {"negative right", text({"CO:1", "REC1:" + entry("-1")}), true, 1, -1},
        {"missing entry", text({"CO:2", "REC1:" + entry("1")}), false, 2, urMaps},
        // Sized to the count: the entries not sent stay empty.
        {"count past the entries present", text({"CO:5", "REC1:" + entry("1")}), false, 5, urMaps},
        // Refused before anything is allocated.
        {"negative count", text({"CO:-1"}), false, 7, urMaps},
        {"count past the ceiling", text({"CO:4097", "REC1:" + entry("1"), "PAD:" + String(8192, 'x')}), false, 7, urMaps},
        {"count past the bytes of the text", text({"CO:2000000000", "REC1:" + entry("1")}), false, 7, urMaps},
        {"rights numbered from 0", text({"CO:1", "REC0:" + entry("1")}), false, 1, urNone},
    };
    for (const auto& c : cases) {
        // Prefilled with seven urMaps entries, so a size of 7 after the read shows the list was
        // never resized.
        TSystemObjectsRightsList list{std::vector<TSystemObjectRightsData>(7, {urMaps, "old", "old"})};
        EXPECT_EQ(TextToSystemObjectsRights(c.Text, list, false), c.Ok) << c.What;
        EXPECT_EQ(list.Rights.size(), c.Size) << c.What;
        if (c.FirstRight != kNoRight && !list.Rights.empty()) {
            EXPECT_EQ(list.Rights[0].Right, c.FirstRight) << c.What;
        }
        // In a failed read that resized the list, the last entry was not decoded and so keeps an
        // empty name.
        if (!c.Ok && c.Size > 1 && c.Size != 7) {
            EXPECT_EQ(list.Rights.back().ObjNames, "") << c.What;
        }
    }

    // The held right travels back as it came.
    TSystemObjectsRightsList held;
    // Right 12 is not in the enumeration, yet it is written back with the same text it was read
    // with.
    ASSERT_TRUE(TextToSystemObjectsRights(text({"CO:1", "REC1:" + entry("12")}), held, false));
    EXPECT_EQ(SystemObjectsRightsToText(held, false), text({"CO:1", "REC1:" + entry("12")}));
}

TEST(UsersRights, ExtendedListsKeepNamesInOrderWithoutRegardToCase)
{
    TExtendedUserInfoList users;
    TExtendedUserGroupInfoList groups;
    // Names are added out of order; both lists place them as "A", "b", "c", before and after a
    // round trip.
    for (const char* name : {"b", "A", "c"}) {
        users.Add({name, "", {}});
        groups.Add({name, {}});
    }
    TExtendedUserInfoList usersBack;
    ASSERT_TRUE(usersBack.Deserialize(users.Serialize()));
    TExtendedUserGroupInfoList groupsBack;
    ASSERT_TRUE(groupsBack.Deserialize(groups.Serialize()));
    for (int i = 0; i < 3; ++i) {
        const char* expected[] = {"A", "b", "c"};
        EXPECT_EQ(users[i].User, expected[i]);
        EXPECT_EQ(groups[i].Group, expected[i]);
        EXPECT_EQ(usersBack[i].User, expected[i]);
        EXPECT_EQ(groupsBack[i].Group, expected[i]);
    }

    TExtendedUserInfo info;
    // Bytes that are not a container fail.
    EXPECT_FALSE(info.Deserialize({1, 2, 3}));
    TCommParams badRights;
    badRights.CreateStringParam("User", "ana");
    // A rights text whose count promises one entry but holds no REC1 makes the whole info fail to
    // decode.
    badRights.CreateStringParam("SystemObjectsRights", CompressStringToBase64(EncodeLengthPrefixedList({"CO:1"})));
    EXPECT_FALSE(info.Deserialize(badRights.Serialize()));
}

// Each sorted user list, loaded or assigned in any order, holds a stable sort by its own comparison. Name sets
// the item's key; Mark numbers it where the item has room, so equal names show the order they kept.
template <class L, class Name, class Mark>
void ExpectLoadsInTheComparisonsOrder(Name name, Mark mark)
{
    using T = typename L::ItemType;
    // Derives from the list only to make its protected CompareItems callable from the test.
    struct TExposed : L {
        using L::CompareItems;
    };
    const TExposed order;
    auto compare = [&](const T& a, const T& b) { return order.CompareItems(a, b); };
    for (const std::vector<String>& names : SortOrderCases()) {
        SCOPED_TRACE(names.empty() ? String("(none)") : names[0]);
        L source, loaded, assigned;
        // The source keeps the order names were added, which is the order they are serialized in.
        source.SetSorted(false); // the order they travel in
        std::vector<T> items;
        for (const String& n : names) {
            T item{};
            name(item) = n;
            // The mark is the item's position among the inputs, so equal names show whether their
            // original order was kept.
            mark(item) = std::to_string(items.size());
            items.push_back(item);
            source.Add(item);
        }
        // Both targets are sorted, one filled by Deserialize and one by Assign, and each must
        // equal a stable sort of the inputs by CompareItems.
        loaded.SetSorted(true);
        assigned.SetSorted(true);
        ASSERT_TRUE(loaded.Deserialize(source.Serialize()));
        assigned.Assign(&source);
        const std::vector<T> expected = StablySorted(items, compare);
        for (const L* list : {&loaded, &assigned}) {
            ASSERT_EQ(list->Count(), static_cast<int>(expected.size()));
            for (int i = 0; i < list->Count(); ++i) {
                // The accessors take non-const references, so const items are cast to be read
                // through them.
                EXPECT_EQ(name(const_cast<T&>((*list)[i])), name(const_cast<T&>(expected[size_t(i)]))) << i;
                EXPECT_EQ(mark(const_cast<T&>((*list)[i])), mark(const_cast<T&>(expected[size_t(i)]))) << i;
            }
        }
    }
}

TEST(UsersLists, SortedListsLoadInAnyOrderAsTheirComparisonOrders)
{
    // Shared empty string for a list whose items have no field free to carry a mark.
    String none;
    ExpectLoadsInTheComparisonsOrder<TExtendedUserInfoList>([](TExtendedUserInfo& u) -> String& { return u.User; },
                                                            [](TExtendedUserInfo& u) -> String& { return u.Groups; });
    ExpectLoadsInTheComparisonsOrder<TExtendedUserGroupInfoList>(
        [](TExtendedUserGroupInfo& g) -> String& { return g.Group; }, [&](TExtendedUserGroupInfo&) -> String& {
            none.clear(); // no room for a mark: equal names are told apart by their letter case alone
            return none;
        });
    ExpectLoadsInTheComparisonsOrder<TDomainUserDataList>([](TDomainUserData& u) -> String& { return u.UserName; },
                                                          [](TDomainUserData& u) -> String& { return u.FullName; });
}

// ---- Loads a peer can make fail

TEST(UsersCommands, LoadsThatFail)
{
    // Each case gives a command class, an edit applied to its sample's saved parameters, and the
    // expected result of the load.
    RegisterOnce<RegisterUsersCommands>();
    TDadosUsuario emptyRecord;
    // Whether an empty record decodes decides the expected result when a user command loses its
    // "Data".
    const bool emptyRecordDecodes = emptyRecord.Deserialize({});
    // A list holding only a negative count, used both compressed and plain below.
    TCommParams negative;
    negative.CreateIntegerParam("CO", -1);
    const TBytes negativeList = negative.Serialize();
    // A text "RegistrationError" fails while an integer 11 loads; truncated zlib, negative counts
    // and a compressed "ExtendedInfo" fail. For domain users, "Error" must be an Integer: a
    // Cardinal or text fails, and a missing "List" loads.
    ExpectLoads(UsersSamples(), {
        {"TCommCommandUser", DropParam("RegistrationError"), false},
        {"TCommCommandUser", DropParam("Data"), emptyRecordDecodes},
        {"TCommCommandUser", SetParam("RegistrationError", [](TCommParams& p, const String& n) {
             p.CreateStringParam(n, "reNone");
         }), false},
        {"TCommCommandUser", SetParam("Data", BytesValue({4, 4})), false},
        {"TCommCommandUserGroup", DropParam("RegistrationError"), false},
        {"TCommCommandUserGroup", SetParam("RegistrationError", [](TCommParams& p, const String& n) { p.CreateIntegerParam(n, 11); }), true},
        {"TCommCommandUserDataList", SetParam("Users", BytesValue({0x78, 0x9C, 0})), false},
        {"TCommCommandUserDataList", SetParam("Users", BytesValue(ZCompressBytes(negativeList))), false},
        {"TCommCommandUserDataList", SetParam("ExtendedInfo", BytesValue(negativeList)), false},
        // "ExtendedInfo" is plain: a compressed blob is not a container.
        {"TCommCommandUserDataList", SetParam("ExtendedInfo", BytesValue(ZCompressBytes(TCommParams().Serialize()))),
         false},
        {"TCommCommandUserDataList", DropParam("ExtendedInfo"), true},
        {"TCommCommandUserGroupDataList", SetParam("Groups", BytesValue({1})), false},
        {"TCommCommandSetUsers", SetParam("Users", BytesValue(ZCompressBytes(negativeList))), false},
        {"TCommCommandSetUserGroups", SetParam("Groups", BytesValue({1, 2})), false},
        {"TCommCommandDomainUserDataList", DropParam("Error"), false},
        {"TCommCommandDomainUserDataList",
         SetParam("Error", [](TCommParams& p, const String& n) { p.CreateIntegerParam(n, 2); }), true},
        {"TCommCommandDomainUserDataList",
         SetParam("Error", [](TCommParams& p, const String& n) { p.CreateCardinalParam(n, 1); }), false},
        {"TCommCommandDomainUserDataList",
         SetParam("Error", [](TCommParams& p, const String& n) { p.CreateStringParam(n, "adError"); }), false},
        {"TCommCommandDomainUserDataList", DropParam("List"), true},
    });
}
