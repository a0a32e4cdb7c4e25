/*
 * Tests the OpenALPR configuration record's OpenALPRData piece: how ClassifyVehicle is written
 * inside it, that it survives a round trip and that SetDefaults returns it to false. A small table
 * then checks which forms of that piece ReadParams accepts.
 */
#include "ULPRLibraryOpenALPR.h"

#include "CommParamsTestSupport.h"

#include <gtest/gtest.h>

using namespace fc;
using fc::test::InnerBytes;

// "ClassifyVehicle" is the String "True" or "False"; a missing "OpenALPRData" keeps False, one that is not a
// container fails the read.
TEST(LPROpenALPR, ClassifyVehicleTravelsAsItsName)
{
    TLPRConfigurationDataOpenALPR e;
    e.SetDefaults();
    e.OpenALPRData.ClassifyVehicle = true;
    TCommParams data;
    // The value is read from the inner OpenALPRData blob, not from the outer form.
    ASSERT_TRUE(data.Deserialize(InnerBytes(e.Serialize(), "OpenALPRData")));
    EXPECT_EQ(data.ReadStringParam("ClassifyVehicle"), "True");

    TLPRConfigurationDataOpenALPR back;
    ASSERT_TRUE(back.Deserialize(e.Serialize()));
    EXPECT_TRUE(back.OpenALPRData.ClassifyVehicle);
    back.SetDefaults();
    EXPECT_FALSE(back.OpenALPRData.ClassifyVehicle);

    const struct {
        const char* Case;
        TBytes Data;
        bool Present;
        bool Ok;
    } cases[] = {
        {"missing", {}, false, true},
        {"empty", {}, true, true},
        {"not a container", {0x05, 0x00}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TCommParams p;
        // For "missing" the key is left out; for "empty" a zero-length Bytes value is written, and
        // that is expected to read successfully as well.
        if (c.Present) p.CreateBytesParam("OpenALPRData", c.Data);
        TLPRConfigurationDataOpenALPR r;
        r.SetDefaults();
        EXPECT_EQ(r.ReadParams(p), c.Ok);
        // No case sets ClassifyVehicle, so it is false whether the read passed or failed.
        EXPECT_FALSE(r.OpenALPRData.ClassifyVehicle);
    }
}
