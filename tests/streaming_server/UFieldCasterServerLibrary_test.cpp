/*
 * Checks the library's record and command forms: field layouts, defaults, pinned byte forms, port
 * validation, serialization round trips, how decoding failures leave a record, and each command's
 * parameter layout, registration and frame round trip. Records serialize into TCommParams
 * containers, and Layout renders a container as space-separated "Name:Type" pairs in order. The
 * configuration nests one container per section as a Bytes parameter, and the status command
 * carries a compressed list container. Commands are built by name through the mapping that
 * RegisterFCSCommands fills; the FCSCommands fixture calls it on construction, before each test
 * body runs.
 */
#include "UFieldCasterServerLibrary.h"

#include "CommParamsTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "TestBytes.h"
#include "UDllLoader.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace fc::fcslibtest {

using fc::test::Hex;
using fc::test::Layout;
using fc::test::ThroughFrame;
using fc::test::ToHex;

// Serializes the record through its field-table serialization and renders the resulting
// container's layout.
template <class T>
String RecordLayout(const T& record)
{
    return Layout(TRecordSerialization<T>::Serialize(record));
}

// CreateCommCommand and CommandMapping need the registration done first, which is why the
// constructor registers.
class FCSCommands : public ::testing::Test {
protected:
    FCSCommands() { RegisterFCSCommands(); }
    test::TSavedLibraryTables Tables;
};

// ---- Records -------------------------------------------------------------------------------------------

TEST(FCSRecords, FieldLayoutsFollowTheFieldTables)
{
    // Booleans in field-table records travel as String (UseSSL, SaveAdminPassword,
    // WaitingInputMessage), and so do the version enums. The log configuration uses real Boolean
    // fields. Network nests SSL as Bytes, and the configuration form has only General, Network and
    // Streaming, with no Stream section.
    struct TCase {
        const char* Record;
        String Actual;
        const char* Expected;
    } cases[] = {
        {"Ssl", RecordLayout(TFieldCasterServerConfigDataNetworkSsl{}),
         "UseSSL:String AdminPort:Integer HTTPPort:Integer StreamPort:Integer CipherList:String "
         "CryptoGroups:String MinVersion:String MaxVersion:String"},
        {"General", RecordLayout(TFieldCasterServerConfigDataGeneral{}), "AdminPassword:String SaveAdminPassword:String"},
        {"Network", RecordLayout(TFieldCasterServerConfigDataNetwork{}),
         "AdminPort:Integer HTTPPort:Integer StreamPort:Integer SSL:Bytes"},
        {"Streaming", RecordLayout(TFieldCasterServerConfigDataStreaming{}), "WaitingInputMessage:String"},
        {"Status", RecordLayout(TFieldCasterServerStatus{}), "DeviceConnections:Integer DeviceTraffic:Integer"},
        {"ConnectionInfo", RecordLayout(TFieldCasterServerDeviceConnectionInfo{}),
         "ID:Integer Device:String Address:String Traffic:Integer ConnectionTime:Integer"},
        {"LogLine", RecordLayout(TFieldCasterServerListLogData{}), "LogData:String"},
        {"StreamFrame", RecordLayout(TStreamMediaFrame{}),
         "Data:Bytes Len:Integer Timestamp:Double MediaKind:Integer FrameType:Integer"},
        {"MediaFrame", RecordLayout(TFieldCasterMediaFrame{}), "DeviceName:String DeviceFrame:Bytes"},
        {"Config", Layout(TFieldCasterServerConfigData{}.Serialize()), "General:Bytes Network:Bytes Streaming:Bytes"},
        {"LogConfig", Layout(TFieldCasterServerLogConfigData{}.Serialize()),
         "ActiveLog:Boolean DeleteLog:Boolean TotalDays:Integer Directory:String"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Actual, c.Expected) << c.Record;
}

TEST(FCSRecords, DefaultsAndEnumeratorNames)
{
    // Fields are changed before SetDefaults to show that it resets every section, Stream included,
    // rather than only filling blanks.
    TFieldCasterServerConfigData c;
    c.Network.AdminPort = 1;
    c.General.AdminPassword = "x";
    c.Stream.DeviceSlots = 7;
    c.SetDefaults();
    EXPECT_EQ(c.General.AdminPassword, "");
    EXPECT_FALSE(c.General.SaveAdminPassword);
    EXPECT_EQ(c.Network.AdminPort, 8653);
    EXPECT_EQ(c.Network.HTTPPort, 8654);
    EXPECT_EQ(c.Network.StreamPort, 8655);
    EXPECT_FALSE(c.Network.SSL.UseSSL);
    EXPECT_EQ(c.Network.SSL.AdminPort, 8453);
    EXPECT_EQ(c.Network.SSL.HTTPPort, 8454);
    EXPECT_EQ(c.Network.SSL.StreamPort, 8455);
    EXPECT_EQ(c.Network.SSL.MinVersion, sslVerSSL3);
    EXPECT_EQ(c.Network.SSL.MaxVersion, sslVerMax);
    EXPECT_TRUE(c.Streaming.WaitingInputMessage);
    EXPECT_EQ(c.Stream.ApplicationKey, "eW9WDZ76aOqQrKxNB446aFmpdPzMh4xm");
    EXPECT_EQ(c.Stream.DeviceSlots, 32);

    // Read back from the SSL record's serialized form, the switch appears as "False" and the
    // versions as enumerator names, the same text EnumToString gives. The number 5 for
    // sslVerTLS1_3 is what the registry form stores.
    TCommParams ssl;
    ASSERT_TRUE(ssl.Deserialize(TRecordSerialization<TFieldCasterServerConfigDataNetworkSsl>::Serialize(c.Network.SSL)));
    EXPECT_EQ(ssl.ReadStringParam("UseSSL"), "False");
    EXPECT_EQ(ssl.ReadStringParam("MinVersion"), "sslVerSSL3");
    EXPECT_EQ(ssl.ReadStringParam("MaxVersion"), "sslVerMax");
    EXPECT_EQ(EnumToString(sslVerTLS1_3), "sslVerTLS1_3");
    EXPECT_EQ(static_cast<int>(sslVerTLS1_3), 5);
}

TEST(FCSRecords, DefaultGeneralSectionIsPinned)
{
    // Pinning the whole byte form of a default General section makes any change to its encoding
    // fail here.
    EXPECT_EQ(ToHex(TRecordSerialization<TFieldCasterServerConfigDataGeneral>::Serialize({})),
              "01 02 00 00 00 0D 41 64 6D 69 6E 50 61 73 73 77 6F 72 64 08 00 00 00 00 11 53 61 76 65 41 64 6D "
              "69 6E 50 61 73 73 77 6F 72 64 08 05 00 00 00 46 61 6C 73 65");
}

TEST(FCSRecords, TlsPortsCountOnlyWithTls)
{
    // Each TLS port getter gives 0 while UseSSL is false, and the default ports 8453 to 8455 once
    // it is on.
    TFieldCasterServerConfigDataNetworkSsl ssl;
    EXPECT_EQ(ssl.GetAdminPort(), 0);
    EXPECT_EQ(ssl.GetHTTPPort(), 0);
    EXPECT_EQ(ssl.GetStreamPort(), 0);
    ssl.UseSSL = true;
    EXPECT_EQ(ssl.GetAdminPort(), 8453);
    EXPECT_EQ(ssl.GetHTTPPort(), 8454);
    EXPECT_EQ(ssl.GetStreamPort(), 8455);
}

TEST(FCSRecords, ValidateLooksAtThePlainPortsOnly)
{
    // Valid plain ports are 1 to 65535. The TLS ports are not checked, so 0 and 999999 there still
    // pass.
    struct TCase {
        const char* Name;
        void (*Change)(TFieldCasterServerConfigData&);
        bool Valid;
    } cases[] = {
        {"Defaults", [](TFieldCasterServerConfigData&) {}, true},
        {"HTTPPort0", [](TFieldCasterServerConfigData& c) { c.Network.HTTPPort = 0; }, false},
        {"HTTPPort65536", [](TFieldCasterServerConfigData& c) { c.Network.HTTPPort = 65536; }, false},
        {"AdminPortNegative", [](TFieldCasterServerConfigData& c) { c.Network.AdminPort = -1; }, false},
        {"StreamPort0", [](TFieldCasterServerConfigData& c) { c.Network.StreamPort = 0; }, false},
        {"Bounds", [](TFieldCasterServerConfigData& c) { c.Network.AdminPort = 1; c.Network.StreamPort = 65535; }, true},
        {"SslAdminPort0", [](TFieldCasterServerConfigData& c) { c.Network.SSL.AdminPort = 0; }, true},
        {"SslPortHuge", [](TFieldCasterServerConfigData& c) { c.Network.SSL.StreamPort = 999999; }, true},
    };
    for (const auto& c : cases) {
        TFieldCasterServerConfigData config;
        c.Change(config);
        EXPECT_EQ(config.Validate(), c.Valid) << c.Name;
    }
}

TEST(FCSRecords, ConfigurationRoundTrips)
{
    // back starts with AdminPort 1, so decoding the defaults must overwrite fields and not only
    // fill gaps.
    TFieldCasterServerConfigData defaults;
    TFieldCasterServerConfigData back;
    back.Network.AdminPort = 1;
    ASSERT_TRUE(back.Deserialize(defaults.Serialize()));
    EXPECT_EQ(back, defaults);

    // The second round trip uses a non-ASCII password and non-default values in every transmitted
    // section.
    TFieldCasterServerConfigData c;
    c.General.AdminPassword = "pässword";
    c.General.SaveAdminPassword = true;
    c.Network = {1000, 1001, 1002, {true, 2000, 2001, 2002, "HIGH", "X25519", sslVerTLS1_2, sslVerTLS1_3}};
    c.Streaming.WaitingInputMessage = false;
    ASSERT_TRUE(back.Deserialize(c.Serialize()));
    EXPECT_EQ(back, c);
    // Opening the nested Streaming section directly shows its boolean travelling as the text
    // "False".
    TCommParams streaming;
    TCommParams outer;
    ASSERT_TRUE(outer.Deserialize(c.Serialize()));
    ASSERT_TRUE(streaming.Deserialize(outer.ReadBytesParam("Streaming")));
    EXPECT_EQ(streaming.ReadStringParam("WaitingInputMessage"), "False");
}

TEST(FCSRecords, StreamSettingsNeverTravel)
{
    // The key's bytes do not occur anywhere in the form, and decoding it gives a default Stream.
    // So device settings never cross the wire.
    TFieldCasterServerConfigData c;
    c.Stream.ApplicationKey = "secret-key";
    c.Stream.DeviceSlots = 5;
    const TBytes form = c.Serialize();
    EXPECT_EQ(std::search(form.begin(), form.end(), c.Stream.ApplicationKey.begin(), c.Stream.ApplicationKey.end()),
              form.end());
    TFieldCasterServerConfigData back;
    ASSERT_TRUE(back.Deserialize(form));
    EXPECT_EQ(back.Stream, TFieldCasterServerConfigDataStream{});
}

// Network lacks HTTPPort, so decoding fails at that field. General is fully read and AdminPort
// 1111 was read before the failure, so both are kept. StreamPort stays at 8655 although 3333 was
// sent, and Streaming is never reached, so it stays at its default of true.
TEST(FCSRecords, SectionThatFailsStopsTheDecoding)
{
    TFieldCasterServerConfigData sent;
    sent.General.AdminPassword = "pw";
    sent.Network.AdminPort = 1111;
    sent.Network.StreamPort = 3333;
    sent.Streaming.WaitingInputMessage = false;

    TCommParams network;
    network.CreateIntegerParam("AdminPort", sent.Network.AdminPort);
    network.CreateIntegerParam("StreamPort", sent.Network.StreamPort); // "HTTPPort" is missing
    TCommParams outer;
    outer.CreateBytesParam("General", TRecordSerialization<TFieldCasterServerConfigDataGeneral>::Serialize(sent.General));
    outer.CreateBytesParam("Network", network.Serialize());
    outer.CreateBytesParam("Streaming",
                           TRecordSerialization<TFieldCasterServerConfigDataStreaming>::Serialize(sent.Streaming));

    TFieldCasterServerConfigData got;
    EXPECT_FALSE(got.Deserialize(outer.Serialize()));
    EXPECT_EQ(got.General.AdminPassword, "pw");
    EXPECT_EQ(got.Network.AdminPort, 1111);
    EXPECT_EQ(got.Network.HTTPPort, 8654);
    EXPECT_EQ(got.Network.StreamPort, 8655);
    EXPECT_TRUE(got.Streaming.WaitingInputMessage);
}

// Each case fails to decode and leaves the whole object at defaults. HTTPPort is set to 1 first to
// show the reset.
TEST(FCSRecords, BadConfigurationFormsLoadAsFalseWithoutRaising)
{
    struct TCase {
        const char* Name;
        TBytes Data;
    } cases[] = {
        {"Empty", {}},
        {"NotAContainer", Hex("FF 00 01")},
        {"NetworkMistyped", [] {
             TCommParams p;
             p.CreateStringParam("Network", "x");
             return TBytes(p.Serialize());
         }()},
    };
    for (const auto& c : cases) {
        TFieldCasterServerConfigData got;
        got.Network.HTTPPort = 1;
        EXPECT_FALSE(got.Deserialize(c.Data)) << c.Name;
        EXPECT_EQ(got, TFieldCasterServerConfigData{}) << c.Name;
    }
}

TEST(FCSRecords, LogConfigurationFormIsPinnedAndReadLeniently)
{
    TFieldCasterServerLogConfigData c;
    c.Directory = "/x/";
    // The log configuration's byte form is pinned in full, so its encoding cannot drift unnoticed.
    EXPECT_EQ(ToHex(c.Serialize()),
              "01 04 00 00 00 09 41 63 74 69 76 65 4C 6F 67 06 01 00 00 00 01 09 44 65 6C 65 74 65 4C 6F 67 06 01 "
              "00 00 00 00 09 54 6F 74 61 6C 44 61 79 73 01 04 00 00 00 3C 00 00 00 09 44 69 72 65 63 74 6F 72 79 "
              "08 03 00 00 00 2F 78 2F");

    TFieldCasterServerLogConfigData defaults;
    EXPECT_TRUE(defaults.ActiveLog);
    EXPECT_FALSE(defaults.DeleteLog);
    EXPECT_EQ(defaults.TotalDays, 60);
    EXPECT_EQ(defaults.Directory, GetApplicationDir());
    ASSERT_FALSE(defaults.Directory.empty());
    EXPECT_EQ(defaults.Directory.back(), '/');

    // Lenient reading: missing fields take their defaults, which resets ActiveLog from false to
    // true, and a field of the wrong type also keeps its default. Decoding still succeeds.
    TCommParams only;
    only.CreateIntegerParam("TotalDays", 30);
    only.CreateStringParam("DeleteLog", "True"); // mistyped: keeps its default
    TFieldCasterServerLogConfigData got;
    got.ActiveLog = false;
    ASSERT_TRUE(got.Deserialize(only.Serialize()));
    EXPECT_TRUE(got.ActiveLog);
    EXPECT_FALSE(got.DeleteLog);
    EXPECT_EQ(got.TotalDays, 30);
    EXPECT_EQ(got.Directory, GetApplicationDir());

    TFieldCasterServerLogConfigData changed;
    changed.ActiveLog = false;
    changed.DeleteLog = true;
    changed.TotalDays = 7;
    changed.Directory = "logs fc/";
    ASSERT_TRUE(got.Deserialize(changed.Serialize()));
    EXPECT_EQ(got, changed);

    // TotalDays is set to 1 first so the reset is visible. The three-byte form does not decode, so
    // the record returns to its defaults.
    got.TotalDays = 1;
    EXPECT_FALSE(got.Deserialize(Hex("01 02 00")));
    EXPECT_EQ(got, TFieldCasterServerLogConfigData{});
}

TEST(FCSRecords, TotalTrafficSumsTheItems)
{
    // TotalTraffic sums the Traffic field: an empty list gives 0, and 100 + 250 gives 350.
    TFieldCasterServerDeviceConnectionInfoList list;
    EXPECT_EQ(list.TotalTraffic(), 0);
    list.Add({1, "A", "1.1.1.1", 100, 5});
    list.Add({2, "", "1.1.1.2", 250, 0});
    EXPECT_EQ(list.TotalTraffic(), 350);
}

// ---- Commands ------------------------------------------------------------------------------------------

TEST(FCSCommandLayouts, FieldTableCommandsCarryTheirFieldsInOrder)
{
    // Each case holds a freshly built command and its expected parameter layout; an empty string
    // means no parameters. The 26 cases match the 26 registered classes.
    struct TCase {
        std::unique_ptr<TCommCommand> Command;
        const char* Expected;
    };
    std::vector<TCase> cases;
    cases.push_back({std::make_unique<TCommCommandFCSLoginRequired>("N", "V"), "NOnce:String Version:String"});
    cases.push_back({std::make_unique<TCommCommandFCSLogin>(), "Username:String CNOnce:String Auth:String Version:String"});
    cases.push_back({std::make_unique<TCommCommandFCSLoginResponse>(true), "OK:String"});
    cases.push_back({std::make_unique<TCommCommandFCSPing>(), ""});
    cases.push_back({std::make_unique<TCommCommandFCSPong>(), ""});
    cases.push_back({std::make_unique<TCommCommandFCSGetMobileDeviceList>(), ""});
    cases.push_back({std::make_unique<TCommCommandFCSMobileDeviceList>(), "List:Bytes"});
    cases.push_back({std::make_unique<TCommCommandFCSMobileDisconnect>(), "Device:String"});
    cases.push_back({std::make_unique<TCommCommandFCSVideoFrame>(), "MediaFrame:Bytes"});
    cases.push_back({std::make_unique<TCommCommandFCSGetStatus>(), ""});
    cases.push_back({std::make_unique<TCommCommandFCSStatus>(), "Status:Bytes DeviceConnections:Bytes"});
    cases.push_back({std::make_unique<TCommCommandFCSGetConfig>(), ""});
    cases.push_back({std::make_unique<TCommCommandFCSConfig>(), "Config:Bytes"});
    cases.push_back({std::make_unique<TCommCommandFCSSetConfig>(), "Config:Bytes"});
    cases.push_back({std::make_unique<TCommCommandFCSSetConfigResponse>(false), "OK:String"});
    cases.push_back({std::make_unique<TCommCommandFCSResetAdminPassword>(), ""});
    cases.push_back({std::make_unique<TCommCommandFCSResetAdminPasswordResponse>(), "OK:String"});
    cases.push_back({std::make_unique<TCommCommandFCSGetLogConfig>(), ""});
    cases.push_back({std::make_unique<TCommCommandFCSLogConfig>(), "ConfigLog:Bytes"});
    cases.push_back({std::make_unique<TCommCommandFCSSetLogConfig>(), "ConfigLog:Bytes"});
    cases.push_back({std::make_unique<TCommCommandFCSLogResponse>(), "OK:String"});
    cases.push_back({std::make_unique<TCommCommandFCSGetDir>(), "Param:String"});
    cases.push_back({std::make_unique<TCommCommandFCSListDir>(), "Param:String"});
    cases.push_back({std::make_unique<TCommCommandFCSCreateDir>(), "Param:String"});
    cases.push_back({std::make_unique<TCommCommandFCSGetLogData>(), "Date:Double"});
    cases.push_back({std::make_unique<TCommCommandFCSGetLogDataResponse>(), "ListLog:Bytes"});
    ASSERT_EQ(cases.size(), 26u);
    for (auto& c : cases) EXPECT_EQ(Layout(c.Command->GetParams()), c.Expected) << c.Command->CommandName();
}

TEST_F(FCSCommands, ChangeRepliesCarryTheReasonOfARefusalOnly)
{
    // The same shared row check is applied to each of the three replies that answer a change
    // request.
    test::ExpectChangeReplyRows<TCommCommandFCSSetConfigResponse>();
    test::ExpectChangeReplyRows<TCommCommandFCSResetAdminPasswordResponse>();
    test::ExpectChangeReplyRows<TCommCommandFCSLogResponse>();
}

TEST(FCSCommandLayouts, OkRepliesTravelAsText)
{
    // The OK flag travels as the text "True" or "False", matching its String layout.
    TCommCommandFCSSetConfigResponse yes(true);
    TCommCommandFCSLogResponse no(false);
    EXPECT_EQ(yes.GetParams().ReadStringParam("OK"), "True");
    EXPECT_EQ(no.GetParams().ReadStringParam("OK"), "False");
}

TEST(FCSCommandLayouts, ConstructorsCopyTheirArguments)
{
    // Each source is changed after construction, and the command keeps the earlier value, so
    // constructors store their own copies.
    TCommCommandFCSLoginRequired login("ABC", "TERVALON 7.3.0 Final");
    EXPECT_EQ(login.NOnce, "ABC");
    EXPECT_EQ(login.Version, "TERVALON 7.3.0 Final");

    TFieldCasterServerConfigData config;
    config.Network.HTTPPort = 1234;
    TCommCommandFCSConfig command(config);
    config.Network.HTTPPort = 1;
    EXPECT_EQ(command.Config.Network.HTTPPort, 1234);

    TFieldCasterServerLogConfigData log;
    log.TotalDays = 3;
    TCommCommandFCSLogConfig logCommand(log);
    log.TotalDays = 4;
    EXPECT_EQ(logCommand.Config.TotalDays, 3);
}

TEST(FCSCommandLayouts, StatusCarriesACompressedList)
{
    // The three listed traffic values also sum to 600, but Status holds whatever it is given and
    // is not computed from the list.
    TCommCommandFCSStatus status;
    status.Status = {3, 600};
    status.DeviceConnections.Add({1, "DEVICE_1", "10.0.0.1", 100, 60});
    status.DeviceConnections.Add({2, "DEVICE_2", "10.0.0.2", 200, 120});
    status.DeviceConnections.Add({3, "", "10.0.0.3", 300, 0});

    TCommParams& p = status.GetParams();
    TCommParams list;
    // DeviceConnections is compressed; once inflated it is a list container with the count CO
    // followed by REC0 to REC2, one Bytes record per item. Status is an uncompressed record.
    ASSERT_TRUE(list.Deserialize(ZDecompressBytes(p.ReadBytesParam("DeviceConnections"))));
    EXPECT_EQ(Layout(list), "CO:Integer REC0:Bytes REC1:Bytes REC2:Bytes");
    EXPECT_EQ(list.ReadIntegerParam("CO"), 3);
    TCommParams statusForm;
    ASSERT_TRUE(statusForm.Deserialize(p.ReadBytesParam("Status")));
    EXPECT_EQ(statusForm.ReadIntegerParam("DeviceConnections"), 3);
    EXPECT_EQ(statusForm.ReadIntegerParam("DeviceTraffic"), 600);
}

TEST(FCSCommandLayouts, StatusLoadFailsOnMissingOrCorruptParts)
{
    // LoadParams fails when either Status or DeviceConnections is missing.
    TCommCommandFCSStatus status;
    TCommParams noStatus;
    noStatus.CreateBytesParam("DeviceConnections", ZCompressBytes(TFieldCasterServerDeviceConnectionInfoList().Serialize()));
    EXPECT_FALSE(status.LoadParams(noStatus));

    TCommParams corrupt;
    corrupt.CreateBytesParam("Status", TRecordSerialization<TFieldCasterServerStatus>::Serialize({1, 2}));
    // The list bytes do not inflate, and the item added beforehand shows that the list is cleared.
    // The return value of this call is not checked.
    corrupt.CreateBytesParam("DeviceConnections", Hex("78 9C FF FF"));
    status.DeviceConnections.Add({});
    status.LoadParams(corrupt); // data that does not inflate reads as no connections
    EXPECT_EQ(status.DeviceConnections.Count(), 0);

    TCommParams noList;
    noList.CreateBytesParam("Status", TRecordSerialization<TFieldCasterServerStatus>::Serialize({1, 2}));
    EXPECT_FALSE(status.LoadParams(noList));
}

TEST(FCSCommandLayouts, EmptyLogAnswerCarriesCountZero)
{
    // Even a default log answer writes ListLog, holding only the count, which is 0. Loading
    // without ListLog fails.
    TCommCommandFCSGetLogDataResponse answer;
    TCommParams list;
    ASSERT_TRUE(list.Deserialize(answer.GetParams().ReadBytesParam("ListLog")));
    EXPECT_EQ(Layout(list), "CO:Integer");
    EXPECT_EQ(list.ReadIntegerParam("CO"), 0);

    TCommParams missing;
    EXPECT_FALSE(answer.LoadParams(missing));
}

TEST(FCSCommandLayouts, LogDateTravelsAsDouble)
{
    // The date travels as a floating-point day number and comes back exactly.
    TCommCommandFCSGetLogData get;
    get.Date = 44260.0; // 2021-03-05
    EXPECT_DOUBLE_EQ(get.GetParams().ReadDoubleParam("Date"), 44260.0);
}

TEST_F(FCSCommands, AllClassesAreRegisteredByTheirNames)
{
    // Each name is created from an empty parameter set, and the command must report that same name
    // back.
    const char* names[] = {
        "TCommCommandFCSLoginRequired", "TCommCommandFCSLogin", "TCommCommandFCSLoginResponse", "TCommCommandFCSPing",
        "TCommCommandFCSPong", "TCommCommandFCSGetMobileDeviceList", "TCommCommandFCSMobileDeviceList",
        "TCommCommandFCSMobileDisconnect", "TCommCommandFCSVideoFrame", "TCommCommandFCSGetStatus",
        "TCommCommandFCSStatus", "TCommCommandFCSGetConfig", "TCommCommandFCSConfig", "TCommCommandFCSSetConfig",
        "TCommCommandFCSSetConfigResponse", "TCommCommandFCSResetAdminPassword",
        "TCommCommandFCSResetAdminPasswordResponse", "TCommCommandFCSGetLogConfig", "TCommCommandFCSLogConfig",
        "TCommCommandFCSSetLogConfig", "TCommCommandFCSLogResponse", "TCommCommandFCSGetDir",
        "TCommCommandFCSListDir", "TCommCommandFCSCreateDir", "TCommCommandFCSGetLogData",
        "TCommCommandFCSGetLogDataResponse",
    };
    ASSERT_NE(CommandMapping(), nullptr);
    EXPECT_EQ(CommandMapping()->Count(), 26u);
    for (const char* name : names) {
        TCommParams empty;
        auto command = CreateCommCommand(name, empty);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->CommandName(), name);
    }
}

TEST(FCSRegistration, InitQueuesTheRegistration)
{
    // InitUFieldCasterServerLibrary only queues the registration, so the mapping stays null until
    // RunCommandRegistrations runs the queue.
    const test::TSavedLibraryTables tables;
    InitUFieldCasterServerLibrary();
    EXPECT_EQ(CommandMapping(), nullptr); // only queued
    RunCommandRegistrations();
    ASSERT_NE(CommandMapping(), nullptr);
    EXPECT_NE(CommandMapping()->LocateCommandClass("TCommCommandFCSSetConfig"), nullptr);
}

TEST_F(FCSCommands, CommandsRoundTripThroughFrames)
{
    TCommCommandFCSLogin login;
    login.Username = "admin";
    login.CNOnce = "C";
    login.Auth = "A";
    login.Version = "V";
    auto back = ThroughFrame(login);
    auto& l = dynamic_cast<TCommCommandFCSLogin&>(*back);
    EXPECT_EQ(l.Username, "admin");
    EXPECT_EQ(l.CNOnce, "C");
    EXPECT_EQ(l.Auth, "A");
    EXPECT_EQ(l.Version, "V");

    // A configuration that crossed a frame intact is marked ConfigLoaded and compares equal field
    // by field.
    TCommCommandFCSSetConfig set;
    set.Config.General = {"new", true};
    set.Config.Network.SSL.UseSSL = true;
    set.Config.Network.SSL.MinVersion = sslVerTLS1_2;
    set.Config.Streaming.WaitingInputMessage = false;
    back = ThroughFrame(set);
    auto& s = dynamic_cast<TCommCommandFCSSetConfig&>(*back);
    EXPECT_TRUE(s.ConfigLoaded);
    EXPECT_EQ(s.Config, set.Config);

    TCommCommandFCSSetLogConfig setLog;
    setLog.Config.TotalDays = 9;
    setLog.Config.Directory = "/l/";
    back = ThroughFrame(setLog);
    EXPECT_TRUE(dynamic_cast<TCommCommandFCSSetLogConfig&>(*back).ConfigLoaded);
    EXPECT_EQ(dynamic_cast<TCommCommandFCSSetLogConfig&>(*back).Config, setLog.Config);

    TCommCommandFCSStatus status;
    status.Status = {2, 30};
    status.DeviceConnections.Add({1, "D1", "a", 10, 1});
    // A connection time of 4000000000 is above the signed 32-bit maximum of 2147483647, so this
    // checks that the value crosses the frame unchanged.
    status.DeviceConnections.Add({2, "D2", "b", 20, 4000000000u});
    back = ThroughFrame(status);
    auto& st = dynamic_cast<TCommCommandFCSStatus&>(*back);
    EXPECT_EQ(st.Status, status.Status);
    ASSERT_EQ(st.DeviceConnections.Count(), 2);
    EXPECT_EQ(st.DeviceConnections[1], status.DeviceConnections[1]);

    TCommCommandFCSGetLogDataResponse log;
    log.EventList.Add({"COD:0 05/03/2021 - 14:07:09: Service started"});
    log.EventList.Add({"second"});
    back = ThroughFrame(log);
    auto& lg = dynamic_cast<TCommCommandFCSGetLogDataResponse&>(*back);
    ASSERT_EQ(lg.EventList.Count(), 2);
    EXPECT_EQ(lg.EventList[0].LogData, "COD:0 05/03/2021 - 14:07:09: Service started");

    TCommCommandFCSVideoFrame video;
    // The media frame nests a stream frame: three data bytes, Len 3, a fractional timestamp, media
    // kind 1 and frame type 7.
    video.MediaFrame = {"DEVICE_1", {Hex("00 01 02"), 3, 44260.5, 1, 7}};
    back = ThroughFrame(video);
    EXPECT_EQ(dynamic_cast<TCommCommandFCSVideoFrame&>(*back).MediaFrame, video.MediaFrame);
}

TEST_F(FCSCommands, ConfigurationThatDoesNotDecodeIsMarked)
{
    // A configuration that is absent, one byte that is not a container, or a Network section with
    // no ports all leave ConfigLoaded false and the data at defaults. Nothing partly decoded is
    // kept.
    struct TCase {
        const char* Name;
        TBytes Config;
        bool Present;
    } cases[] = {
        {"Missing", {}, false},
        {"NotAContainer", Hex("00"), true},
        {"NetworkWithoutPorts", [] {
             TCommParams p;
             p.CreateBytesParam("General", TRecordSerialization<TFieldCasterServerConfigDataGeneral>::Serialize({}));
             p.CreateBytesParam("Network", TCommParams().Serialize());
             return TBytes(p.Serialize());
         }(), true},
    };
    for (const auto& c : cases) {
        TCommParams p;
        if (c.Present) p.CreateBytesParam("Config", c.Config);
        auto command = CreateCommCommand("TCommCommandFCSSetConfig", p);
        ASSERT_NE(command, nullptr) << c.Name;
        auto& set = dynamic_cast<TCommCommandFCSSetConfig&>(*command);
        EXPECT_FALSE(set.ConfigLoaded) << c.Name;
        EXPECT_EQ(set.Config, TFieldCasterServerConfigData{}) << c.Name;
    }

    TCommParams badLog;
    // A single byte is not a log configuration container, so the log set command is likewise
    // marked as not loaded.
    badLog.CreateBytesParam("ConfigLog", Hex("05"));
    auto command = CreateCommCommand("TCommCommandFCSSetLogConfig", badLog);
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(dynamic_cast<TCommCommandFCSSetLogConfig&>(*command).ConfigLoaded);
}

} // namespace fc::fcslibtest
