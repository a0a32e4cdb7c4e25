// The control server's configuration records and its command family: the configuration blob's layout and
// values, its decoding of broken or partial blobs, the commands' wire forms through a frame, and the
// registration of the family.
#include "UFieldCasterControlLibraryServer.h"

#include "CommParamsTestSupport.h"
#include "LibraryTablesTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fc::fccslibtest {

using test::Layout;
using test::ThroughFrame;

// Requires the form to deserialize and returns the named nested bytes block.
TBytes Section(const TBytes& form, const String& name)
{
    TCommParams p;
    EXPECT_TRUE(p.Deserialize(form));
    return p.ReadBytesParam(name, true);
}

// Requires the form to deserialize and returns the named text value, used for fields serialized as
// text.
String StringIn(const TBytes& form, const String& name)
{
    TCommParams p;
    EXPECT_TRUE(p.Deserialize(form));
    return p.ReadStringParam(name, true, "<missing>");
}

// Differs from the defaults pinned below in password, save flag, all four ports, UseSSL and
// MinVersion, so round trips and SetDefaults show real changes.
TFieldCasterControlServerConfigData Sample()
{
    TFieldCasterControlServerConfigData c;
    c.General = {"pass word", true};
    c.Network.AdminPort = 1000;
    c.Network.HTTPPort = 1001;
    // Aggregate order is UseSSL, AdminPort, HTTPPort, CipherList, CryptoGroups, MinVersion,
    // MaxVersion, matching the SSL layout pinned at 565.
    c.Network.SSL = {true, 2000, 2001, "HIGH:!aNULL", "X25519", sslVerTLS1_2, sslVerTLS1_3};
    return c;
}

class FCCSCommands : public ::testing::Test {
protected:
    // Registers the server command family for each test, after the Tables member has been
    // constructed.
    FCCSCommands() { RegisterControlServerCommands(); }
    test::TSavedLibraryTables Tables;
};

// ---- Records -------------------------------------------------------------------------------------------

TEST(ControlServerConfigData, DefaultsAndTlsPorts)
{
    const TFieldCasterControlServerConfigData c;
    EXPECT_EQ(c.General.AdminPassword, "");
    EXPECT_FALSE(c.General.SaveAdminPassword);
    EXPECT_EQ(c.Network.AdminPort, 8656);
    EXPECT_EQ(c.Network.HTTPPort, 8657);
    EXPECT_FALSE(c.Network.SSL.UseSSL);
    EXPECT_EQ(c.Network.SSL.AdminPort, 8456);
    EXPECT_EQ(c.Network.SSL.HTTPPort, 8457);
    EXPECT_EQ(c.Network.SSL.MinVersion, sslVerSSL3);
    EXPECT_EQ(c.Network.SSL.MaxVersion, sslVerMax);
    // TLS listeners exist only while TLS is on.
    EXPECT_EQ(c.Network.SSL.GetAdminPort(), 0);
    EXPECT_EQ(c.Network.SSL.GetHTTPPort(), 0);
    EXPECT_EQ(Sample().Network.SSL.GetAdminPort(), 2000);
    EXPECT_EQ(Sample().Network.SSL.GetHTTPPort(), 2001);

    TFieldCasterControlServerConfigData changed = Sample();
    // SetDefaults returns the whole record, password included, to the default-constructed state.
    changed.SetDefaults();
    EXPECT_EQ(changed, TFieldCasterControlServerConfigData{});
}

TEST(ControlServerConfigData, ValidateLooksAtThePlainPortsOnly)
{
    // Plain ports must lie in 1..65535. The TLS admin port does not affect the result even with
    // UseSSL on: 70000 and 0 both pass.
    struct TCase {
        int32_t AdminPort, HTTPPort, SslAdminPort;
        bool Valid;
    } cases[] = {
        {1, 65535, 8456, true},  {0, 8657, 8456, false},     {8656, 65536, 8456, false},
        {-1, 8657, 8456, false}, {8656, 8657, 70000, true}, {8656, 8657, 0, true},
    };
    for (const auto& c : cases) {
        TFieldCasterControlServerConfigData d;
        d.Network.AdminPort = c.AdminPort;
        d.Network.HTTPPort = c.HTTPPort;
        d.Network.SSL.UseSSL = true;
        d.Network.SSL.AdminPort = c.SslAdminPort;
        EXPECT_EQ(d.Validate(), c.Valid) << c.AdminPort << " " << c.HTTPPort << " " << c.SslAdminPort;
        // The network section's own Validate gives the same answer, so the record's result follows
        // the network checks here.
        EXPECT_EQ(d.Network.Validate(), c.Valid);
    }
    // A default General section validates, empty password included.
    EXPECT_TRUE(TFieldCasterControlServerConfigDataGeneral{}.Validate());
}

TEST(ControlServerConfigData, BlobLayoutAndValues)
{
    const TBytes blob = Sample().Serialize();
    // Layout lists each parameter as name:Type in serialized order.
    EXPECT_EQ(Layout(blob), "General:Bytes Network:Bytes");

    const TBytes general = Section(blob, "General");
    EXPECT_EQ(Layout(general), "AdminPassword:String SaveAdminPassword:String");
    EXPECT_EQ(StringIn(general, "AdminPassword"), "pass word");
    // SaveAdminPassword travels as the text "True", not as a boolean parameter.
    EXPECT_EQ(StringIn(general, "SaveAdminPassword"), "True");

    const TBytes network = Section(blob, "Network");
    EXPECT_EQ(Layout(network), "AdminPort:Integer HTTPPort:Integer SSL:Bytes");
    TCommParams n;
    ASSERT_TRUE(n.Deserialize(network));
    EXPECT_EQ(n.ReadIntegerParam("AdminPort"), 1000);
    EXPECT_EQ(n.ReadIntegerParam("HTTPPort"), 1001);

    const TBytes ssl = Section(network, "SSL");
    EXPECT_EQ(Layout(ssl), "UseSSL:String AdminPort:Integer HTTPPort:Integer CipherList:String "
                           "CryptoGroups:String MinVersion:String MaxVersion:String");
    EXPECT_EQ(StringIn(ssl, "UseSSL"), "True");
    EXPECT_EQ(StringIn(ssl, "CipherList"), "HIGH:!aNULL");
    // The TLS versions travel as their enumerator names in text.
    EXPECT_EQ(StringIn(ssl, "MinVersion"), "sslVerTLS1_2");
    EXPECT_EQ(StringIn(ssl, "MaxVersion"), "sslVerTLS1_3");

    TFieldCasterControlServerConfigData back;
    EXPECT_TRUE(back.Deserialize(blob));
    EXPECT_EQ(back, Sample());
}

TEST(ControlServerConfigData, DecodingBrokenBlobs)
{
    const TFieldCasterControlServerConfigData sample = Sample();
    // Holds only General, with no Network block.
    TCommParams good;
    good.CreateBytesParam("General", Section(sample.Serialize(), "General"));

    // "Network" without its required ports: General is taken, the result is false.
    TCommParams partial;
    partial.CreateBytesParam("General", Section(sample.Serialize(), "General"));
    TCommParams noPorts;
    noPorts.CreateStringParam("Other", "x");
    partial.CreateBytesParam("Network", noPorts.Serialize());

    // "General" that is not a container reads as its defaults (its two texts are optional), so the blob
    // decodes; SaveAdminPassword False then keeps any stored password.
    TCommParams badGeneral;
    badGeneral.CreateBytesParam("General", TBytes{0});
    badGeneral.CreateBytesParam("Network", Section(sample.Serialize(), "Network"));

    struct TCase {
        const char* Name;
        TBytes Blob;
        bool Result;
        String Password;
        int32_t AdminPort;
    } cases[] = {
        {"not a container", TBytes{1, 2, 3}, false, "", 8656},
        {"empty", TBytes{}, false, "", 8656},
        {"General only", good.Serialize(), false, "pass word", 8656},
        {"Network without ports", partial.Serialize(), false, "pass word", 8656},
        {"General not a container", badGeneral.Serialize(), true, "", 1000},
        {"whole", sample.Serialize(), true, "pass word", 1000},
    };
    for (const auto& c : cases) {
        // Each case starts from the sample with password "before" and AdminPort 1000. A failing
        // blob still ends with password "" and AdminPort 8656, so Deserialize resets to defaults
        // before reading. General is applied even when Network then fails.
        TFieldCasterControlServerConfigData d = Sample();
        d.General.AdminPassword = "before";
        EXPECT_EQ(d.Deserialize(c.Blob), c.Result) << c.Name;
        EXPECT_EQ(d.General.AdminPassword, c.Password) << c.Name;
        EXPECT_EQ(d.Network.AdminPort, c.AdminPort) << c.Name;
    }
}

// ---- Commands ------------------------------------------------------------------------------------------

TEST_F(FCCSCommands, FamilyIsRegisteredByName)
{
    const char* names[] = {"TCommCommandFCCSLogin",
                           "TCommCommandFCCSLoginRequired",
                           "TCommCommandFCCSLoginResponse",
                           "TCommCommandFCCSPing",
                           "TCommCommandFCCSPong",
                           "TCommCommandFCCSServerConfig",
                           "TCommCommandFCCSGetServerConfig",
                           "TCommCommandFCCSSetServerConfig",
                           "TCommCommandFCCSSetServerConfigResponse",
                           "TCommCommandFCCSResetAdminPassword",
                           "TCommCommandFCCSResetAdminPasswordResponse"};
    ASSERT_NE(CommandMapping(), nullptr);
    // The mapping holds exactly these 11 names.
    EXPECT_EQ(CommandMapping()->Count(), std::size(names));
    for (const char* name : names) {
        TCommParams none;
        // Each command is created from an empty parameter set and reports the same name it was
        // created with.
        TCommCommandPtr command = CreateCommCommand(name, none);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->CommandName(), name);
    }
}

TEST_F(FCCSCommands, UnitStartUpQueuesTheRegistration)
{
    // A local saved-tables object wraps this check inside the fixture's own.
    const test::TSavedLibraryTables tables;
    InitUFieldCasterControlLibraryServer();
    RunCommandRegistrations();
    TCommParams none;
    // Lookup by an all-lowercase name succeeds once the queued registrations have run, so name
    // matching ignores case.
    EXPECT_NE(CreateCommCommand("tcommcommandfccsping", none), nullptr);
}

TEST_F(FCCSCommands, LoginFamilyWireForms)
{
    TCommCommandFCCSLogin login("admin", "CN", "AUTH", "1.0");
    EXPECT_EQ(Layout(login.GetParams()), "Username:String CNOnce:String Auth:String Version:String");
    auto back = ThroughFrame(login);
    auto* l = dynamic_cast<TCommCommandFCCSLogin*>(back.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Username, "admin");
    EXPECT_EQ(l->CNOnce, "CN");
    EXPECT_EQ(l->Auth, "AUTH");
    EXPECT_EQ(l->Version, "1.0");
    // Loaded is set after the four login texts decode.
    EXPECT_TRUE(l->Loaded);

    TCommCommandFCCSLoginRequired required("NONCE", "1.0");
    EXPECT_EQ(Layout(required.GetParams()), "NOnce:String Version:String");

    TCommCommandFCCSLoginResponse yes(true);
    EXPECT_EQ(Layout(yes.GetParams()), "OK:String");
    // OK travels as the text "True".
    EXPECT_EQ(yes.GetParams().ReadStringParam("OK", true), "True");
    auto answer = ThroughFrame(yes);
    EXPECT_TRUE(dynamic_cast<TCommCommandFCCSLoginResponse&>(*answer).OK);

    TCommCommandFCCSPing ping;
    EXPECT_EQ(ping.GetParams().Count(), 0);
}

TEST_F(FCCSCommands, ChangeRepliesCarryTheReasonOfARefusalOnly)
{
    // One shared helper checks the reply layout of both change responses.
    test::ExpectChangeReplyRows<TCommCommandFCCSSetServerConfigResponse>();
    test::ExpectChangeReplyRows<TCommCommandFCCSResetAdminPasswordResponse>();
}

TEST_F(FCCSCommands, ConfigCommandsCarryTheBlob)
{
    TCommCommandFCCSServerConfig config(Sample());
    EXPECT_EQ(Layout(config.GetParams()), "Config:Bytes");
    // The Config parameter holds exactly the record's own Serialize() bytes.
    EXPECT_EQ(config.GetParams().ReadBytesParam("Config", true), Sample().Serialize());
    auto back = ThroughFrame(config);
    EXPECT_EQ(dynamic_cast<TCommCommandFCCSServerConfig&>(*back).Config, Sample());

    TCommCommandFCCSSetServerConfig set(Sample());
    EXPECT_EQ(Layout(set.GetParams()), "Config:Bytes");
    auto setBack = ThroughFrame(set);
    auto& s = dynamic_cast<TCommCommandFCCSSetServerConfig&>(*setBack);
    EXPECT_TRUE(s.ConfigLoaded);
    EXPECT_EQ(s.Config, Sample());
}

TEST_F(FCCSCommands, UndecodableConfigIsMarked)
{
    // The three cases are an absent Config, bytes that are not a container, and an integer in
    // place of bytes.
    struct TCase {
        const char* Name;
        std::function<void(TCommParams&)> Fill;
    } cases[] = {
        {"no Config", [](TCommParams&) {}},
        {"Config not a container", [](TCommParams& p) { p.CreateBytesParam("Config", TBytes{0}); }},
        {"Config of the wrong type", [](TCommParams& p) { p.CreateIntegerParam("Config", 5); }},
    };
    for (const auto& c : cases) {
        TCommParams p;
        c.Fill(p);
        TCommCommandFCCSSetServerConfig set;
        // Both commands refuse the same inputs. The set command also leaves ConfigLoaded false.
        EXPECT_FALSE(set.LoadParams(p)) << c.Name;
        EXPECT_FALSE(set.ConfigLoaded) << c.Name;
        TCommCommandFCCSServerConfig config;
        EXPECT_FALSE(config.LoadParams(p)) << c.Name;
    }
}

} // namespace fc::fccslibtest
