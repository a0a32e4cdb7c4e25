/*
 * Exercises the field-table serializer. FC_ENUM, FC_RECORD and FC_CLASS declare a type's fields,
 * and TRecordSerialization or TClassSerialization walks that table to write each field as a named,
 * typed parameter of a TCommParams container, or to read the fields back. The helpers Names,
 * FieldForms and Sample let a test compare a whole record field by field, using the bytes each
 * field saved. The tests cover field order and kinds, strict numeric fields against lenient
 * text-like fields, where a failed load stops, the hook for fields with no kind, the parent order
 * of classes, the geometry helpers, and the lock that keeps walks on different threads from
 * overlapping.
 */
#include "USerializationLibrary.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace fc::sertest {

// clBlue = 10 leaves a gap after clGreen, so the enum values are not consecutive ordinals.
FC_ENUM(TColour, clRed, clGreen, clBlue = 10)

struct TSample {
    String Name;
    int32_t Count = 0;
    bool Active = false;
    FC_RECORD(TSample, Name, Count, Active)
};

// Holds one field of each kind the table handles, in a fixed order that the stop-at tests use as
// indices (I8 is 0, Lat is 14, Blob is 16). It also holds one std::vector that has no parameter
// kind.
struct TEveryKind {
    int8_t I8 = 0;
    uint8_t U8 = 0;
    int16_t I16 = 0;
    uint16_t U16 = 0;
    uint32_t U32 = 0;
    int64_t I64 = 0;
    uint64_t U64 = 0;
    float F = 0;
    TDateTime When = 0;
    TColour Colour = clRed;
    TSet<TColour, 2> Colours;
    char C = 0;
    AnsiString Ansi;
    TKEVA Id;
    TLatLngValue Lat;
    TSample Nested;
    TBytes Blob;
    // Has no parameter kind, so SaveParams writes nothing for it unless a hook does.
    std::vector<int> Unsupported;
    FC_RECORD(TEveryKind, I8, U8, I16, U16, U32, I64, U64, F, When, Colour, Colours, C, Ansi, Id, Lat, Nested, Blob,
              Unsupported)
};

// Gets its Serialize and Deserialize members from TRecordForm through CRTP.
struct TFormSample : TRecordForm<TFormSample> {
    String Name;
    int32_t Count = 0;
    FC_RECORD(TFormSample, Name, Count)
};

class TParent : public TSerializableObject {
public:
    int32_t A = 0;
    FC_CLASS(TParent, TSerializableObject, A)
};

class TChild : public TParent {
public:
    String B;
    TParent* Ref = nullptr; // object references never travel
    FC_CLASS(TChild, TParent, B, Ref)
    bool SaveParams(TCommParams& p) override { return TClassSerialization::SaveClassParams(*this, p); }
    bool LoadParams(TCommParams& p) override { return TClassSerialization::LoadClassParams(*this, p); }

private:
    int32_t Hidden = 42; // not in the table
};

// Returns the parameter names in container order, which is the order the walk wrote them.
std::vector<String> Names(TCommParams& p)
{
    std::vector<String> out;
    for (int i = 0; i < p.Count(); ++i) out.push_back(p.Param(i).Name());
    return out;
}

TEST(FieldTables, RecordWritesItsFieldsInOrderWithTheirKinds)
{
    TSample s{"x", 3, true};
    TCommParams p;
    ASSERT_TRUE(TRecordSerialization<TSample>::SaveParams(s, p));
    EXPECT_EQ(Names(p), (std::vector<String>{"Name", "Count", "Active"}));
    EXPECT_EQ(p.Param(0).GetParamType(), ptString);
    EXPECT_EQ(p.Param(1).GetParamType(), ptInteger);
    // A bool travels as the text "True" or "False", not as an Integer.
    EXPECT_EQ(p.ReadStringParam("Active"), "True");
}

TEST(FieldTables, RecordFormRefusesBytesThatAreNotAContainer)
{
    TFormSample a;
    a.Name = "gate";
    a.Count = 7;
    TFormSample b;
    ASSERT_TRUE(b.Deserialize(a.Serialize()));
    EXPECT_EQ(b.Name, "gate");
    EXPECT_EQ(b.Count, 7);

    // Each case starts from a copy of b, so a failed load shows which of b's fields it left alone.
    const struct {
        const char* What;
        TBytes Data;
        bool Result;
    } cases[] = {
        {"garbage", TBytes{1, 2, 3, 4, 5}, false},
        {"no bytes: the Integer is missing", TBytes{}, false},
        {"a container without the Integer", [] { TCommParams p; p.CreateStringParam("Name", "x"); return p.Serialize(); }(), false},
    };
    for (const auto& c : cases) {
        TFormSample r = b;
        EXPECT_EQ(r.Deserialize(c.Data), c.Result) << c.What;
        // Only the garbage case has five bytes. Bytes that do not parse as a container must fail
        // before any field is touched.
        if (c.Data.size() == 5) {
            EXPECT_EQ(r.Name, "gate") << "garbage changes nothing";
        }
    }
}

TEST(FieldTables, StrictNumbersLenientTexts)
{
    // Name is missing from the container and is lenient, so it becomes empty. Count is strict and
    // is present, so the load goes on to Active.
    TSample s{"old", 1, true};
    TCommParams noName;
    noName.CreateIntegerParam("Count", 5);
    // The text "false" loads as false, so the text form of a bool does not depend on case.
    noName.CreateStringParam("Active", "false");
    EXPECT_TRUE(TRecordSerialization<TSample>::LoadParams(s, noName));
    EXPECT_EQ(s.Name, "");
    EXPECT_EQ(s.Count, 5);
    EXPECT_FALSE(s.Active);

    TSample t;
    TCommParams noCount;
    noCount.CreateStringParam("Name", "kept");
    // Count is missing, and the strict Count ends the walk with false after Name has already
    // loaded.
    EXPECT_FALSE(TRecordSerialization<TSample>::LoadParams(t, noCount));
    EXPECT_EQ(t.Name, "kept"); // fields before the failure keep their new values
}

TEST(FieldTables, EveryKindRoundTrips)
{
    // Each value sits at an edge of its type: U32 uses its top bit, I64 needs more than 32 bits,
    // U64 has every bit set, and Ansi holds a byte above 0x7F.
    TEveryKind a;
    a.I8 = -5;
    a.U8 = 200;
    a.I16 = -300;
    a.U16 = 60000;
    a.U32 = 0xFFFFFFFEu;
    a.I64 = -(1LL << 40);
    a.U64 = ~0ULL;
    a.F = 0.25f;
    a.When = 45123.75;
    a.Colour = clBlue;
    a.Colours.Include(clBlue);
    a.Colours.Include(clGreen);
    a.C = 'z';
    a.Ansi = AnsiString("caf\xE9");
    a.Id.FromString("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3");
    a.Lat = -23.5f;
    a.Nested = {"in", 7, true};
    a.Blob = {1, 2, 3};
    a.Unsupported = {9};

    TCommParams p;
    ASSERT_TRUE(TRecordSerialization<TEveryKind>::SaveParams(a, p));
    EXPECT_EQ(p.ReadIntegerParam("U32"), -2); // written with its bits
    EXPECT_EQ(p.ReadStringParam("Colour"), "clBlue");
    EXPECT_EQ(p.ReadDoubleParam("When"), 45123.75); // date-and-time travels as Double
    // A float field is written as a Double, but a TLatLngValue is written as a Single.
    EXPECT_EQ(p.ReadDoubleParam("F"), 0.25);
    EXPECT_EQ(p.ReadSingleParam("Lat"), -23.5f);
    EXPECT_EQ(p.ReadStringParam("Id"), "3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3");
    EXPECT_EQ(p.ReadBytesParam("Colours"), (TBytes{0x02, 0x04}));
    // The field with no kind is skipped without failing the save.
    EXPECT_FALSE(p.ParamExists("Unsupported"));

    TEveryKind b;
    TCommParams q;
    // The load goes through serialized bytes, so the wire form is tested as well as the container
    // in memory.
    ASSERT_TRUE(q.Deserialize(p.Serialize()));
    ASSERT_TRUE(TRecordSerialization<TEveryKind>::LoadParams(b, q));
    EXPECT_EQ(b.I8, a.I8);
    EXPECT_EQ(b.U8, a.U8);
    EXPECT_EQ(b.I16, a.I16);
    EXPECT_EQ(b.U16, a.U16);
    EXPECT_EQ(b.U32, a.U32);
    EXPECT_EQ(b.I64, a.I64);
    EXPECT_EQ(b.U64, a.U64);
    EXPECT_EQ(b.F, a.F);
    EXPECT_EQ(b.When, a.When);
    // The enum is saved by name, so the gap in its values does not matter on load.
    EXPECT_EQ(b.Colour, clBlue);
    EXPECT_EQ(b.Colours, a.Colours);
    EXPECT_EQ(b.C, 'z');
    EXPECT_EQ(b.Ansi, a.Ansi);
    EXPECT_EQ(b.Id, a.Id);
    EXPECT_EQ(b.Lat.Value, -23.5f);
    EXPECT_EQ(b.Nested.Name, "in");
    EXPECT_EQ(b.Nested.Count, 7);
    EXPECT_TRUE(b.Nested.Active);
    EXPECT_EQ(b.Blob, a.Blob);
}

// Each field's parameter as saved, name and bytes, in table order.
std::vector<std::pair<String, TBytes>> FieldForms(const TEveryKind& r)
{
    // The save's result is ignored. The field with no kind writes nothing, so TEveryKind yields 17
    // pairs.
    TCommParams p;
    TRecordSerialization<TEveryKind>::SaveParams(r, p);
    std::vector<std::pair<String, TBytes>> out;
    for (int i = 0; i < p.Count(); ++i) {
        // Copying each parameter's raw bytes lets one equality check cover every field, including
        // types compared here only through their saved form.
        TBytes value(p.Param(i).DataSize());
        p.Param(i).WriteData(value.data(), value.size());
        out.emplace_back(p.Param(i).Name(), std::move(value));
    }
    return out;
}

// A value in every field: the old ones a load starts from, or the new ones the container carries.
TEveryKind Sample(bool fresh)
{
    // Every field differs between the old and the fresh sample, so a field's saved form shows
    // which of the two values it holds.
    TEveryKind r;
    r.I8 = fresh ? -1 : 1;
    r.U8 = fresh ? 250 : 2;
    r.I16 = fresh ? -3 : 3;
    r.U16 = fresh ? 40000 : 4;
    r.U32 = fresh ? 0xFFFFFFF0u : 5;
    r.I64 = fresh ? -6 : 6;
    r.U64 = fresh ? 70 : 7;
    r.F = fresh ? 0.5f : 8;
    r.When = fresh ? 90 : 9;
    r.Colour = fresh ? clBlue : clGreen;
    r.Colours.Include(fresh ? clRed : clGreen);
    r.C = fresh ? 'n' : 'o';
    r.Ansi = AnsiString(fresh ? "new" : "old");
    // Only the old sample sets Id; the fresh one keeps the default identifier.
    if (!fresh) r.Id.FromString("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3");
    r.Lat = fresh ? -1 : 10;
    r.Nested = fresh ? TSample{"new", 110, false} : TSample{"old", 11, true};
    r.Blob = fresh ? TBytes{120, 121} : TBytes{12};
    return r;
}

// A load walks the table in order and stops at the first field whose value is missing, of another kind or out
// of the field's range, answering false: the fields before it hold the new values, it and those after keep
// theirs. A container that holds a name twice stops the walk at the first field. A nested record's failure is
// its own: the outer walk goes on.
TEST(FieldTables, ALoadStopsAtTheFirstFieldThatDoesNotLoad)
{
    const auto oldForms = FieldForms(Sample(false));
    const auto newForms = FieldForms(Sample(true));
    const struct {
        const char* What;
        std::function<void(TCommParams&)> Break;
        // When StopsAt equals the field count, the load is expected to answer true.
        size_t StopsAt; // the index of the first field left as it was; the number of fields when none is
    } cases[] = {
        {"I8 missing", [](TCommParams& p) { p.DeleteParam("I8"); }, 0},
        {"I8 above its range", [](TCommParams& p) { p.DeleteParam("I8"); p.CreateIntegerParam("I8", 128); }, 0},
        {"U8 below its range", [](TCommParams& p) { p.DeleteParam("U8"); p.CreateIntegerParam("U8", -1); }, 1},
        {"I16 above its range", [](TCommParams& p) { p.DeleteParam("I16"); p.CreateIntegerParam("I16", 32768); }, 2},
        {"U16 above its range", [](TCommParams& p) { p.DeleteParam("U16"); p.CreateIntegerParam("U16", 65536); }, 3},
        {"U32 as a Cardinal", [](TCommParams& p) { p.DeleteParam("U32"); p.CreateCardinalParam("U32", 1); }, 4},
        {"I64 as an Integer", [](TCommParams& p) { p.DeleteParam("I64"); p.CreateIntegerParam("I64", 1); }, 5},
        {"U64 missing", [](TCommParams& p) { p.DeleteParam("U64"); }, 6},
        {"F as a Single", [](TCommParams& p) { p.DeleteParam("F"); p.CreateSingleParam("F", 1); }, 7},
        {"When as a DateTime", [](TCommParams& p) { p.DeleteParam("When"); p.CreateDateTimeParam("When", 1); }, 8},
        {"Lat as a Double", [](TCommParams& p) { p.DeleteParam("Lat"); p.CreateDoubleParam("Lat", 1); }, 14},
        {"a name held twice", [](TCommParams& p) { p.CreateStringParam("ansi", "twice"); }, 0},
        {"the nested record's Integer missing: only the nested walk stops",
         [](TCommParams& p) {
             // The nested container has Name but not the strict Count, so only the inner walk
             // fails and the outer load still answers true.
             TCommParams nested;
             nested.CreateStringParam("Name", "new");
             p.DeleteParam("Nested");
             p.CreateBytesParam("Nested", nested.Serialize());
         },
         oldForms.size()},
    };
    for (const auto& c : cases) {
        TCommParams p;
        TRecordSerialization<TEveryKind>::SaveParams(Sample(true), p);
        c.Break(p);
        TEveryKind r = Sample(false);
        // The load answers true only when no field stopped the walk.
        EXPECT_EQ(TRecordSerialization<TEveryKind>::LoadParams(r, p), c.StopsAt == oldForms.size()) << c.What;
        auto expected = newForms;
        // Fields from the stopping index onward keep the old sample's form; the ones before it
        // take the fresh form.
        for (size_t i = c.StopsAt; i < expected.size(); ++i) expected[i] = oldForms[i];
        if (c.StopsAt == oldForms.size()) {
            // The inner walk loaded Name and stopped at Count, so Count and Active keep the old 11
            // and true.
            EXPECT_EQ(r.Nested.Name, "new") << c.What;
            EXPECT_EQ(r.Nested.Count, 11) << c.What;
            EXPECT_TRUE(r.Nested.Active) << c.What;
            // Putting the fresh nested record back lets the rest of the record be compared with
            // the all-fresh forms.
            r.Nested = Sample(true).Nested;
        }
        EXPECT_EQ(FieldForms(r), expected) << c.What;
    }
}

// A missing or mistyped value of a lenient field reads as the empty value of its kind (a name as no name, which
// keeps the field), and the walk goes on; an empty container does the same for every such field.
TEST(FieldTables, LenientFieldsReadMissingValuesAsEmpty)
{
    // These fields are lenient. All of them are removed, and in the second pass each is replaced
    // by an Int64, which is a kind none of them accepts.
    const char* lenient[] = {"Colour", "Colours", "C", "Ansi", "Id", "Nested", "Blob"};
    for (const bool mistyped : {false, true}) {
        TCommParams p;
        TRecordSerialization<TEveryKind>::SaveParams(Sample(true), p);
        for (const char* name : lenient) {
            p.DeleteParam(name);
            if (mistyped) p.CreateInt64Param(name, 1);
        }
        TEveryKind r = Sample(false);
        EXPECT_TRUE(TRecordSerialization<TEveryKind>::LoadParams(r, p)) << mistyped;
        // I8 is strict and was left untouched, so it holds the fresh -1.
        EXPECT_EQ(r.I8, -1);
        // The enum reads its missing name as empty text. Empty text is no known name, so the field
        // keeps the old clGreen.
        EXPECT_EQ(r.Colour, clGreen) << mistyped;
        EXPECT_EQ(r.Colours, (TSet<TColour, 2>{})) << mistyped;
        EXPECT_EQ(r.C, '\0') << mistyped;
        EXPECT_EQ(r.Ansi, AnsiString()) << mistyped;
        EXPECT_EQ(r.Id, TKEVA{}) << mistyped;
        // Lat comes after every lenient field and still loads the fresh value, which shows the
        // walk went on.
        EXPECT_EQ(r.Lat.Value, -1.0f) << mistyped;
        // The nested walk reads its text as empty and stops at its missing Integer.
        EXPECT_EQ(r.Nested.Name, "") << mistyped;
        EXPECT_EQ(r.Nested.Count, 11) << mistyped;
        EXPECT_TRUE(r.Blob.empty()) << mistyped;
    }

    // Every field starts with a non-empty value, so loading an empty container shows what each
    // lenient kind does with nothing.
    struct TLenient {
        String Text = "kept?";
        bool Flag = true;
        char16_t Wide = u'w';
        TBytes Blob{1};
        TSample Inner{"in", 3, true};
        FC_RECORD(TLenient, Text, Flag, Wide, Blob, Inner)
    } r;
    TCommParams empty;
    EXPECT_TRUE(TRecordSerialization<TLenient>::LoadParams(r, empty));
    EXPECT_EQ(r.Text, "");
    // The bool reads empty text and keeps its true.
    EXPECT_TRUE(r.Flag);
    EXPECT_EQ(r.Wide, u'\0');
    EXPECT_TRUE(r.Blob.empty());
    // The inner walk empties Name and then stops at the missing Count, so Count and Active keep 3
    // and true.
    EXPECT_EQ(r.Inner.Name, "");
    EXPECT_EQ(r.Inner.Count, 3);
    EXPECT_TRUE(r.Inner.Active);
}

TEST(FieldTables, HookSeesUnsupportedFields)
{
    TEveryKind a;
    TCommParams p;
    std::vector<String> seen;
    // The hook receives the name and the container for each field that has no kind, and may write
    // that field itself.
    TRecordSerialization<TEveryKind>::SaveParams(a, p, [&](const String& n, TCommParams& params) {
        seen.push_back(n);
        params.CreateIntegerParam(n, 1);
    });
    EXPECT_EQ(seen, (std::vector<String>{"Unsupported"}));
    EXPECT_EQ(p.ReadIntegerParam("Unsupported"), 1);
}

TEST(FieldTables, EnumNamesIgnoreCaseAndUnknownNamesKeepTheValue)
{
    struct TCase {
        const char* Text;
        TColour Expected;
    } cases[] = {{"clgreen", clGreen}, {"CLBLUE", clBlue}, {"clPurple", clBlue}, {"", clBlue}, {"3", clBlue}};
    for (const auto& c : cases) {
        struct TPaint {
            TColour Colour = clBlue;
            FC_RECORD(TPaint, Colour)
        } k;
        TCommParams p;
        p.CreateStringParam("Colour", c.Text);
        EXPECT_TRUE(TRecordSerialization<TPaint>::LoadParams(k, p));
        EXPECT_EQ(k.Colour, c.Expected) << c.Text;
    }
    EXPECT_EQ(EnumToString(clBlue), "clBlue");
    TColour v = clRed;
    EXPECT_TRUE(StringToEnum("CLGREEN", v));
    EXPECT_EQ(v, clGreen);
}

TEST(FieldTables, DateTimeWrittenAsDateTimeKindDoesNotLoad)
{
    struct TWhen {
        TDateTime At = 0;
        FC_RECORD(TWhen, At)
    } w;
    TCommParams p;
    p.CreateDateTimeParam("At", 1.0);
    // A TDateTime field accepts only a Double parameter, so the DateTime kind fails this strict
    // field.
    EXPECT_FALSE(TRecordSerialization<TWhen>::LoadParams(w, p));
}

TEST(FieldTables, EmptyIdentifierText)
{
    struct TIdRec {
        TKEVA Id;
        FC_RECORD(TIdRec, Id)
    } r;
    TCommParams p;
    TRecordSerialization<TIdRec>::SaveParams(r, p);
    // The default identifier saves as the all-zero text form, not as empty text.
    EXPECT_EQ(p.ReadStringParam("Id"), "00000000-0000-0000-0000-000000000000");
}

TEST(FieldTables, NarrowIntegerOutOfRangeFailsTheLoad)
{
    TEveryKind k;
    TCommParams p;
    // This save is not used: q is built separately and holds only I8.
    TRecordSerialization<TEveryKind>::SaveParams(k, p);
    TCommParams q;
    q.CreateIntegerParam("I8", 300);
    // I8 comes first in the table, and 300 is outside int8_t, so the walk fails there.
    EXPECT_FALSE(TRecordSerialization<TEveryKind>::LoadParams(k, q));
}

// The nested record's parameter is missing altogether and is read as lenient, so the outer load
// still answers true.
TEST(FieldTables, MissingNestedRecordKeepsOuterLoadTrue)
{
    struct TOuter {
        String Label;
        TSample Inner;
        FC_RECORD(TOuter, Label, Inner)
    } o;
    TCommParams p;
    p.CreateStringParam("Label", "L");
    EXPECT_TRUE(TRecordSerialization<TOuter>::LoadParams(o, p));
    EXPECT_EQ(o.Label, "L");
}

TEST(FieldTables, ClassWritesOwnFieldsBeforeParentsAndNoPrivateOnes)
{
    TChild c;
    c.A = 1;
    c.B = "b";
    TCommParams p;
    EXPECT_TRUE(c.SaveParams(p));
    // Neither the private Hidden field nor the pointer Ref produces a parameter.
    EXPECT_EQ(Names(p), (std::vector<String>{"B", "A"}));

    TChild d;
    TCommParams q;
    ASSERT_TRUE(q.Deserialize(p.Serialize()));
    EXPECT_TRUE(d.LoadParams(q));
    EXPECT_EQ(d.A, 1);
    EXPECT_EQ(d.B, "b");
    // DeclaresOwnFieldTable is true only for a class that invokes FC_CLASS itself. A subclass that
    // inherits a table does not count.
    static_assert(DeclaresOwnFieldTable<TChild>);
    class TUndeclared : public TChild {};
    static_assert(!DeclaresOwnFieldTable<TUndeclared>);
}

TEST(FieldTables, SerializableObjectBaseWritesNothing)
{
    TSerializableObject o;
    EXPECT_EQ(o.Serialize(), fc::test::Hex("01 00 00 00 00"));
    // The base class has no fields to load and answers false even for no bytes, while an override
    // that answers true succeeds on the same input.
    EXPECT_FALSE(o.Deserialize({}));
}

TEST(FieldTables, SerializableObjectRefusesBytesThatAreNoContainer)
{
    struct TCounting : TSerializableObject {
        int Loads = 0;
        bool LoadParams(TCommParams&) override { return ++Loads, true; }
    } o;
    EXPECT_TRUE(o.Deserialize({})) << "no bytes load as an empty container";
    EXPECT_EQ(o.Loads, 1);
    // Bytes that do not parse fail before LoadParams runs, so the counter stays at 1.
    EXPECT_FALSE(o.Deserialize({1, 2, 3}));
    EXPECT_EQ(o.Loads, 1) << "nothing was loaded";
}

TEST(Geometry, RectWritesSixParametersAndReadsBack)
{
    TRect r{1, 2, 3, 4};
    TCommParams p;
    TRecordSerialization<TRect>::SaveParams(r, p);
    // Besides its four sides, a TRect also writes its two corners as separate parameters.
    EXPECT_EQ(Names(p), (std::vector<String>{"Left", "Top", "Right", "Bottom", "TopLeft", "BottomRight"}));
    TRect back;
    EXPECT_TRUE(TRecordSerialization<TRect>::Deserialize(back, TRecordSerialization<TRect>::Serialize(r)));
    EXPECT_EQ(back, r);
}

TEST(Geometry, CoordinatePairNestedInARecordIsABlobOfTwoSingles)
{
    struct TPlace {
        String Name;
        TLatLngValues Where;
        FC_RECORD(TPlace, Name, Where)
    } place{"gate", {-23.5f, -46.625f}};
    TCommParams p;
    TRecordSerialization<TPlace>::SaveParams(place, p);
    EXPECT_EQ(Names(p), (std::vector<String>{"Name", "Where"}));
    TCommParams inner;
    // A nested coordinate pair travels as the bytes of its own container, which holds Lat and Lng
    // as Singles.
    ASSERT_TRUE(inner.Deserialize(p.ReadBytesParam("Where")));
    EXPECT_EQ(Names(inner), (std::vector<String>{"Lat", "Lng"}));
    EXPECT_EQ(inner.Param(0).GetParamType(), ptSingle);
    EXPECT_FLOAT_EQ(inner.ReadSingleParam("Lng"), -46.625f);
    TPlace back;
    EXPECT_TRUE(TRecordSerialization<TPlace>::Deserialize(back, TRecordSerialization<TPlace>::Serialize(place)));
    EXPECT_FLOAT_EQ(back.Where.Lat, -23.5f);
    EXPECT_FLOAT_EQ(back.Where.Lng, -46.625f);
}

TEST(Geometry, PointArrays)
{
    TPointArray pts{{1, 2}, {3, 4}};
    TBytes blob;
    SerializePointArray(pts, blob);
    TPointArray back;
    EXPECT_TRUE(DeserializePointArray(blob, back));
    EXPECT_EQ(back, pts);

    // No "CO": true, array unchanged.
    TPointArray keep{{9, 9}};
    // An empty container has no "CO", so the load answers true and the array keeps its points.
    EXPECT_TRUE(DeserializePointArray(TCommParams().Serialize(), keep));
    EXPECT_EQ(keep, (TPointArray{{9, 9}}));

    // The array is sized to "CO" with new points zero, and read until the first point that fails; a count the
    // blob cannot be sized to leaves the array as it was.
    const TBytes first = TRecordSerialization<TPoint>::Serialize({5, 6});
    const struct {
        const char* What;
        int32_t Count;
        bool Padded;
        bool Ok;
        TPointArray Points;
    } cases[] = {
        {"\"CO\" = 2 with only \"PT1\"", 2, false, false, {{5, 6}, {0, 0}}},
        {"\"CO\" past the points present", 5, false, false, {{5, 6}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"the ceiling", 4096, true, false, [] { TPointArray a(4096); a[0] = {5, 6}; return a; }()},
        {"one past the ceiling", 4097, true, false, {{9, 9}}},
        {"a count past the bytes of the blob", 2000000000, false, false, {{9, 9}}},
        {"a negative count", -1, false, false, {{9, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        p.CreateIntegerParam("CO", c.Count);
        p.CreateBytesParam("PT1", first);
        // The padding makes the blob long enough that the 4096 and 4097 counts are decided by the
        // ceiling alone, not by the blob's size.
        if (c.Padded) p.CreateBytesParam("PAD", TBytes(8192, 0));
        // Each case starts from one non-zero point, so an unchanged array shows that sizing was
        // refused.
        TPointArray points{{9, 9}};
        EXPECT_EQ(DeserializePointArray(p.Serialize(), points), c.Ok);
        EXPECT_EQ(points, c.Points);
    }
}

TEST(WalkLock, NestedWalkOnOneThreadDoesNotBlockAndThreadsDoNotOverlap)
{
    // Nested records walk inside the outer walk's lock on the same thread.
    struct TOuter {
        TSample Inner;
        FC_RECORD(TOuter, Inner)
    } o;
    o.Inner.Name = "deep";
    TOuter back;
    // The nested record is walked while the outer walk holds its lock on the same thread; the
    // round trip would hang if that lock blocked its own thread.
    EXPECT_TRUE(TRecordSerialization<TOuter>::Deserialize(back, TRecordSerialization<TOuter>::Serialize(o)));
    EXPECT_EQ(back.Inner.Name, "deep");

    std::atomic<int> inside{0}, overlap{0};
    // The hook runs inside each walk. A second thread entering while the first is still inside
    // counts as an overlap.
    auto hook = [&](const String&, TCommParams&) {
        if (inside.fetch_add(1) != 0) overlap++;
        inside.fetch_sub(1);
    };
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            TEveryKind k;
            TCommParams p;
            // Every TEveryKind save calls the hook once for Unsupported, giving 2000 entries per
            // thread.
            TRecordSerialization<TEveryKind>::SaveParams(k, p, hook);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlap.load(), 0);
}

} // namespace fc::sertest
