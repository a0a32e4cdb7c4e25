/*
 * Tests how the NeuralLabs configuration record reads CountryList, a nested container of a Count
 * and numbered Item and Name pairs, and that this list is read only after the record's other
 * pieces. Each case builds the parameters, starts from SetDefaults, calls ReadParams and compares
 * both the result and the list left behind. This checks partial reads as well as failures.
 */
#include "ULPRLibraryNeuralLabs.h"

#include "CommParamsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fc;
using fc::test::ContainerForm;
using fc::test::Layout;

namespace {

// A container with the four pieces left out (they keep their defaults) and the given "CountryList".
TBytes WithCountryList(const std::function<void(TCommParams&)>& fill)
{
    // Only CountryList is written, with fill supplying the inner container; the other parameters
    // are absent.
    return ContainerForm([&](TCommParams& p) { p.CreateBytesParam("CountryList", ContainerForm(fill)); });
}

} // namespace

// The pairs number "Item" and "Name" from 0; the list is built as the pairs are read, never beyond what the
// container holds, and a pair without its key ends the read.
TEST(LPRNeuralLabs, CountryListReaderRules)
{
    const struct {
        const char* Case;
        std::function<TBytes()> Params;
        bool Ok;
        TLPRNeuralLabsRegion Expected;
    } cases[] = {
        {"two pairs from 0",
         [] {
             return WithCountryList([](TCommParams& l) {
                 l.CreateIntegerParam("Count", 2);
                 l.CreateIntegerParam("Item0", 55);
                 l.CreateStringParam("Name0", "BR");
                 l.CreateIntegerParam("Item1", 1);
                 l.CreateStringParam("Name1", "US");
             });
         },
         true, {{55, "BR"}, {1, "US"}}},
        {"no Count: an empty list", [] { return WithCountryList([](TCommParams&) {}); }, true, {}},
        {"a missing name reads empty",
         [] {
             return WithCountryList([](TCommParams& l) {
                 l.CreateIntegerParam("Count", 1);
                 // Name0 is absent but Item0 is present, so the pair reads as 7 with an empty name
                 // and the read succeeds.
                 l.CreateIntegerParam("Item0", 7);
             });
         },
         true, {{7, ""}}},
        {"numbered from 1 is refused: Item0 is required",
         [] {
             return WithCountryList([](TCommParams& l) {
                 l.CreateIntegerParam("Count", 1);
                 // Count 1 makes one entry. The missing Item0 then fails the read, and that entry
                 // stays at 0 with an empty name.
                 l.CreateIntegerParam("Item1", 7);
                 l.CreateStringParam("Name1", "x");
             });
         },
         false, {{0, ""}}},
        {"a count past the pairs: as many pairs, those read kept",
         [] {
             return WithCountryList([](TCommParams& l) {
                 // Count 3 makes three entries. Item1 is missing, so the read fails with the first
                 // pair kept and the other two at 0 with empty names.
                 l.CreateIntegerParam("Count", 3);
                 l.CreateIntegerParam("Item0", 55);
                 l.CreateStringParam("Name0", "BR");
             });
         },
         false, {{55, "BR"}, {0, ""}, {0, ""}}},
        {"a count past the bytes of its form",
         [] {
             return WithCountryList([](TCommParams& l) {
                 // Two billion is refused before any entry is made, so the list stays empty.
                 l.CreateIntegerParam("Count", 2000000000);
                 l.CreateIntegerParam("Item0", 55);
                 l.CreateStringParam("Name0", "BR");
             });
         },
         false, {}},
        {"a negative count",
         [] { return WithCountryList([](TCommParams& l) { l.CreateIntegerParam("Count", -1); }); }, false, {}},
        {"no CountryList", [] { return ContainerForm([](TCommParams&) {}); }, false, {}},
        {"a CountryList that is not a container",
         [] { return ContainerForm([](TCommParams& p) { p.CreateBytesParam("CountryList", TBytes{0x05, 0x00}); }); },
         false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TLPRConfigurationDataNeuralLabs e;
        // A fresh record with defaults for each case, so the expected list is exactly what one
        // read leaves.
        e.SetDefaults();
        TCommParams p;
        ASSERT_TRUE(p.Deserialize(c.Params()));
        // Both the result and the list are checked, because some failing cases still leave entries
        // behind.
        EXPECT_EQ(e.ReadParams(p), c.Ok);
        EXPECT_EQ(e.CountryList, c.Expected);
    }
}

TEST(LPRNeuralLabs, CountryListTravelsAndTheListIsReadOnlyAfterThePieces)
{
    TLPRConfigurationDataNeuralLabs e;
    e.SetDefaults();
    e.Image.Resize.Width = 1024;
    // Three pairs and a changed image width, so both the list and the pieces must come back.
    e.CountryList = {{55, "BR"}, {54, "AR"}, {1, "US"}};
    TLPRConfigurationDataNeuralLabs back;
    ASSERT_TRUE(back.Deserialize(e.Serialize()));
    EXPECT_EQ(back.CountryList, e.CountryList);
    EXPECT_EQ(back.Image.Resize.Width, 1024);
    // The reread record must serialize to the same bytes.
    EXPECT_EQ(back.Serialize(), e.Serialize());

    // A piece that fails leaves the country list unread.
    TCommParams p;
    ASSERT_TRUE(p.Deserialize(e.Serialize()));
    // SNS is replaced by bytes that do not parse as a container; everything else, CountryList
    // included, stays from the good form.
    p.DeleteParam("SNS");
    p.CreateBytesParam("SNS", TBytes{0x05, 0x01});
    TLPRConfigurationDataNeuralLabs failed;
    failed.SetDefaults();
    EXPECT_FALSE(failed.ReadParams(p));
    // The list stays empty even though the parameters hold three pairs.
    EXPECT_TRUE(failed.CountryList.empty());
}
