/*
 * Tests the client object status commands. Every sample must write its expected layout and come
 * back through a frame. The List parameter is a compressed blob holding a count plus one nested
 * record per item, and loads fail on undecodable or oversized lists.
 */
#include "UClientObjectStatusLibrary.h"

#include "CommParamsTestSupport.h"
#include "RecordFamilySamples.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

TEST(ClientObjectStatusLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterClientObjectStatusCommands>();
    ExpectLayoutsAndRoundTrips(ClientObjectStatusSamples());

    TCommCommandClientObjectStatusData data;
    data.List.Add({soCamera, "Gate", 7});
    // The list must be decompressed first. "CO" holds the item count and each item sits under
    // "REC" plus its index.
    const TBytes list = ZDecompressBytes(InnerBytes(SavedForm(data), "List"));
    EXPECT_EQ(Layout(list), "CO:Integer REC0:Bytes");
    EXPECT_EQ(Layout(InnerBytes(list, "REC0")), "ObjectType:String ObjectName:String ObjectStatus:Integer");
}

TEST(ClientObjectStatusCommands, LoadsThatFail)
{
    RegisterOnce<RegisterClientObjectStatusCommands>();
    TCommParams huge;
    // The count is one billion, but the blob holds no items.
    huge.CreateIntegerParam("CO", 1000000000);
    const TBytes hugeList = ZCompressBytes(huge.Serialize());
    ExpectLoads(ClientObjectStatusSamples(), {
        {"TCommCommandClientObjectStatusData", DropParam("List"), true},
        {"TCommCommandClientObjectStatusData",
         SetParam("List", [](TCommParams& p, const String& n) { p.CreateBytesParam(n, TBytes{9, 9, 9}); }), false},
        // A count far past what the blob holds fails at the first missing item, allocating nothing for it.
        {"TCommCommandClientObjectStatusData",
         SetParam("List", [=](TCommParams& p, const String& n) { p.CreateBytesParam(n, hugeList); }), false},
    });
}
