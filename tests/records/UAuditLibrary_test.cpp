/*
 * Checks the audit commands: each sample's layout and frame round trip, the layouts of the blobs
 * nested inside parameters, how object types travel as enumeration names, and which missing or
 * damaged parameters make a load fail. The entry list inside search data is zlib-compressed and
 * holds a count under CO and records under REC keys. Dates travel as Doubles and enumerations as
 * their names.
 */
#include "UAuditLibrary.h"

#include "CommParamsTestSupport.h"
#include "RecordFamilySamples.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

TEST(AuditLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterAuditCommands>();
    ExpectLayoutsAndRoundTrips(AuditSamples());
}

TEST(AuditLayout, BlobsInsideTheParameters)
{
    TCommCommandAuditSearchData data("s1");
    data.RecordList.Add(SampleAudit(1));
    TCommCommandAuditStartSearch search(TAuditSearchData{1, 2, acUserAction, "k", true});
    TCommCommandAuditQueryStartSearch query(TAuditQueryFilter{{1}, {2}, {3}, {4}, {5}, {6}});
    TCommCommandAuditQueryAvailableFilters filters(TAuditQueryAvailableFilter{{1}, {2}});

    // The List parameter of search data is compressed; once inflated, it is the container whose
    // first record the next case opens.
    const TBytes list = ZDecompressBytes(InnerBytes(SavedForm(data), "List"));
    const struct {
        const char* What;
        TBytes Form;
        const char* Layout;
    } cases[] = {
        {"entries (zlib)", list, "CO:Integer REC0:Bytes"},
        // Dates as Doubles, enumerations as names.
        {"entry", InnerBytes(list, "REC0"),
         "DateTime:Double User:String IP:String Event:String ObjectType:String ObjectName:String Complement:String "
         "EventType:String Category:String"},
        {"search", InnerBytes(SavedForm(search), "SearchData"),
         "InitialDateTime:Double FinalDateTime:Double Category:String Keyword:String Exact:String"},
        {"filter", InnerBytes(SavedForm(query), "Filter"),
         "DateTime:Bytes EventType:Bytes Category:Bytes Event:Bytes ObjectType:Bytes Keyword:Bytes"},
        {"available filters", InnerBytes(SavedForm(filters), "Data"), "Event:Bytes ObjectType:Bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout(c.Form), c.Layout) << c.What;
}

TEST(Audit, ObjectTypesTravelByTheirNamesAsSpelled)
{
    const struct {
        int Ordinal;
        const char* Name;
    } cases[] = {
        {7, "aoLogServerConfiguration"},
        {8, ""}, // no name: written as the empty text
        {9, "aoWebServerCofiguration"},
        {17, "aoAchiving"},
        {53, "aoRecordingLock"},
    };
    for (const auto& c : cases) {
        // Each ordinal goes into an insert command that is then saved, so the ObjectType parameter
        // shows how that ordinal is written.
        TCommCommandAuditInsert sent(aeAdded, static_cast<TAuditObjectType>(c.Ordinal), "x", "", etInfo);
        TCommParams params;
        ASSERT_TRUE(sent.SaveParams(params));
        EXPECT_EQ(params.ReadStringParam("ObjectType"), c.Name) << c.Ordinal;

        // Read into a field that holds another value: a name sets it, the empty text leaves it.
        TCommCommandAuditInsert received;
        // Preset to another value so the load shows whether it writes the field at all.
        received.ObjectType = aoMap;
        EXPECT_TRUE(received.LoadParams(params));
        EXPECT_EQ(received.ObjectType, c.Ordinal == 8 ? aoMap : static_cast<TAuditObjectType>(c.Ordinal));
    }
    TAuditObjectType corrected = aoNone;
    // Names are matched exactly as spelled in the enumeration, so the corrected spelling is
    // unknown and StringToEnum answers false.
    EXPECT_FALSE(StringToEnum("aoWebServerConfiguration", corrected));
}

TEST(AuditCommands, LoadsThatFail)
{
    RegisterOnce<RegisterAuditCommands>();
    // A list whose count is -1, compressed the way a real list is, so it inflates and parses but
    // must still be refused.
    TCommParams negative;
    negative.CreateIntegerParam("CO", -1);
    const TBytes negativeList = ZCompressBytes(negative.Serialize());
    // Each row names a sample's class, the edit made to its saved form, and whether the load
    // should succeed. A missing List or ServerID is accepted. Bytes that do not inflate, bytes
    // that inflate to no container, and a negative count all fail.
    ExpectLoads(AuditSamples(), {
        {"TCommCommandAuditSearchData", DropParam("List"), true},
        {"TCommCommandAuditSearchData", DropParam("ServerID"), true},
        {"TCommCommandAuditSearchData",
         SetParam("List", [](TCommParams& p, const String& n) { p.CreateBytesParam(n, TBytes{0x78, 0x9C, 1}); }),
         false},
        {"TCommCommandAuditSearchData",
         SetParam("List", [](TCommParams& p, const String& n) { p.CreateBytesParam(n, ZCompressBytes({1, 2})); }),
         false},
        {"TCommCommandAuditSearchData",
         SetParam("List", [=](TCommParams& p, const String& n) { p.CreateBytesParam(n, negativeList); }), false},
    });
}
