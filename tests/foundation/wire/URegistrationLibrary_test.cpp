/*
 * Tests registration results in two wire forms: GetParams writes RegistrationError as the
 * enumerator's name, while Save and LoadRegistrationResult carry it as an Integer. They also check
 * column enumerator names, the bytes of an empty description list, a description round trip with
 * nested extended columns, status-list field order, and Clear on an empty integer list.
 */
#include "URegistrationLibrary.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

namespace fc::regtest {

using fc::test::ToHex;

TEST(RegistrationResult, TwoWireForms)
{
    TCommCommandRegistrationResult r;
    r.RegistrationError = reNoRights;
    EXPECT_EQ(r.GetParams().ReadStringParam("RegistrationError"), "reNoRights");
    TCommParams p;
    EXPECT_TRUE(r.SaveRegistrationResult(p));
    // In the Integer form reNoRights travels as 10.
    EXPECT_EQ(p.ReadIntegerParam("RegistrationError"), 10);

    TCommCommandRegistrationResult back;
    EXPECT_TRUE(back.LoadRegistrationResult(p));
    EXPECT_EQ(back.RegistrationError, reNoRights);
}

// The Integer form fails only when missing or of another kind: any Integer is held and written back as sent.
TEST(RegistrationResult, TheIntegerFormHoldsAnyIntegerAndFailsOnlyWhenMissingOrMistyped)
{
    struct TCase {
        const char* Name;
        void (*Fill)(TCommParams&);
        bool Ok;
        int32_t Held;
    } cases[] = {
        {"Missing", [](TCommParams&) {}, false, reObjectNotFound},
        {"NameWhereIntegerExpected", [](TCommParams& p) { p.CreateStringParam("RegistrationError", "reNone"); }, false,
         reObjectNotFound},
        {"Duplicated", [](TCommParams& p) {
             p.CreateIntegerParam("RegistrationError", 1);
             // A second name differing only in case counts as a duplicate, so the load fails.
             p.CreateIntegerParam("registrationerror", 1);
         }, false, reObjectNotFound},
        {"Named", [](TCommParams& p) { p.CreateIntegerParam("RegistrationError", 10); }, true, reNoRights},
        {"PastTheLastName", [](TCommParams& p) { p.CreateIntegerParam("RegistrationError", 11); }, true, 11},
        {"Negative", [](TCommParams& p) { p.CreateIntegerParam("RegistrationError", -3); }, true, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommCommandRegistrationResult r;
        // Preset so that a failed load shows up as the held value staying reObjectNotFound.
        r.RegistrationError = reObjectNotFound;
        TCommParams p;
        c.Fill(p);
        EXPECT_EQ(r.LoadRegistrationResult(p), c.Ok);
        EXPECT_EQ(static_cast<int32_t>(r.RegistrationError), c.Held);
        TCommParams saved;
        r.SaveRegistrationResult(saved);
        // Save writes back whatever Integer is held, values with no enumerator such as 11 or -3
        // included.
        EXPECT_EQ(saved.ReadIntegerParam("RegistrationError"), c.Held);
        // The name form has no name for what the enumeration lacks.
        EXPECT_EQ(r.GetParams().ReadStringParam("RegistrationError"), EnumToString(r.RegistrationError));
    }
    // A value past the last enumerator has no name, so EnumToString gives an empty string.
    EXPECT_EQ(EnumToString(static_cast<TRegistrationError>(11)), "");

    // The field walk reads the name form; an Integer there reads as an unknown name.
    TCommCommandRegistrationResult r;
    r.RegistrationError = reObjectNotFound;
    TCommParams p;
    p.CreateIntegerParam("RegistrationError", 0);
    // LoadParams reads the name form, so the Integer 0 is not taken and the field keeps its
    // preset.
    r.LoadParams(p);
    EXPECT_EQ(r.RegistrationError, reObjectNotFound);
}

TEST(RegistrationResult, ColumnNamesAreComplete)
{
    EXPECT_EQ(EnumToString(rcNone), "rcNone");
    EXPECT_EQ(EnumToString(rcRecordingMediaPofile), "rcRecordingMediaPofile");
    EXPECT_EQ(EnumToString(rcMetadataOffset), "rcMetadataOffset");
    EXPECT_EQ(static_cast<int>(rcMetadataOffset), 121);
    // The count of 122 is one more than rcMetadataOffset's value of 121.
    EXPECT_EQ(FcEnumInfo(rcNone).Count, 122u);
}

TEST(ObjectLists, EmptyDescriptionListIsPinned)
{
    TCommCommandObjectDescriptionList cmd;
    EXPECT_EQ(ToHex(cmd.GetParams().ReadBytesParam("List")), "01 01 00 00 00 02 43 4F 01 04 00 00 00 00 00 00 00");
}

TEST(ObjectLists, DescriptionRoundTripWithColumns)
{
    TRegistrationExtendedColumns cols;
    TRegistrationExtendedColumn col;
    col.ColumnType = rcLatitude;
    col.Value.ValueType = evFloat;
    col.Value.Float = -23.5;
    col.Width = 80;
    col.AutoShow = true;
    cols.Add(col);

    TCommCommandObjectDescriptionList cmd;
    TSerializableObjectDescriptionListRecord rec;
    rec.KEVA.FromString("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3");
    rec.Name = "Cam";
    rec.Description = "Door";
    // Extended columns travel inside the record as their own serialized bytes.
    rec.ExtendedColumns = cols.Serialize();
    cmd.List.Add(rec);
    // A default record checks that empty extended columns survive the round trip.
    cmd.List.Add(TSerializableObjectDescriptionListRecord{});

    TCommParams wire;
    // Going through Serialize and Deserialize makes the load read real bytes, not the params
    // written in memory.
    ASSERT_TRUE(wire.Deserialize(cmd.GetParams().Serialize()));
    TCommCommandObjectDescriptionList back;
    ASSERT_TRUE(back.LoadParams(wire));
    ASSERT_EQ(back.List.GetCount(), 2);
    const auto first = back.List.GetItem(0);
    EXPECT_EQ(first.KEVA, rec.KEVA);
    EXPECT_EQ(first.Name, "Cam");
    EXPECT_EQ(first.Description, "Door");
    EXPECT_TRUE(back.List.GetItem(1).ExtendedColumns.empty());

    TRegistrationExtendedColumns colsBack;
    ASSERT_TRUE(colsBack.Deserialize(first.ExtendedColumns));
    ASSERT_EQ(colsBack.GetCount(), 1);
    EXPECT_EQ(colsBack.GetItem(0).ColumnType, rcLatitude);
    EXPECT_EQ(colsBack.GetItem(0).Value.Float, -23.5);
    EXPECT_EQ(colsBack.GetItem(0).Width, 80);
    EXPECT_TRUE(colsBack.GetItem(0).AutoShow);
}

TEST(ObjectLists, StatusListKeepsFieldOrderAndMissingListIsEmpty)
{
    TSerializableObjectStatusListRecord rec{"n", "d", "a", "s"};
    TCommParams p;
    ASSERT_TRUE(TRecordSerialization<TSerializableObjectStatusListRecord>::SaveParams(rec, p));
    ASSERT_EQ(p.Count(), 4);
    const char* order[] = {"Name", "Description", "Address", "Status"};
    // Parameters are written in the record's field order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.Param(i).Name(), order[i]);

    TCommCommandObjectStatusList cmd;
    cmd.List.Add(rec);
    TCommParams none;
    // Params with no List load successfully and clear the item added before.
    EXPECT_TRUE(cmd.LoadParams(none));
    EXPECT_EQ(cmd.List.GetCount(), 0);
}

TEST(IntegerList, ClearOnEmptyDoesNothing)
{
    TIntegerList l;
    l.Clear();
    l.Add(3);
    EXPECT_EQ(l.Count(), 1u);
    EXPECT_EQ(l[0], 3);
}

} // namespace fc::regtest
