/*
 * Checks the audio output device group list, the commands that carry groups, and the process-wide
 * G.726 switch read from the registry store. The list keeps its groups sorted by name without
 * regard to case, one per name. Adding groups one by one, loading a serialized raw list, and
 * Assign must all end the same way, with the last group of each name winning. Commands are checked
 * through the Layout of their saved field tables and through a round trip in a frame. The switch
 * fixture points the default registry store at a temporary file and sets the switch before and
 * after each test, because its value outlives a test.
 */
#include "UAudioLibrary.h"

#include "CommParamsTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "ListTestSupport.h"
#include "TestFiles.h"
#include "UFuncoesCrypt.h"
#include "ULibrary.h"
#include "UMediaFlags.h"
#include "URegistryStore.h"
#include "UTConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace fc;
using namespace fc::test;

namespace {

// Builds a group from a name, an optional description and optional device bytes; the devices are
// moved in.
TAudioOutputDeviceGroupData Group(const String& Name, const String& Description = "", TBytes Devices = {})
{
    TAudioOutputDeviceGroupData g;
    g.Name = Name;
    g.Description = Description;
    g.Devices = std::move(Devices);
    return g;
}

} // namespace

TEST(AudioOutputGroups, ListStaysSortedWithOneGroupPerName)
{
    TAudioOutputDeviceGroupDataList list;
    EXPECT_EQ(list.IndexOf("any"), -1);
    // Add returns the index where the group ends up. "lobby" lands at 0 in the empty list.
    // "Garage" sorts before it ignoring case and takes 0. "yard" goes to the end at 2. "Office"
    // slots between "lobby" and "yard" at 2, pushing "yard" to 3.
    EXPECT_EQ(list.Add(Group("lobby", "first")), 0);
    EXPECT_EQ(list.Add(Group("Garage")), 0);
    EXPECT_EQ(list.Add(Group("yard")), 2);
    EXPECT_EQ(list.Add(Group("Office")), 2);
    EXPECT_EQ(Names(list), (std::vector<String>{"Garage", "lobby", "Office", "yard"}));

    // Same name in other letters: overwritten in place, new spelling kept, count unchanged.
    EXPECT_EQ(list.Add(Group("LOBBY", "second", {9})), 1);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list[1].Name, "LOBBY");
    EXPECT_EQ(list[1].Description, "second");
    EXPECT_EQ(list[1].Devices, TBytes{9});

    // Lookups ignore case. "a", "m" and "zzz" fall before, between and after the stored names and,
    // like the empty name, find nothing.
    const std::pair<const char*, int> lookups[] = {{"garage", 0}, {"Lobby", 1}, {"OFFICE", 2}, {"Yard", 3},
                                                   {"a", -1},     {"m", -1},    {"zzz", -1},   {"", -1}};
    for (const auto& [name, index] : lookups) EXPECT_EQ(list.IndexOf(name), index) << name;
}

// A load keeps one group per name, the last to come, at its sorted place, as adding them one by one does.
TEST(AudioOutputGroups, LoadKeepsTheLastGroupOfEachName)
{
    TSerializableSimpleDataList<TAudioOutputDeviceGroupData> source; // as they came, names repeated
    for (const auto& [name, description] : std::vector<std::pair<String, String>>{
             {"yard", "1"}, {"Lobby", "2"}, {"garage", "3"}, {"LOBBY", "4"}, {"Yard", "5"}, {"lobby", "6"}})
        source.Add(Group(name, description));
    // Traced: yard(1), Lobby(2), garage(3), LOBBY(4), Yard(5), lobby(6) give garage(3), then
    // lobby(6) replacing Lobby and LOBBY, then Yard(5) replacing yard; the checks read these back
    // by description.
    TAudioOutputDeviceGroupDataList loaded, added;
    ASSERT_TRUE(loaded.Deserialize(source.Serialize()));
    for (const auto& g : source) added.Add(g);
    for (const auto* list : {&loaded, &added}) {
        EXPECT_EQ(Names(*list), (std::vector<String>{"garage", "lobby", "Yard"}));
        EXPECT_EQ((*list)[1].Description, "6");
        EXPECT_EQ((*list)[2].Description, "5");
    }
}

// Loaded or assigned in any order, the groups come out as a stable sort by the list's own comparison, keeping
// the last group of each name.
TEST(AudioOutputGroups, LoadInAnyOrderGivesTheComparisonsOrder)
{
    // Derives from the list only to make CompareItems public through the using-declaration, so the
    // expected order comes from the list's own comparison.
    struct TExposed : TAudioOutputDeviceGroupDataList {
        using TAudioOutputDeviceGroupDataList::CompareItems;
    };
    const TExposed order;
    auto compare = [&](const TAudioOutputDeviceGroupData& a, const TAudioOutputDeviceGroupData& b) {
        return order.CompareItems(a, b);
    };
    // SCOPED_TRACE labels each failure with the case's first name, or "(none)" for the empty case.
    for (const std::vector<String>& names : SortOrderCases()) {
        SCOPED_TRACE(names.empty() ? String("(none)") : names[0]);
        TSerializableSimpleDataList<TAudioOutputDeviceGroupData> source; // as they came; the description numbers them
        std::vector<TAudioOutputDeviceGroupData> groups;
        for (const String& name : names) {
            // Each description is the group's arrival index, so the checks can tell which of two
            // equal names survived.
            groups.push_back(Group(name, std::to_string(groups.size())));
            source.Add(groups.back());
        }
        std::vector<TAudioOutputDeviceGroupData> expected;
        // A stable sort keeps equal names in arrival order, so dropping the previous entry
        // whenever the next one compares equal leaves the last arrival of each name. For "b" then
        // "B", the sorted run is b(0), B(1), and only B(1) stays.
        for (const auto& g : StablySorted(groups, compare)) {
            if (!expected.empty() && compare(expected.back(), g) == 0) expected.pop_back();
            expected.push_back(g);
        }
        TAudioOutputDeviceGroupDataList loaded, assigned;
        ASSERT_TRUE(loaded.Deserialize(source.Serialize()));
        // Assign copies from the raw list, which still holds the duplicates, so it must sort and
        // collapse them the same way a load does.
        assigned.Assign(&source);
        for (const auto* list : {&loaded, &assigned}) {
            ASSERT_EQ(list->Count(), static_cast<int>(expected.size()));
            for (int i = 0; i < list->Count(); ++i) {
                EXPECT_EQ((*list)[i].Name, expected[size_t(i)].Name) << i;
                EXPECT_EQ((*list)[i].Description, expected[size_t(i)].Description) << i;
            }
        }
    }
}

TEST(AudioOutputGroups, GroupBlobIsItsFieldTable)
{
    const TAudioOutputDeviceGroupData g = Group("Hall", "Front hall", {1, 2, 3});
    TCommParams params;
    // The group's serialized form is itself a parameter container, so it parses as TCommParams,
    // and Layout lists each field as name and kind in write order.
    ASSERT_TRUE(params.Deserialize(g.Serialize()));
    EXPECT_EQ(Layout(params), "Name:String Description:String Devices:Bytes");
    TAudioOutputDeviceGroupData back;
    ASSERT_TRUE(back.Deserialize(g.Serialize()));
    EXPECT_EQ(back.Name, "Hall");
    EXPECT_EQ(back.Description, "Front hall");
    EXPECT_EQ(back.Devices, (TBytes{1, 2, 3}));
}

TEST(AudioCommands, NameCommandsTravelByTheirFieldTables)
{
    // Registers the audio command classes once for the process, before any command is rebuilt from
    // a frame.
    RegisterOnce<RegisterAudioCommands>();
    TCommCommandGetAudioOutputDeviceGroup get("Hall");
    auto gotGet = ThroughFrameAs<TCommCommandGetAudioOutputDeviceGroup>(get);
    EXPECT_EQ(Layout(SavedForm(get)), "Name:String");
    EXPECT_EQ(gotGet->Name, "Hall");

    TCommCommandDelAudioOutputDeviceGroup del("Yard");
    auto gotDel = ThroughFrameAs<TCommCommandDelAudioOutputDeviceGroup>(del);
    EXPECT_EQ(Layout(SavedForm(del)), "Name:String");
    EXPECT_EQ(gotDel->Name, "Yard");

    TCommCommandGetAudioOutputDeviceGroupDataList getList;
    ThroughFrameAs<TCommCommandGetAudioOutputDeviceGroupDataList>(getList);
    EXPECT_EQ(Layout(SavedForm(getList)), "");
}

TEST(AudioCommands, GroupCommandsCarryOnlyTheGroupBlob)
{
    RegisterOnce<RegisterAudioCommands>();
    const TAudioOutputDeviceGroupData g = Group("Hall", "Front", {4, 5});

    TCommCommandAudioOutputDeviceGroup reply(g);
    reply.RegistrationError = reObjectNotFound; // not carried
    auto gotReply = ThroughFrameAs<TCommCommandAudioOutputDeviceGroup>(reply);
    EXPECT_EQ(Layout(SavedForm(reply)), "Data:Bytes");
    EXPECT_EQ(gotReply->Data.Name, "Hall");
    EXPECT_EQ(gotReply->Data.Devices, (TBytes{4, 5}));
    // The received copy holds reNone because the error never enters the saved form, whose only
    // field is Data.
    EXPECT_EQ(gotReply->RegistrationError, reNone);

    TCommCommandSetAudioOutputDeviceGroup set(g);
    auto gotSet = ThroughFrameAs<TCommCommandSetAudioOutputDeviceGroup>(set);
    EXPECT_EQ(Layout(SavedForm(set)), "Data:Bytes");
    EXPECT_EQ(gotSet->Data.Description, "Front");
}

TEST(AudioCommands, GroupListTravelsCompressed)
{
    RegisterOnce<RegisterAudioCommands>();
    TCommCommandAudioOutputDeviceGroupDataList command;
    command.List.Add(Group("b", "", {1}));
    command.List.Add(Group("A", "first"));
    auto got = ThroughFrameAs<TCommCommandAudioOutputDeviceGroupDataList>(command);
    EXPECT_EQ(Layout(SavedForm(command)), "List:Bytes");
    EXPECT_EQ(Names(got->List), (std::vector<String>{"A", "b"}));
    EXPECT_EQ(got->List[1].Devices, TBytes{1});

    // The blob is the list's own form, zlib-compressed.
    TCommParams params;
    // Saves the command directly to look inside the List bytes. Once decompressed, they parse as
    // the list's own container, with the count under CO and the first record under REC0.
    command.SaveParams(params);
    TCommParams inner;
    ASSERT_TRUE(inner.Deserialize(ZDecompressBytes(params.ReadBytesParam("List"))));
    EXPECT_EQ(inner.ReadIntegerParam("CO"), 2);
    EXPECT_TRUE(inner.ParamExists("REC0"));
}

TEST(AudioCommands, GroupListLoadFailsOnDamageAndAcceptsAMissingList)
{
    TCommCommandAudioOutputDeviceGroupDataList command;
    command.List.Add(Group("kept"));
    TCommParams damaged;
    // Bytes that do not inflate make LoadParams answer false. The list is emptied regardless, so
    // the group added above is gone.
    damaged.CreateBytesParam("List", TBytes{0x78, 0x9C, 1, 2, 3});
    EXPECT_FALSE(command.LoadParams(damaged));
    EXPECT_EQ(command.List.Count(), 0);

    command.List.Add(Group("kept"));
    TCommParams missing;
    // A missing List is accepted but still empties the list, so the load does not keep what the
    // command held before.
    EXPECT_TRUE(command.LoadParams(missing));
    EXPECT_EQ(command.List.Count(), 0);

    // An optional value of another kind reads as missing.
    command.List.Add(Group("kept"));
    TCommParams wrongKind;
    wrongKind.CreateStringParam("List", "x");
    EXPECT_TRUE(command.LoadParams(wrongKind));
    EXPECT_EQ(command.List.Count(), 0);
}

// ---- The G.726 naming switch

namespace {

class G726SwitchTest : public ::testing::Test {
protected:
    // Each test gets its own store file under Dir, and the switch starts set whatever an earlier
    // test left behind.
    void SetUp() override
    {
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
        SetG726ReinterpretMIMEAsBigEndian(true);
    }
    void TearDown() override
    {
        // The switch is process state that later tests see, so it is set back here; clearing the
        // path detaches the default store from the test directory.
        SetG726ReinterpretMIMEAsBigEndian(true);
        TRegistryStore::Default().SetPath("");
    }
    // Opens the G.726 key under Hive with the create flag set, and writes the Boolean only when
    // WithValue is true. A failing ASSERT here leaves only this helper, not the calling test.
    void Write(THive Hive, bool WithValue, bool Value)
    {
        TConfig config;
        config.SetRootKey(Hive);
        ASSERT_TRUE(config.Open(kG726EndianKey, true));
        if (WithValue) {
            ASSERT_TRUE(config.WriteBoolean(kG726EndianValue, Value));
        }
    }
    // Constructed before SetUp runs, so its Path is ready when the store is pointed at it.
    fc::test::TTempDir Dir{"fcaudio"};
};

} // namespace

TEST_F(G726SwitchTest, ReadFromTheMachineKeyDefaultingToSet)
{
    EXPECT_TRUE(G726ReinterpretMIMEAsBigEndian()); // the process starts with it set
    ReadG726EndianSwitch();
    EXPECT_TRUE(G726ReinterpretMIMEAsBigEndian()); // nothing stored

    // The machine key opens (it is made when missing), so the user's value is not consulted.
    Write(THive::CurrentUser, true, false);
    ReadG726EndianSwitch();
    EXPECT_TRUE(G726ReinterpretMIMEAsBigEndian());

    // Once the machine key holds false, that value is taken and the switch clears; writing true
    // sets it again.
    Write(THive::LocalMachine, true, false);
    ReadG726EndianSwitch();
    EXPECT_FALSE(G726ReinterpretMIMEAsBigEndian());

    Write(THive::LocalMachine, true, true);
    ReadG726EndianSwitch();
    EXPECT_TRUE(G726ReinterpretMIMEAsBigEndian());
}

TEST_F(G726SwitchTest, TheUnitsStartProcedureReadsTheSwitch)
{
    Write(THive::LocalMachine, true, false);
    const test::TSavedLibraryTables tables;
    // After the unit is initialised, the switch still holds its start value. The stored false
    // takes effect only once the start procedures run.
    InitAudioLibraryUnit();
    EXPECT_TRUE(G726ReinterpretMIMEAsBigEndian()); // not before start-up
    for (const auto& proc : StartProcs()) proc();
    EXPECT_FALSE(G726ReinterpretMIMEAsBigEndian());
    for (const auto& proc : StopProcs()) proc();
    EXPECT_FALSE(G726ReinterpretMIMEAsBigEndian()); // read once, kept for the process
}
