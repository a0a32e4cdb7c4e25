/*
 * Checks the mobile camera server command classes and the configuration and device records they
 * carry. A static list of sample commands pairs each class with its expected field layout. The
 * tests send every sample through a frame and take apart the nested byte forms, down to the TLS
 * part and the zlib-compressed connection list. They also replay samples with one parameter
 * removed, replaced or damaged to see which LoadParams calls fail. Configuration reading is
 * checked as a chain over General, Network, Streaming and Advanced that stops at the first part
 * that fails, with unread parts left at their defaults.
 */
#include "UMobileCameraServerLibrary.h"

#include "CommParamsTestSupport.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// The values here differ from the defaults the tests check, so a test can tell which parts were
// read back and which were reset. The SSL fields go in this order: UseSSL, then the admin, HTTP
// and stream ports, the cipher list, the crypto groups, and the minimum and maximum version.
TMobileCameraServerConfigData SampleConfig()
{
    TMobileCameraServerConfigData c;
    c.General.AdminPassword = "s3cret";
    c.General.SaveAdminPassword = true;
    c.Network.AdminPort = 9650;
    c.Network.HTTPPort = 9651;
    c.Network.StreamPort = 9652;
    c.Network.SSL = {true, 9450, 9451, 9452, "HIGH:!aNULL", "X25519", sslVerTLS1_2, sslVerTLS1_3};
    c.Streaming.WaitingInputMessage = false;
    c.Advanced.DoNotShowCameraList = true;
    return c;
}

// Active is false, the opposite of what SetDefaults gives. The name is non-empty for the same
// reason.
TMobileDeviceData SampleDevice()
{
    TMobileDeviceData d;
    d.General.Name = "phone-7";
    d.General.Description = "Patrol car";
    d.General.Password = "pw";
    d.General.Active = false;
    return d;
}

const std::vector<TCommandSample>& MobileCameraServerSamples()
{
    // The list is built once, and tests pick entries by position, so the index constants below
    // must follow this order. An empty layout means the command writes no parameters.
    static const std::vector<TCommandSample> samples = {
        {MakeCommand<TCommCommandMCSLoginRequired>([](auto& c) { c.NOnce = "n1"; c.Version = "2"; }),
         "NOnce:String Version:String"},
        {MakeCommand<TCommCommandMCSLogin>([](auto& c) { c.Username = "admin"; c.CNOnce = "c1"; c.Auth = "a1"; c.Version = "2"; }),
         "Username:String CNOnce:String Auth:String Version:String"},
        {MakeCommand<TCommCommandMCSLoginResponse>([](auto& c) { c.OK = true; }), "OK:String"},
        {MakeCommand<TCommCommandMCSPing>(), ""},
        {MakeCommand<TCommCommandMCSPong>(), ""},
        {MakeCommand<TCommCommandMCSGetMobileDeviceList>(), ""},
        {MakeCommand<TCommCommandMCSMobileDeviceList>([](auto& c) {
             TSerializableObjectDescriptionListRecord r;
             r.Name = "phone-7";
             r.Description = "Patrol car";
             c.List.Add(r);
         }),
         "List:Bytes"},
        {MakeCommand<TCommCommandMCSGetMobileDevice>([](auto& c) { c.Name = "phone-7"; }), "Name:String"},
        // The registration result as an Integer here...
        {MakeCommand<TCommCommandMCSMobileDevice>([](auto& c) { c.Data = SampleDevice(); c.RegistrationError = reObjectNotFound; }),
         "Data:Bytes RegistrationError:Integer"},
        {MakeCommand<TCommCommandMCSSetMobileDevice>([](auto& c) { c.Data = SampleDevice(); }), "Data:Bytes"},
        {MakeCommand<TCommCommandMCSDelMobileDevice>([](auto& c) { c.Name = "phone-7"; }), "Name:String"},
        // ...and by name here.
        {MakeCommand<TCommCommandMCSMobileDeviceResponse>([](auto& c) { c.RegistrationError = reNoRights; }),
         "RegistrationError:String"},
        {MakeCommand<TCommCommandMCSSetMobileDeviceActive>([](auto& c) { c.Active = true; c.Devices = "phone-7;phone-8"; }),
         "Active:String Devices:String"},
        {MakeCommand<TCommCommandMCSGetConfig>(), ""},
        {MakeCommand<TCommCommandMCSConfig>([](auto& c) { c.Config = SampleConfig(); }), "Config:Bytes"},
        {MakeCommand<TCommCommandMCSSetConfig>([](auto& c) { c.Config = SampleConfig(); }), "Config:Bytes"},
        {MakeCommand<TCommCommandMCSSetConfigResponse>([](auto& c) { c.OK = true; }), "OK:String"},
        {MakeCommand<TCommCommandMCSResetAdminPassword>(), ""},
        {MakeCommand<TCommCommandMCSResetAdminPasswordResponse>([](auto& c) { c.OK = true; }), "OK:String"},
        {MakeCommand<TCommCommandMCSGetStatus>(), ""},
        {MakeCommand<TCommCommandMCSStatus>([](auto& c) {
             // The last value is checked as DeviceTraffic after transit, where it must arrive as
             // 123456.
             c.Status = {{}, 3, 123456};
             // A ConnectionTime just under 2^32 checks that the value comes back unchanged from
             // inside the compressed list.
             c.DeviceConnections.Add({1, "phone-7", "10.1.1.7:50000", 4096, 0xFFFFFFFEu});
             c.DeviceConnections.Add({2, "phone-8", "10.1.1.8:50001", 512, 60});
         }),
         "Status:Bytes DeviceConnections:Bytes"},
    };
    return samples;
}

// Positions in MobileCameraServerSamples: 8 is MobileDevice, 11 MobileDeviceResponse, 14 Config,
// 15 SetConfig and 20 Status.
const size_t kMobileDevice = 8, kDeviceResponse = 11, kConfig = 14, kSetConfig = 15, kStatus = 20;

} // namespace

TEST(MobileCameraServerCommands, EveryClassTravelsThroughAFrameAndRoundTrips)
{
    // The classes are registered before any frame is decoded back into its command.
    RegisterOnce<RegisterMobileCameraServerCommands>();
    ExpectSamplesTravel(MobileCameraServerSamples());
}

TEST(MobileCameraServerCommands, NestedFormsAndTheirTraps)
{
    auto device = MobileCameraServerSamples().at(kMobileDevice).Make<TCommCommandMCSMobileDevice>();
    auto response = MobileCameraServerSamples().at(kDeviceResponse).Make<TCommCommandMCSMobileDeviceResponse>();
    auto config = MobileCameraServerSamples().at(kConfig).Make<TCommCommandMCSConfig>();
    auto status = MobileCameraServerSamples().at(kStatus).Make<TCommCommandMCSStatus>();

    TCommParams configForm;
    // Each level is a serialized TCommParams inside a Bytes parameter: Config holds Network, which
    // holds SSL.
    ASSERT_TRUE(configForm.Deserialize(config->GetParams().ReadBytesParam("Config")));
    TCommParams network;
    ASSERT_TRUE(network.Deserialize(configForm.ReadBytesParam("Network")));
    TCommParams ssl;
    ASSERT_TRUE(ssl.Deserialize(network.ReadBytesParam("SSL")));
    TCommParams deviceForm;
    ASSERT_TRUE(deviceForm.Deserialize(device->GetParams().ReadBytesParam("Data")));
    TCommParams connections;
    // The connection list is zlib-compressed inside the command, so it is decompressed before it
    // can be read as a form.
    ASSERT_TRUE(connections.Deserialize(ZDecompressBytes(status->GetParams().ReadBytesParam("DeviceConnections"))));

    // Each row pairs a nested form's layout or a value with the expected text. MobileDevice writes
    // RegistrationError as an ordinal, while MobileDeviceResponse writes it by name. Connection
    // items are numbered from 0.
    const struct {
        const char* What;
        String Actual;
        String Expected;
    } rows[] = {
        {"configuration", Layout(configForm), "General:Bytes Network:Bytes Streaming:Bytes Advanced:Bytes"},
        {"general part", Layout(configForm.ReadBytesParam("General")), "AdminPassword:String SaveAdminPassword:String"},
        {"network part", Layout(network), "AdminPort:Integer HTTPPort:Integer StreamPort:Integer SSL:Bytes"},
        {"TLS part, nested", Layout(ssl),
         "UseSSL:String AdminPort:Integer HTTPPort:Integer StreamPort:Integer CipherList:String CryptoGroups:String "
         "MinVersion:String MaxVersion:String"},
        {"TLS version by name", ssl.ReadStringParam("MaxVersion"), "sslVerTLS1_3"},
        {"streaming part", Layout(configForm.ReadBytesParam("Streaming")), "WaitingInputMessage:String"},
        {"advanced part", Layout(configForm.ReadBytesParam("Advanced")), "DoNotShowCameraList:String"},
        {"device", Layout(deviceForm), "General:Bytes"},
        {"device general part", Layout(deviceForm.ReadBytesParam("General")),
         "Name:String Description:String Password:String Active:String"},
        {"device reply: error as Integer", std::to_string(device->GetParams().ReadIntegerParam("RegistrationError")), "2"},
        {"device response: error by name", response->GetParams().ReadStringParam("RegistrationError"), "reNoRights"},
        {"status", Layout(status->GetParams().ReadBytesParam("Status")), "DeviceConnections:Integer DeviceTraffic:Integer"},
        {"device connections: zlib, items from 0", Layout(connections), "CO:Integer REC0:Bytes REC1:Bytes"},
        {"device connection", Layout(connections.ReadBytesParam("REC0")),
         "ID:Integer Device:String Address:String Traffic:Integer ConnectionTime:Integer"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.Actual, r.Expected) << r.What;

    // A default-constructed response still writes its RegistrationError, by name, as reNone.
    TCommCommandMCSMobileDeviceResponse ok;
    EXPECT_EQ(ok.GetParams().ReadStringParam("RegistrationError"), "reNone");
}

TEST(MobileCameraServerConfig, DefaultsSurviveTheRoundTrip)
{
    TMobileCameraServerConfigData c = SampleConfig();
    c.SetDefaults();
    // SetDefaults replaced every sample value. Decoding into a fresh copy of the sample shows that
    // the defaults are written out and overwrite what the target held.
    TMobileCameraServerConfigData back = SampleConfig();
    ASSERT_TRUE(back.Deserialize(c.Serialize()));
    EXPECT_EQ(back.Network.AdminPort, 8650);
    EXPECT_EQ(back.Network.HTTPPort, 8651);
    EXPECT_EQ(back.Network.StreamPort, 8652);
    EXPECT_EQ(back.Network.SSL.AdminPort, 8450);
    EXPECT_EQ(back.Network.SSL.HTTPPort, 8451);
    EXPECT_EQ(back.Network.SSL.StreamPort, 8452);
    EXPECT_EQ(back.Network.SSL.MinVersion, sslVerSSL3);
    EXPECT_EQ(back.Network.SSL.MaxVersion, sslVerMax);
    EXPECT_FALSE(back.Network.SSL.UseSSL);
    EXPECT_TRUE(back.Streaming.WaitingInputMessage);
    EXPECT_FALSE(back.Advanced.DoNotShowCameraList);
    EXPECT_FALSE(back.General.SaveAdminPassword);
    EXPECT_EQ(back.General.AdminPassword, "");

    TCommParams form;
    ASSERT_TRUE(form.Deserialize(c.Serialize()));
    TCommParams network;
    ASSERT_TRUE(network.Deserialize(form.ReadBytesParam("Network")));
    TCommParams ssl;
    ASSERT_TRUE(ssl.Deserialize(network.ReadBytesParam("SSL")));
    // The TLS version range also goes by name, so sslVerMax travels as its own name and not as a
    // number.
    EXPECT_EQ(ssl.ReadStringParam("MinVersion"), "sslVerSSL3");
    EXPECT_EQ(ssl.ReadStringParam("MaxVersion"), "sslVerMax");

    TMobileDeviceData device = SampleDevice();
    device.SetDefaults();
    EXPECT_TRUE(device.General.Active);
    EXPECT_EQ(device.General.Name, "");
}

namespace {

// The sample's form with the part named key replaced by what edit writes (left out when edit is empty).
TBytes ConfigForm(const String& key = {}, const TParamEdit& edit = {})
{
    const TMobileCameraServerConfigData c = SampleConfig();
    TCommParams p;
    // Parts are written in the order General, Network, Streaming, Advanced, which is the order the
    // chain below stops in.
    auto put = [&](const char* name, const TBytes& part) {
        if (key != name) p.CreateBytesParam(name, part);
        else if (edit) edit(p);
    };
    put("General", c.General.Serialize());
    put("Network", c.Network.Serialize());
    put("Streaming", c.Streaming.Serialize());
    put("Advanced", c.Advanced.Serialize());
    return p.Serialize();
}

// The parts that hold the sample's values.
String SampleParts(const TMobileCameraServerConfigData& c)
{
    String out;
    // Names are joined by single spaces in the fixed order General, Network, Streaming, Advanced.
    // So "General Network" means the first two parts kept the sample's values and the last two
    // hold defaults.
    auto note = [&](bool sample, const char* name) {
        if (!sample) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    note(c.General.SaveAdminPassword, "General");
    // Network counts as the sample's when its admin port is 9650 and not the default 8650.
    note(c.Network.AdminPort == 9650, "Network");
    note(!c.Streaming.WaitingInputMessage, "Streaming");
    note(c.Advanced.DoNotShowCameraList, "Advanced");
    return out;
}

} // namespace

TEST(MobileCameraServerConfig, PartsReadInAChainThatStopsAtTheFirstFailure)
{
    // A Network form with HTTPPort but no AdminPort, which the Network reader must refuse.
    TCommParams networkWithoutPort;
    networkWithoutPort.CreateIntegerParam("HTTPPort", 1);
    const TBytes garbage{9, 9, 9, 9, 9};
    const struct {
        const char* What;
        TBytes Form;
        bool Result;
        const char* Parts;
    } cases[] = {
        {"complete", ConfigForm(), true, "General Network Streaming Advanced"},
        {"no General: its fields are lenient", ConfigForm("General"), true, "Network Streaming Advanced"},
        {"damaged General", ConfigForm("General", PutBytes("General", garbage)), false, ""},
        {"Network without its Integer port", ConfigForm("Network", PutBytes("Network", networkWithoutPort.Serialize())),
         false, "General"},
        {"no Network", ConfigForm("Network"), false, "General"},
        {"damaged Streaming", ConfigForm("Streaming", PutBytes("Streaming", garbage)), false, "General Network"},
        {"damaged Advanced", ConfigForm("Advanced", PutBytes("Advanced", garbage)), false, "General Network Streaming"},
        {"no bytes", TBytes{}, false, ""},
        {"not a container", garbage, false, ""},
    };
    // Each case starts from the sample values, and a part read from the form gets those values
    // back. So the expected names are exactly the parts read before the failure. A missing General
    // part is accepted, but it leaves that part at its defaults.
    for (const auto& c : cases) {
        TMobileCameraServerConfigData r = SampleConfig();
        EXPECT_EQ(r.Deserialize(c.Form), c.Result) << c.What;
        // Defaults first: a part the chain did not reach holds its default, never the old value.
        EXPECT_EQ(SampleParts(r), c.Parts) << c.What;
    }
}

TEST(MobileCameraServerCommands, OwnCodecsRefuseMissingAndDamagedParts)
{
    // Six bytes that do not decode as a form, used wherever a part is damaged.
    const TBytes garbage{1, 2, 3, 4, 5, 6};
    // A Status form with DeviceConnections but no DeviceTraffic, which the status reader must
    // refuse.
    TCommParams statusWithoutTraffic;
    statusWithoutTraffic.CreateIntegerParam("DeviceConnections", 1);
    // The cases pin these rules. RegistrationError must be present and an Integer, though an
    // ordinal the enumeration lacks is held. A missing Data gives the defaults, and a missing
    // connection list is accepted, while damaged ones fail. The connection list must be
    // zlib-compressed, and SetConfig needs its Config.
    const struct {
        const char* What;
        size_t Sample;
        const char* Param;
        TParamEdit Edit;
        bool Result;
    } cases[] = {
        {"device without RegistrationError", kMobileDevice, "RegistrationError", {}, false},
        {"device RegistrationError by name", kMobileDevice, "RegistrationError",
         [](TCommParams& p) { p.CreateStringParam("RegistrationError", "reNone"); }, false},
        {"device RegistrationError the enumeration lacks: held", kMobileDevice, "RegistrationError",
         [](TCommParams& p) { p.CreateIntegerParam("RegistrationError", 99); }, true},
        {"device Data damaged", kMobileDevice, "Data", PutBytes("Data", garbage), false},
        {"device without Data: the defaults", kMobileDevice, "Data", {}, true},
        {"set config without Config", kSetConfig, "Config", {}, false},
        {"config damaged", kConfig, "Config", PutBytes("Config", garbage), false},
        {"status damaged", kStatus, "Status", PutBytes("Status", garbage), false},
        {"status without DeviceTraffic", kStatus, "Status", PutBytes("Status", statusWithoutTraffic.Serialize()), false},
        {"connections damaged", kStatus, "DeviceConnections", PutBytes("DeviceConnections", garbage), false},
        {"connections not compressed", kStatus, "DeviceConnections", PutBytes("DeviceConnections", [] {
             TMobileCameraServerDeviceConnectionInfoList l;
             l.Add({1, "a", "b", 2, 3});
             return l.Serialize();
         }()), false},
        {"no connections", kStatus, "DeviceConnections", {}, true},
    };
    // Each case saves a fresh sample with one parameter removed or rewritten by SavedWith, then
    // loads that into another fresh sample. Only the edited parameter differs from a good load.
    for (const auto& c : cases) {
        TCommCommandPtr sent = MobileCameraServerSamples().at(c.Sample).Create();
        TCommParams params;
        SavedWith(*sent, c.Param, c.Edit, params);
        TCommCommandPtr target = MobileCameraServerSamples().at(c.Sample).Create();
        EXPECT_EQ(target->LoadParams(params), c.Result) << c.What;
    }

    // A status that does not read leaves the connection list alone.
    auto status = MobileCameraServerSamples().at(kStatus).Make<TCommCommandMCSStatus>();
    TCommParams params;
    SavedWith(*status, "Status", PutBytes("Status", statusWithoutTraffic.Serialize()), params);
    // The list is replaced by one marked entry before loading, so any write to it would show.
    status->DeviceConnections.Clear();
    status->DeviceConnections.Add({9, "kept", "", 0, 0});
    EXPECT_FALSE(status->LoadParams(params));
    ASSERT_EQ(status->DeviceConnections.Count(), 1);
    EXPECT_EQ(status->DeviceConnections[0].Device, "kept");
}

TEST(MobileCameraServerCommands, LoadedValuesMatchTheSent)
{
    RegisterOnce<RegisterMobileCameraServerCommands>();
    auto device = MobileCameraServerSamples().at(kMobileDevice).Make<TCommCommandMCSMobileDevice>();
    // Receive gives back the command rebuilt from its frame, together with whether it loaded.
    auto got = Receive(*device);
    ASSERT_TRUE(got.Loaded);
    const auto& loaded = dynamic_cast<TCommCommandMCSMobileDevice&>(*got.Command);
    // The Integer-coded registration result comes back as the same enumeration value.
    EXPECT_EQ(loaded.RegistrationError, reObjectNotFound);
    EXPECT_EQ(loaded.Data.General.Name, "phone-7");
    EXPECT_FALSE(loaded.Data.General.Active);

    auto config = MobileCameraServerSamples().at(kSetConfig).Make<TCommCommandMCSSetConfig>();
    auto gotConfig = Receive(*config);
    ASSERT_TRUE(gotConfig.Loaded);
    // The SSL part sits three levels deep, inside Config and Network, and still arrives with the
    // sample's values.
    const auto& ssl = dynamic_cast<TCommCommandMCSSetConfig&>(*gotConfig.Command).Config.Network.SSL;
    EXPECT_TRUE(ssl.UseSSL);
    EXPECT_EQ(ssl.StreamPort, 9452);
    EXPECT_EQ(ssl.CipherList, "HIGH:!aNULL");
    EXPECT_EQ(ssl.MinVersion, sslVerTLS1_2);

    auto status = MobileCameraServerSamples().at(kStatus).Make<TCommCommandMCSStatus>();
    auto gotStatus = Receive(*status);
    ASSERT_TRUE(gotStatus.Loaded);
    const auto& s = dynamic_cast<TCommCommandMCSStatus&>(*gotStatus.Command);
    EXPECT_EQ(s.Status.DeviceTraffic, 123456);
    ASSERT_EQ(s.DeviceConnections.Count(), 2);
    EXPECT_EQ(s.DeviceConnections[0].ConnectionTime, 0xFFFFFFFEu);
}
