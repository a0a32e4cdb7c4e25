/*
 * Tests the system-object records and commands: the layout each command saves and its round trip
 * through a frame, the layouts of blobs nested inside parameters, the sorting identity text,
 * decoding of a single object blob, the group table a TSystemObjectDataList keeps beside its
 * items, and loads a peer can make fail. Each test builds its inputs from the shared sample
 * helpers and checks results through Layout, InnerBytes and TCommParams reads. The two tests that
 * hand whole sample sets to the shared helpers first call RegisterOnce with the family's
 * registration routine.
 */
#include "USystemObjectsLibrary.h"

#include "CommParamsTestSupport.h"
#include "RecordFamilySamples.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

TEST(SystemObjectsLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterSystemObjectsCommands>();
    ExpectLayoutsAndRoundTrips(SystemObjectsSamples());
}

TEST(SystemObjectsLayout, BlobsInsideTheParameters)
{
    // Each identifier comes from a different SampleKEVA number, so a blob read back can be matched
    // to the field that produced it; "South" names "North" (key 4) as its parent, and "North" has
    // an empty parent.
    TCommCommandSystemObjects objects(SampleKEVA(1), SampleObject(soCamera, 1, "Gate"));
    TCommCommandGetSystemObject get(SampleKEVA(2), sqUser, soMap, SampleKEVA(3), "Floor");
    TCommCommandSystemObjectGroups groups(soCameraGroup);
    groups.Groups.Add(TSystemObjectGroupData::Create(SampleKEVA(4), "North", TKEVA{}));
    TCommCommandSystemObjectGroup group(TSystemObjectGroupData::Create(SampleKEVA(5), "South", SampleKEVA(4)));

    // "Objects" and "Groups" must be inflated before their layout can be read, while the reference
    // list of the get command is read as saved.
    const TBytes objectsList = ZDecompressBytes(InnerBytes(SavedForm(objects), "Objects"));
    const TBytes idList = InnerBytes(SavedForm(get), "Objects");
    const TBytes groupList = ZDecompressBytes(InnerBytes(SavedForm(groups), "Groups"));
    const struct {
        const char* What;
        TBytes Form;
        const char* Layout;
    } cases[] = {
        // Compressed lists inflate to the generic list, items numbered from 0.
        {"objects list (zlib)", objectsList, "CO:Integer REC0:Bytes"},
        {"groups list (zlib)", groupList, "CO:Integer REC0:Bytes"},
        // The reference list travels plain.
        {"reference list (plain)", idList, "CO:Integer REC0:Bytes"},
        // The object blob carries identifiers as 16 raw bytes ...
        {"object blob", InnerBytes(objectsList, "REC0"),
         "ObjectType:Integer ObjectKEVA:Bytes ObjectName:String ObjectDescription:String ObjectGroup:Bytes "
         "ObjectData:Bytes"},
        // ... the group and reference blobs as the 36-character text.
        {"group blob", InnerBytes(groupList, "REC0"), "KEVA:String Name:String Parent:String"},
        {"group reply blob", InnerBytes(SavedForm(group), "Data"), "KEVA:String Name:String Parent:String"},
        {"reference blob", InnerBytes(idList, "REC0"), "ObjectKEVA:String ObjectName:String"},
    };
    // Layout lists each parameter as "Name:Kind" in saved order, so a renamed, reordered or
    // retyped field fails here, tagged with the case name.
    for (const auto& c : cases) EXPECT_EQ(Layout(c.Form), c.Layout) << c.What;

    // Reading values back shows the two identifier encodings: the object blob holds ToBytes of key
    // 1, and the reference blob holds ToString of key 3.
    TCommParams object;
    ASSERT_TRUE(object.Deserialize(InnerBytes(objectsList, "REC0")));
    EXPECT_EQ(object.ReadBytesParam("ObjectKEVA"), SampleKEVA(1).ToBytes());
    EXPECT_EQ(object.ReadIntegerParam("ObjectType"), 1);
    TCommParams ref;
    ASSERT_TRUE(ref.Deserialize(InnerBytes(idList, "REC0")));
    EXPECT_EQ(ref.ReadStringParam("ObjectKEVA"), SampleKEVA(3).ToString());
}

TEST(SystemObjects, KeyTextsAndSortingIdentity)
{
    // The text an empty TKEVA gives, as the cases below use it.
    const String zero = "00000000-0000-0000-0000-000000000000";
    // The identity is the kind's name, then the identifier text, then the object name only when
    // the identifier is empty; e.g. a camera with key 1 gives "CAMERA" plus the key text and drops
    // "Gate", while an empty key keeps it. soUnknown and 25 have no name, so they get no prefix.
    const struct {
        TSystemObjectType Type;
        TKEVA KEVA;
        const char* Name;
        String Ident;
    } cases[] = {
        {soCamera, SampleKEVA(1), "Gate", "CAMERA" + SampleKEVA(1).ToString()},
        {soCamera, TKEVA{}, "Gate", "CAMERA" + zero + "Gate"},
        {soTervalonServer, SampleKEVA(2), "", "SERVER" + SampleKEVA(2).ToString()},
        {soWebPage, TKEVA{}, "", "WEBPAGE" + zero},
        {soUnknown, TKEVA{}, "x", zero + "x"},
        {static_cast<TSystemObjectType>(25), TKEVA{}, "x", zero + "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(TSystemObjectData::GetSortingIdent(c.Type, c.KEVA, c.Name), c.Ident);
    // Kind names are upper case with underscores between words; -1 has no name and gives an empty
    // string.
    EXPECT_EQ(SystemObjectTypeToName(soAudioOutputDeviceGroup), "AUDIO_OUTPUT_DEVICE_GROUP");
    EXPECT_EQ(SystemObjectTypeToName(soLPRPlateCategoryGroup), "LPR_PLATE_CATEGORY_GROUP");
    EXPECT_EQ(SystemObjectTypeToName(static_cast<TSystemObjectType>(-1)), "");
}

TEST(SystemObjects, ObjectBlobDecoding)
{
    const TSystemObjectData full = SampleObject(soCamera, 1, "Gate");
    // Copies the full blob with one named parameter removed, so each case differs from a valid
    // blob in exactly one field.
    const auto without = [&](const char* name) {
        TCommParams p;
        p.Deserialize(full.Serialize());
        p.DeleteParam(name);
        return p.Serialize();
    };
    // Like without, but applies any edit, such as replacing a parameter with another type or size.
    const auto with = [&](auto edit) {
        TCommParams p;
        p.Deserialize(full.Serialize());
        edit(p);
        return p.Serialize();
    };
    const struct {
        const char* What;
        TBytes Form;
        bool Ok;
        TKEVA KEVA;
        // Defaults to soCamera, so only the cases that change the kind need to give one.
        int Kind = soCamera;
    } cases[] = {
        {"whole", full.Serialize(), true, SampleKEVA(1)},
        {"no identifier", without("ObjectKEVA"), true, TKEVA{}},
        {"no group", without("ObjectGroup"), true, SampleKEVA(1)},
        {"15-byte identifier", with([](TCommParams& p) { p.DeleteParam("ObjectKEVA"); p.CreateBytesParam("ObjectKEVA", TBytes(15, 7)); }), true,
         TKEVA{}},
        {"no description", without("ObjectDescription"), false, {}},
        {"no name", without("ObjectName"), false, {}},
        {"no data", without("ObjectData"), false, {}},
        {"no kind", without("ObjectType"), false, {}},
        {"kind as text", with([](TCommParams& p) { p.DeleteParam("ObjectType"); p.CreateStringParam("ObjectType", "soCamera"); }), false, {}},
        // A kind is held in 8 bits, named or not.
        {"kind past the last", with([](TCommParams& p) { p.DeleteParam("ObjectType"); p.CreateIntegerParam("ObjectType", 25); }), true,
         SampleKEVA(1), 25},
        {"negative kind", with([](TCommParams& p) { p.DeleteParam("ObjectType"); p.CreateIntegerParam("ObjectType", -1); }), true,
         SampleKEVA(1), 255},
        {"kind past 8 bits", with([](TCommParams& p) { p.DeleteParam("ObjectType"); p.CreateIntegerParam("ObjectType", 257); }), true,
         SampleKEVA(1), 1},
        {"a name sent twice", with([](TCommParams& p) { p.CreateStringParam("objectname", "Gate"); }), false, {}},
        {"not a container", TBytes{1, 2, 3}, false, {}},
        {"empty", TBytes{}, false, {}},
    };
    // Missing identifier or group still decodes, and a 15-byte identifier decodes as an empty key;
    // a missing name, description, data or kind fails, as does a text kind, a second "objectname"
    // differing only in case, or bytes that are not a container.
    for (const auto& c : cases) {
        TSystemObjectData d;
        // Preset to soMap so a successful load is seen to overwrite the kind rather than leave it.
        d.ObjectType = soMap;
        EXPECT_EQ(d.Deserialize(c.Form), c.Ok) << c.What;
        // The kind is held in 8 bits: 25 stays 25, -1 becomes 255 and 257 becomes 1.
        if (c.Ok) {
            EXPECT_EQ(d.ObjectKEVA, c.KEVA) << c.What;
            EXPECT_EQ(d.ObjectName, "Gate") << c.What;
            EXPECT_EQ(static_cast<int>(d.ObjectType), c.Kind) << c.What;
            TCommParams saved;
            // Saving again shows the 8-bit kind, not the integer that was sent, is what goes back
            // out.
            ASSERT_TRUE(saved.Deserialize(d.Serialize()));
            EXPECT_EQ(saved.ReadIntegerParam("ObjectType"), c.Kind) << c.What;
        }
    }
}

// ---- The group table kept in step with the list

namespace {

// Sorting the names makes the check independent of the order the group table yields its entries.
std::vector<String> GroupNames(const TSystemObjectDataList& list)
{
    std::vector<String> names;
    for (const auto& [keva, group] : list.Groups()) names.push_back(group.Name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SystemObjectDataList, GroupTableFollowsAddDeleteAndClear)
{
    TSystemObjectDataList list;
    list.Add(SampleObject(soCamera, 1, "Gate"));
    list.Add(SampleObject(soCameraGroup, 2, "Yard"));
    // This overload builds the object from its fields; here a camera group under "Yard" (key 2).
    list.Add(soCameraGroup, SampleKEVA(3), "North", "", SampleKEVA(2), {});
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(GroupNames(list), (std::vector<String>{"North", "Yard"}));
    TSystemObjectGroupData north;
    ASSERT_TRUE(list.Groups().TryGetValue(SampleKEVA(3), north));
    EXPECT_EQ(north.Parent, SampleKEVA(2));

    // A camera group added twice is refused before it enters the list.
    EXPECT_THROW(list.Add(SampleObject(soCameraGroup, 2, "Yard again")), EListError);
    // The count is unchanged, so the refused duplicate left no item behind.
    EXPECT_EQ(list.Count(), 3);
    // The same identifier under another kind is not a group.
    list.Add(SampleObject(soMap, 2, "Map"));
    EXPECT_EQ(list.Count(), 4);
    // The map keeps key 2 in the list but adds no table entry.
    EXPECT_EQ(list.Groups().Count(), 2);

    // -1, 4 (equal to Count) and 100 are all out of range; Delete ignores them without throwing
    // and the table keeps both groups.
    for (int index : {-1, 4, 100}) {
        list.Delete(index);
        EXPECT_EQ(list.Count(), 4);
        EXPECT_EQ(list.Groups().Count(), 2);
    }
    // The list is unsorted, so index 1 is the second item added; deleting it also drops key 2 from
    // the group table, which lets key 2 be added again below.
    list.Delete(1); // Yard
    EXPECT_EQ(GroupNames(list), (std::vector<String>{"North"}));
    EXPECT_EQ(list.Count(), 3);
    list.Add(SampleObject(soCameraGroup, 2, "Yard back"));
    EXPECT_EQ(GroupNames(list), (std::vector<String>{"North", "Yard back"}));

    // Clear empties the group table along with the items.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Groups().Count(), 0);
}

TEST(SystemObjectDataList, AssignRebuildsTheTableAndRestoresTheSortedFlag)
{
    TSystemObjectDataList source;
    source.Add(SampleObject(soUser, 1, "zed"));
    source.Add(SampleObject(soCameraGroup, 2, "Yard"));
    source.Add(SampleObject(soCamera, 3, "Gate"));

    // The list already holds "Old" before Assign, to show that Assign replaces the contents rather
    // than appending.
    TSystemObjectDataList sorted;
    sorted.SetSorted(true);
    sorted.Add(SampleObject(soCameraGroup, 9, "Old"));
    sorted.Assign(&source);
    // Assign keeps the target's sorted setting and sorts the copied items by their key text.
    EXPECT_TRUE(sorted.Sorted());
    ASSERT_EQ(sorted.Count(), 3);
    // Sorted by key text: CAMERA, CAMERA_GROUP, USER.
    EXPECT_EQ(sorted[0].ObjectName, "Gate");
    EXPECT_EQ(sorted[1].ObjectName, "Yard");
    EXPECT_EQ(sorted[2].ObjectName, "zed");
    EXPECT_EQ(GroupNames(sorted), (std::vector<String>{"Yard"}));

    // An unsorted target keeps the source's order, so "zed", added first, stays first.
    TSystemObjectDataList unsorted;
    unsorted.Assign(&source);
    EXPECT_FALSE(unsorted.Sorted());
    EXPECT_EQ(unsorted[0].ObjectName, "zed");

    // A null source empties both the items and the group table.
    unsorted.Assign(nullptr);
    EXPECT_EQ(unsorted.Count(), 0);
    EXPECT_EQ(unsorted.Groups().Count(), 0);

    // A source holding one camera group twice: the second is refused, and the flag comes back all the same.
    TSerializableSimpleDataList<TSystemObjectData> twice;
    twice.Add(SampleObject(soUser, 1, "zed"));
    twice.Add(SampleObject(soCameraGroup, 2, "Yard"));
    twice.Add(SampleObject(soCameraGroup, 2, "Yard"));
    TSystemObjectDataList target;
    target.SetSorted(true);
    // Assign throws on the second "Yard"; the two items copied before it stay, sorted so the
    // camera group comes before the user.
    EXPECT_THROW(target.Assign(&twice), EListError);
    EXPECT_TRUE(target.Sorted());
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Groups().Count(), 1);
    EXPECT_EQ(target[0].ObjectName, "Yard");
}

TEST(SystemObjectDataList, SortedComparisonIgnoresCase)
{
    TSystemObjectDataList list;
    list.SetSorted(true);
    // With empty identifiers each key text ends in the name, so the names alone decide the order.
    list.Add(soCamera, TKEVA{}, "b", "", {}, {});
    list.Add(soCamera, TKEVA{}, "A", "", {}, {});
    list.Add(soCamera, TKEVA{}, "c", "", {}, {});
    EXPECT_EQ(list[0].ObjectName, "A");
    EXPECT_EQ(list[1].ObjectName, "b");
    EXPECT_EQ(list[2].ObjectName, "c");
}

// ---- Loads a peer can make fail

namespace {

// Builds the generic list form: items as REC0, REC1 and so on, then CO set to the number written.
// With duplicateFirst, one item yields REC0 and REC1 holding the same blob and CO 2.
TBytes ListForm(std::initializer_list<TSystemObjectData> items, bool duplicateFirst = false)
{
    TCommParams p;
    int i = 0;
    for (const auto& item : items) p.CreateBytesParam("REC" + std::to_string(i++), item.Serialize());
    if (duplicateFirst) p.CreateBytesParam("REC" + std::to_string(i++), items.begin()->Serialize());
    p.CreateIntegerParam("CO", i);
    return p.Serialize();
}

} // namespace

// Each case names a command class, an edit applied to its sample's saved parameters, and whether
// LoadParams must then succeed. A 15-byte request identifier, bytes that start like zlib but are
// cut short, a compressed non-container, a duplicated camera group or a negative count all fail,
// while a missing "Objects" loads.
TEST(SystemObjectsCommands, LoadsThatFail)
{
    RegisterOnce<RegisterSystemObjectsCommands>();
    const std::vector<TLoadCase> cases = {
        {"TCommCommandSystemObjects", [](TCommParams& p) { p.DeleteParam("RequestID"); p.CreateBytesParam("RequestID", TBytes(15, 1)); }, false},
        {"TCommCommandSystemObjects", [](TCommParams& p) { p.DeleteParam("RequestID"); }, false},
        {"TCommCommandSystemObjects", [](TCommParams& p) { p.DeleteParam("Objects"); }, true},
        {"TCommCommandSystemObjects", [](TCommParams& p) { p.DeleteParam("Objects"); p.CreateBytesParam("Objects", TBytes{0x78, 0x9C, 1}); },
         false},
        {"TCommCommandSystemObjects",
         [](TCommParams& p) { p.DeleteParam("Objects"); p.CreateBytesParam("Objects", ZCompressBytes(TBytes{1, 2, 3})); }, false},
        {"TCommCommandSystemObjects",
         [](TCommParams& p) {
             // The duplicated camera group is refused by the list's group table, and that refusal
             // fails the whole load.
             p.DeleteParam("Objects"); p.CreateBytesParam("Objects", ZCompressBytes(ListForm({SampleObject(soCameraGroup, 1, "G")}, true)));
         },
         false},
        {"TCommCommandSystemObjects",
         [](TCommParams& p) {
             // A list container that holds only a negative count.
             TCommParams list;
             list.CreateIntegerParam("CO", -1);
             p.DeleteParam("Objects"); p.CreateBytesParam("Objects", ZCompressBytes(list.Serialize()));
         },
         false},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("CO"); p.CreateIntegerParam("CO", -1); }, false},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("CO"); p.CreateIntegerParam("CO", 2000000000); }, false},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("REC1"); p.CreateIntegerParam("REC1", 30); }, true},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("CO"); p.CreateIntegerParam("CO", 3); }, false},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.CreateIntegerParam("rec0", 1); }, false},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("DTA"); }, false},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("QRT"); }, false},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("QRT"); p.CreateIntegerParam("QRT", 2); }, true},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("RID"); p.CreateBytesParam("RID", TBytes(3, 1)); }, true},
        {"TCommCommandGetSystemObjects", [](TCommParams& p) { p.DeleteParam("CO"); }, true},
        {"TCommCommandGetSystemObject", [](TCommParams& p) { p.DeleteParam("ObjectType"); }, false},
        {"TCommCommandGetSystemObject",
         [](TCommParams& p) { p.DeleteParam("Objects"); p.CreateBytesParam("Objects", ZCompressBytes(ListForm({}))); }, false},
        {"TCommCommandSystemObject", [](TCommParams& p) { p.DeleteParam("RegistrationError"); }, false},
        {"TCommCommandSystemObject", [](TCommParams& p) { p.DeleteParam("RegistrationError"); p.CreateIntegerParam("RegistrationError", 99); }, true},
        {"TCommCommandSystemObjectRegistrationResult", [](TCommParams& p) { p.DeleteParam("ObjectName"); }, false},
        {"TCommCommandSystemObjectRegistrationResult",
         [](TCommParams& p) { p.DeleteParam("RequestID"); p.CreateBytesParam("RequestID", TBytes(17, 1)); }, false},
        {"TCommCommandSystemObjectGroups", [](TCommParams& p) { p.DeleteParam("GroupType"); p.CreateStringParam("GroupType", "soCameraGroup"); },
         false},
        {"TCommCommandSystemObjectGroups", [](TCommParams& p) { p.DeleteParam("Groups"); }, true},
        {"TCommCommandSystemObjectGroup", [](TCommParams& p) { p.DeleteParam("RegistrationError"); }, false},
        {"TCommCommandSystemObjectGroup", [](TCommParams& p) { p.DeleteParam("Data"); }, true},
        {"TCommCommandSystemObjectGroup", [](TCommParams& p) { p.DeleteParam("Data"); p.CreateBytesParam("Data", TBytes{5, 5}); }, false},
        {"TCommCommandSystemObjectGroupOK", [](TCommParams& p) { p.DeleteParam("GroupType"); }, false},
        {"TCommCommandSetSystemObjectUpdateMonitor", [](TCommParams& p) { p.DeleteParam("REC2"); }, false},
        {"TCommCommandSetSystemObjectUpdateMonitor", [](TCommParams& p) { p.DeleteParam("CO"); p.CreateIntegerParam("CO", -5); }, false},
        {"TCommCommandSetSystemObjectUpdateMonitor", [](TCommParams& p) { p.DeleteParam("CO"); }, true},
    };
    ExpectLoads(SystemObjectsSamples(), cases);
}

TEST(SystemObjectsCommands, AShortRequestIdentifierLeavesTheObjectsUntouched)
{
    // The constructor fills Objects with "Kept" before the load.
    TCommCommandSystemObjects command(SampleKEVA(1), SampleObject(soCamera, 1, "Kept"));
    TCommParams params;
    params.CreateBytesParam("RequestID", TBytes(15, 1));
    params.CreateBytesParam("Objects", TBytes{1, 2, 3});
    // The 15-byte identifier fails the load before "Objects" is read, so the invalid object bytes
    // are never decoded and the earlier contents survive.
    EXPECT_FALSE(command.LoadParams(params));
    ASSERT_EQ(command.Objects.Count(), 1);
    EXPECT_EQ(command.Objects[0].ObjectName, "Kept");
}

// The kinds are sized to the peer's count, and a kind is held in 8 bits whether or not it is named.
TEST(SystemObjectsCommands, TheKindsAreSizedToTheCountAndHeldAsSent)
{
    const struct {
        const char* What;
        int32_t Count;
        bool Ok;
        std::vector<int> Kinds;
    } cases[] = {
        {"the kinds present", 2, true, {30, 257 & 0xFF}},
        {"a count past the kinds present", 4, false, {30, 1, 0, 0}},
        {"a count past the bytes of the form", 2000000000, false, {}},
    };
    // Count 2 loads 30 and 257 & 0xFF = 1. Count 4 fails but the list was already sized to 4, so
    // the two kinds not sent stay 0. Count 2000000000 is refused before sizing, leaving the list
    // empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams params;
        params.CreateIntegerParam("DTA", 0);
        params.CreateIntegerParam("QRT", 0);
        params.CreateIntegerParam("CO", c.Count);
        params.CreateIntegerParam("REC0", 30);
        params.CreateIntegerParam("REC1", 257);
        TCommCommandGetSystemObjects command;
        EXPECT_EQ(command.LoadParams(params), c.Ok);
        std::vector<int> kinds(command.Objects.begin(), command.Objects.end());
        EXPECT_EQ(kinds, c.Kinds);
        if (c.Ok) {
            TCommParams saved;
            ASSERT_TRUE(command.SaveParams(saved));
            // The unnamed kind 30 is written back as it was read.
            EXPECT_EQ(saved.ReadIntegerParam("REC0"), 30);
        }
    }
}
