/*
 * Exercises TKeyCodec, a table of entries built by chained calls that moves a record's members to
 * and from named TCommParams entries and their serialized bytes. Entry order in the table sets the
 * write order. Sections extend the name prefix, array items add their number to the suffix, and
 * mode bits choose which entries a save writes. A load either fills missing or mistyped values
 * with the table's defaults or keeps the record's value. It fails on missing required entries and
 * on counts it cannot size to, and it stores integers bit for bit in the member's width. The
 * decimal text helpers and the packed text guard are checked too.
 */
#include "UKeyCodec.h"
#include "CommParamsTestSupport.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace fc;
using fc::test::Layout;

namespace {

// Three enumerators; the codec writes them by ordinal unless an entry asks for the name on the
// wire.
FC_ENUM(TSampleKind, skNone, skLine, skZone)

struct TSamplePoint {
    int32_t X = 0;
    int32_t Y = 0;
};

struct TSampleConnection {
    String Address;
    int32_t Port = 80;
    bool UseSSL = false;
};

struct TSample {
    String Name;
    TSampleKind Kind = skNone;
    uint32_t Color = 0;
    TKEVA Id;
    TKEVA Group;
    TDateTime When = 0;
    bool Flag = false;
    TSampleConnection Connection;
    std::vector<TSamplePoint> Points;
    std::vector<int32_t> Tracks;
};

// Bits tested against an entry's Modes mask when a save in a given mode chooses its entries.
constexpr unsigned kFull = ModeBit(0);
constexpr unsigned kView = ModeBit(1);

const TKeyCodec<TSamplePoint>& PointCodec()
{
    static const TKeyCodec<TSamplePoint> c = TKeyCodec<TSamplePoint>()
        .Field("PTX", &TSamplePoint::X)
        .Field("PTY", &TSamplePoint::Y);
    return c;
}

const TKeyCodec<TSampleConnection>& ConnectionCodec()
{
    // UseSSL carries both bits, so a kView save keeps it while the full-only Address and Port drop
    // out.
    static const TKeyCodec<TSampleConnection> c = TKeyCodec<TSampleConnection>()
        .Field("Address", &TSampleConnection::Address, String("localhost"), {.Modes = kFull})
        .Field("UseSSL", &TSampleConnection::UseSSL, false, {.Modes = kFull | kView})
        .Field("Port", &TSampleConnection::Port, 80, {.Modes = kFull});
    return c;
}

const TKeyCodec<TSample>& SampleCodec()
{
    // The wire overrides change the kind written: Color as a signed Integer (0xFF102030 reads back
    // as that bit pattern), Group as its hyphenated text, When as DateTime, and Flag as a String
    // holding its name. ValueArray numbers its items from 1 under "ID", after the "TCO" count.
    static const TKeyCodec<TSample> c = TKeyCodec<TSample>()
        .Field("NAM", &TSample::Name, String("Zone"), {.Required = true})
        .Field("TYP", &TSample::Kind, skZone)
        .Field("CLR", &TSample::Color, 0xFFu, {.Wire = TWire::Integer})
        .Field("ID", &TSample::Id)
        .Field("GRP", &TSample::Group, TKEVA{}, {.Wire = TWire::Text})
        .Field("DT", &TSample::When, 0.0, {.Wire = TWire::DateTime, .Modes = kFull})
        .Field("FLG", &TSample::Flag, true, {.Wire = TWire::Name})
        .Section("Connection", &TSample::Connection, ConnectionCodec())
        .Array("CO", &TSample::Points, PointCodec())
        .ValueArray("TCO", "ID", &TSample::Tracks, 1);
    return c;
}

TSample NonDefault()
{
    // Every member differs from the codec's default, so a defaults or round-trip failure on any
    // one of them shows up.
    TSample s;
    s.Name = "North gate";
    s.Kind = skLine;
    s.Color = 0xFF102030u;
    s.Id = TKEVA::CreateNew("3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3");
    s.Group = TKEVA::CreateNew("00000001-0002-0003-0405-060708090A0B");
    s.When = 46000.5;
    s.Flag = false;
    s.Connection = {"10.0.0.5", 8443, true};
    s.Points = {{1, 2}, {3, 4}};
    s.Tracks = {7, 9};
    return s;
}

void ExpectEqual(const TSample& a, const TSample& b)
{
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Color, b.Color);
    EXPECT_EQ(a.Id, b.Id);
    EXPECT_EQ(a.Group, b.Group);
    EXPECT_EQ(a.When, b.When);
    EXPECT_EQ(a.Flag, b.Flag);
    EXPECT_EQ(a.Connection.Address, b.Connection.Address);
    EXPECT_EQ(a.Connection.Port, b.Connection.Port);
    EXPECT_EQ(a.Connection.UseSSL, b.Connection.UseSSL);
    ASSERT_EQ(a.Points.size(), b.Points.size());
    for (size_t i = 0; i < a.Points.size(); ++i) {
        EXPECT_EQ(a.Points[i].X, b.Points[i].X);
        EXPECT_EQ(a.Points[i].Y, b.Points[i].Y);
    }
    EXPECT_EQ(a.Tracks, b.Tracks);
}

TEST(UKeyCodec, WritesTableOrderKindsPrefixesAndNumbering)
{
    TCommParams p;
    // The "Zone" prefix goes before each name, the section adds "Connection", and array items
    // append 0 and 1 for points and 1 and 2 for tracks.
    SampleCodec().SaveParams(NonDefault(), p, "Zone");
    EXPECT_EQ(Layout(p),
              "ZoneNAM:String ZoneTYP:Integer ZoneCLR:Integer ZoneID:Bytes ZoneGRP:String ZoneDT:DateTime "
              "ZoneFLG:String ZoneConnectionAddress:String ZoneConnectionUseSSL:Boolean ZoneConnectionPort:Integer "
              "ZoneCO:Integer ZonePTX0:Integer ZonePTY0:Integer ZonePTX1:Integer ZonePTY1:Integer "
              "ZoneTCO:Integer ZoneID1:Integer ZoneID2:Integer");
    EXPECT_EQ(p.ReadIntegerParam("ZoneCLR"), static_cast<int32_t>(0xFF102030u));
    EXPECT_EQ(p.ReadStringParam("ZoneGRP"), "00000001-0002-0003-0405-060708090A0B");
    EXPECT_EQ(p.ReadStringParam("ZoneFLG"), "False");
}

TEST(UKeyCodec, ModesPickTheEntriesASaveWrites)
{
    TCommParams p;
    const TKeyContext view{"", "", kView, TKeyDefaults::Fixed};
    // A save in kView mode only, so DT and the full-only connection entries must be absent from
    // the layout.
    SampleCodec().SaveParams(NonDefault(), p, view);
    // Entries without modes are written in every mode; the connection keeps only UseSSL.
    EXPECT_EQ(Layout(p).find("DT:"), String::npos);
    EXPECT_NE(Layout(p).find("ConnectionUseSSL:Boolean"), String::npos);
    EXPECT_EQ(Layout(p).find("ConnectionAddress"), String::npos);
}

TEST(UKeyCodec, RoundTripsNonDefaultValues)
{
    const TSample in = NonDefault();
    TSample out;
    // Serialize then Deserialize must restore every member, and serializing the result again must
    // give the same bytes.
    ASSERT_TRUE(SampleCodec().Deserialize(out, SampleCodec().Serialize(in)));
    ExpectEqual(in, out);
    EXPECT_EQ(SampleCodec().Serialize(out), SampleCodec().Serialize(in));
}

TEST(UKeyCodec, MissingOrMistypedValuesTakeTheDefaultOrKeepTheField)
{
    // Only the required name arrives as expected. TYP and FLG arrive under another kind, and every
    // other entry is absent except ConnectionPort.
    TCommParams p;
    p.CreateStringParam("NAM", "x");
    p.CreateStringParam("TYP", "skLine");  // wrong kind
    p.CreateIntegerParam("FLG", 1);        // wrong kind
    p.CreateIntegerParam("ConnectionPort", 99);

    // Under the default policy each missing or mistyped value takes its table default: TYP becomes
    // skZone, CLR 0xFF, FLG true and Address localhost. The absent CO count leaves Points empty.
    TSample fixed = NonDefault();
    ASSERT_TRUE(SampleCodec().LoadParams(fixed, p));
    EXPECT_EQ(fixed.Kind, skZone);
    EXPECT_EQ(fixed.Color, 0xFFu);
    EXPECT_TRUE(fixed.Flag);
    EXPECT_EQ(fixed.Connection.Address, "localhost");
    EXPECT_EQ(fixed.Connection.Port, 99);
    EXPECT_TRUE(fixed.Points.empty());

    TSample kept = NonDefault();
    // With Keep the same input leaves absent or mistyped members untouched, while the one value
    // present (Port 99) is still read.
    ASSERT_TRUE(SampleCodec().LoadParams(kept, p, "", TKeyDefaults::Keep));
    EXPECT_EQ(kept.Kind, skLine);
    EXPECT_EQ(kept.Connection.Address, "10.0.0.5");
    EXPECT_EQ(kept.Connection.Port, 99);
}

TEST(UKeyCodec, SetDefaultsWalksSectionsAndArrays)
{
    TSample s = NonDefault();
    // SetDefaults reaches into the section and empties both arrays, not only top-level fields.
    SampleCodec().SetDefaults(s);
    EXPECT_EQ(s.Name, "Zone");
    EXPECT_EQ(s.Kind, skZone);
    EXPECT_EQ(s.Connection.Address, "localhost");
    EXPECT_EQ(s.Connection.Port, 80);
    EXPECT_TRUE(s.Points.empty());
    EXPECT_TRUE(s.Tracks.empty());
}

struct TLoadCase {
    const char* What;
    std::function<void(TCommParams&)> Tamper;
    bool Result;
};

// The required name, the edit's parameters, and padding enough that the form's size never lowers the count
// ceiling.
void Fill(TCommParams& p, const std::function<void(TCommParams&)>& edit, bool padded = true)
{
    // NAM is created before the edit, so cases that delete or replace it act on an existing entry.
    p.CreateStringParam("NAM", "a");
    edit(p);
    // Without this padding a track count of 100 over a small form is refused, as the sizing test
    // below shows.
    if (padded) p.CreateBytesParam("PAD", TBytes(8192, 0));
}

TEST(UKeyCodec, ALoadFailsOnARequiredKeyMissingOrMistypedAndOnCountsItCannotSizeTo)
{
    // An ordinal past the enumeration still loads, since integers are held as sent. A count of 3
    // with one point loads because points are read leniently. A missing ID2 fails because
    // value-array items are required. "nam" in lower case counts as NAM sent a second time.
    const std::vector<TLoadCase> cases = {
        {"required key missing", [](TCommParams& p) { p.DeleteParam("NAM"); }, false},
        {"required key of another kind", [](TCommParams& p) { p.DeleteParam("NAM"); p.CreateIntegerParam("NAM", 1); },
         false},
        {"ordinal outside the enumeration", [](TCommParams& p) { p.CreateIntegerParam("TYP", 7); }, true},
        {"negative count", [](TCommParams& p) { p.CreateIntegerParam("CO", -1); }, false},
        {"count past the ceiling", [](TCommParams& p) { p.CreateIntegerParam("CO", 4097); }, false},
        {"count beyond the items present",
         [](TCommParams& p) {
             p.CreateIntegerParam("CO", 3);
             p.CreateIntegerParam("PTX0", 5);
             p.CreateIntegerParam("PTY0", 6);
         },
         true},
        {"value array item missing", [](TCommParams& p) { p.CreateIntegerParam("TCO", 2); p.CreateIntegerParam("ID1", 3); },
         false},
        {"a name sent twice", [](TCommParams& p) { p.CreateStringParam("nam", "b"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        Fill(p, c.Tamper);
        TSample loaded;
        // LoadParams on the params and Deserialize on their bytes must reach the same result in
        // every case.
        EXPECT_EQ(SampleCodec().LoadParams(loaded, p), c.Result);
        TSample fromBytes;
        EXPECT_EQ(SampleCodec().Deserialize(fromBytes, p.Serialize()), c.Result);
    }
}

TEST(UKeyCodec, ArraysAreSizedToThePeersCountWithinTheCeiling)
{
    // Builds an edit that sends the given counts but only the first point's X and the first track.
    const auto counts = [](int32_t points, int32_t tracks) {
        return [=](TCommParams& p) {
            p.CreateIntegerParam("CO", points);
            p.CreateIntegerParam("PTX0", 5);
            p.CreateIntegerParam("TCO", tracks);
            p.CreateIntegerParam("ID1", 7);
        };
    };
    // Worked case counts(3,3): Points grows to 3 with X values 5, 0 and 0. Tracks reads ID1 = 7,
    // keeps the old 2 at index 1, adds 0 at index 2, then fails on the missing ID2. Unpadded
    // counts(1,100) fails on the track count after Points was already loaded to one item, while
    // Tracks stays {1, 2}.
    struct {
        const char* What;
        std::function<void(TCommParams&)> Edit;
        bool Padded;
        bool Ok;
        size_t Points;
        int32_t FirstX, LastX;
        std::vector<int32_t> Tracks;
    } cases[] = {
        {"counts of the items present", counts(1, 1), true, true, 1, 5, 5, {7}},
        // Points read leniently: the ones not sent are zero. Values are required: the load stops at the first
        // missing one, the array still sized to the count (a value already there is kept, a new one is zero).
        {"counts past the items present", counts(3, 3), true, false, 3, 5, 0, {7, 2, 0}},
        {"the ceiling itself", counts(4096, 1), true, true, 4096, 5, 0, {7}},
        // Refused before anything changes.
        {"one past the ceiling", counts(4097, 1), true, false, 2, 1, 2, {1, 2}},
        {"a negative count", counts(-1, 1), true, false, 2, 1, 2, {1, 2}},
        {"a count past the bytes of its form", counts(1, 100), false, false, 1, 5, 5, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        Fill(p, c.Edit, c.Padded);
        TSample s;
        // Two points and two tracks to start with show which refusals leave the arrays untouched
        // and which resize them.
        s.Points = {{1, 1}, {2, 2}};
        s.Tracks = {1, 2};
        EXPECT_EQ(SampleCodec().LoadParams(s, p), c.Ok);
        ASSERT_EQ(s.Points.size(), c.Points);
        EXPECT_EQ(s.Points.front().X, c.FirstX);
        EXPECT_EQ(s.Points.back().X, c.LastX);
        EXPECT_EQ(s.Tracks, c.Tracks);
    }
}

// ---- What a peer sends is held as sent

FC_ENUM_OF(TSampleByteKind, uint8_t, sbNone, sbLine)

struct TPeerValues {
    TSampleKind Kind = skNone;
    TSampleByteKind Small = sbNone;
    int16_t Short = 0;
    int8_t Tiny = 0;
    uint32_t Color = 0;
    TSampleKind Named = skNone;
};

// Every entry uses the Integer wire except NMD, which is written as the enumerator's name; only
// KND is required.
const TKeyCodec<TPeerValues>& PeerValuesCodec()
{
    using R = TPeerValues;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("KND", &R::Kind, skNone, {.Required = true})
        .Field("SML", &R::Small)
        .Field("SHT", &R::Short)
        .Field("TNY", &R::Tiny)
        .Field("CLR", &R::Color, 0u, {.Wire = TWire::Integer})
        .Field("NMD", &R::Named, skZone, {.Wire = TWire::Name});
    return c;
}

TEST(UKeyCodec, IntegersAreHeldAsThePeerSentThemInTheFieldsStorage)
{
    // Builds an edit that sends only KND with the given value.
    const auto kind = [](int32_t v) { return [v](TCommParams& p) { p.CreateIntegerParam("KND", v); }; };
    // Values keep their low bits in the member's width. 257 into the 8-bit enum leaves 1 and -1
    // leaves 255. 40000 in int16 becomes 40000 - 65536 = -25536, and 200 in int8 becomes -56. -1
    // in the uint32 Color becomes 0xFFFFFFFF. A Cardinal sent for KND counts as another kind, so
    // the required entry fails.
    struct {
        const char* What;
        std::function<void(TCommParams&)> Edit;
        bool Ok;
        int64_t Kind, Small, Short, Tiny;
        uint32_t Color;
    } cases[] = {
        {"named ordinals", [](TCommParams& p) { p.CreateIntegerParam("KND", 1); p.CreateIntegerParam("SML", 1); },
         true, 1, 1, 0, 0, 0},
        {"an ordinal past the last enumerator", kind(7), true, 7, 0, 0, 0, 0},
        {"a negative ordinal", kind(-1), true, -1, 0, 0, 0, 0},
        {"the largest Integer", kind(INT32_MAX), true, INT32_MAX, 0, 0, 0, 0},
        {"an 8-bit enumeration keeps the low 8 bits",
         [](TCommParams& p) { p.CreateIntegerParam("KND", 0); p.CreateIntegerParam("SML", 257); }, true, 0, 1, 0, 0, 0},
        {"an 8-bit enumeration holds what it does not name",
         [](TCommParams& p) { p.CreateIntegerParam("KND", 0); p.CreateIntegerParam("SML", -1); }, true, 0, 255, 0, 0,
         0},
        {"narrow integers keep their low bits",
         [](TCommParams& p) {
             p.CreateIntegerParam("KND", 0);
             p.CreateIntegerParam("SHT", 40000);
             p.CreateIntegerParam("TNY", 200);
         },
         true, 0, 0, -25536, -56, 0},
        {"a Cardinal's bits in an Integer",
         [](TCommParams& p) { p.CreateIntegerParam("KND", 0); p.CreateIntegerParam("CLR", -1); }, true, 0, 0, 0, 0,
         0xFFFFFFFFu},
        {"a required ordinal missing", [](TCommParams& p) { p.CreateIntegerParam("SML", 1); }, false, 0, 0, 0, 0, 0},
        {"a required ordinal of another kind", [](TCommParams& p) { p.CreateStringParam("KND", "skLine"); }, false, 0,
         0, 0, 0, 0},
        {"a required ordinal as a Cardinal", [](TCommParams& p) { p.CreateCardinalParam("KND", 1); }, false, 0, 0, 0,
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams p;
        c.Edit(p);
        TPeerValues v;
        EXPECT_EQ(PeerValuesCodec().LoadParams(v, p), c.Ok);
        // The members after a failed load are not checked.
        if (!c.Ok) continue;
        EXPECT_EQ(static_cast<int64_t>(v.Kind), c.Kind);
        EXPECT_EQ(static_cast<int64_t>(v.Small), c.Small);
        EXPECT_EQ(v.Short, c.Short);
        EXPECT_EQ(v.Tiny, c.Tiny);
        EXPECT_EQ(v.Color, c.Color);
        // A save writes the held values back unchanged; only a name needs the table, and a value it lacks has
        // the empty text.
        v.Named = v.Kind;
        TCommParams saved;
        PeerValuesCodec().SaveParams(v, saved);
        // Each Integer written back equals the narrowed value held; for example SML sent as 257
        // saves as 1.
        EXPECT_EQ(saved.ReadIntegerParam("KND"), c.Kind);
        EXPECT_EQ(saved.ReadIntegerParam("SML"), c.Small);
        EXPECT_EQ(saved.ReadIntegerParam("SHT"), c.Short);
        EXPECT_EQ(saved.ReadIntegerParam("TNY"), c.Tiny);
        EXPECT_EQ(saved.ReadIntegerParam("CLR"), static_cast<int32_t>(c.Color));
        EXPECT_EQ(saved.ReadStringParam("NMD"), c.Kind == skLine ? "skLine" : c.Kind == skNone ? "skNone" : "");
    }
}

TEST(UKeyCodec, ANameNoEnumeratorHasReadsAsMissing)
{
    // An unknown name, the empty text and digits all count as missing, so the default policy puts
    // skZone in place of skLine.
    for (const char* text : {"skNowhere", "", "7"}) {
        SCOPED_TRACE(text);
        TCommParams p;
        p.CreateIntegerParam("KND", 0);
        p.CreateStringParam("NMD", text);
        TPeerValues v;
        v.Named = skLine;
        EXPECT_TRUE(PeerValuesCodec().LoadParams(v, p));
        EXPECT_EQ(v.Named, skZone);
    }
}

TEST(UKeyCodec, IdentifierBytesOfAnotherLengthReadAsTheEmptyIdentifier)
{
    TCommParams p;
    p.CreateStringParam("NAM", "a");
    // Fifteen bytes cannot form an identifier, so the load still succeeds but ID becomes empty
    // rather than keeping NonDefault's Id.
    p.CreateBytesParam("ID", TBytes(15, 0xAB));
    TSample s = NonDefault();
    ASSERT_TRUE(SampleCodec().LoadParams(s, p));
    EXPECT_TRUE(s.Id.IsEmpty());
}

TEST(UKeyCodec, DeserializeRefusesBytesThatAreNotAContainer)
{
    TSample s = NonDefault();
    // These three bytes are not a container, so Deserialize fails and the name is left as it was.
    EXPECT_FALSE(SampleCodec().Deserialize(s, TBytes{0x07, 0x01, 0x02}));
    EXPECT_EQ(s.Name, "North gate");
}

namespace {

// A record with a codec of its own that refuses bytes that are no container.
struct TInner {
    int32_t V = 3;
    static const TKeyCodec<TInner>& Codec()
    {
        static const TKeyCodec<TInner> c = TKeyCodec<TInner>().Field("V", &TInner::V, 3);
        return c;
    }
    void SetDefaults() { Codec().SetDefaults(*this); }
    TBytes Serialize() const { return Codec().Serialize(*this); }
    // An empty blob is refused here before the codec sees it; the blob cases below depend on that.
    bool Deserialize(const TBytes& Data) { return !Data.empty() && Codec().Deserialize(*this, Data); }
};

struct TOuter {
    TInner Inner;
    int32_t Value = 0;
};

} // namespace

TEST(UKeyCodec, BlobEntriesCarryARecordsOwnFormAndReadLastEntriesComeAfterTheOthers)
{
    // ReadLast defers the blob until after VAL although it is listed first; the save still writes
    // it first.
    const TKeyCodec<TOuter> codec = TKeyCodec<TOuter>()
        .Blob("BLB", &TOuter::Inner, {.ReadLast = true})
        .Field("VAL", &TOuter::Value, 7);
    // The same blob entry made required, with no VAL entry.
    const TKeyCodec<TOuter> required = TKeyCodec<TOuter>().Blob("BLB", &TOuter::Inner, {.Required = true});

    TOuter r{{5}, 6};
    TCommParams saved;
    codec.SaveParams(r, saved);
    EXPECT_EQ(Layout(saved), "BLB:Bytes VAL:Integer");
    EXPECT_EQ(Layout(r.Inner.Serialize()), "V:Integer");
    TOuter back;
    EXPECT_TRUE(codec.LoadParams(back, saved));
    EXPECT_EQ(back.Inner.V, 5);
    EXPECT_EQ(back.Value, 6);

    struct {
        const char* Name;
        bool HasBlob;
        TBytes Blob;
        bool Ok;
        int32_t Inner;
    } cases[] = {
        {"missing blob: the record's defaults", false, {}, true, 3},
        {"blob that is no container", true, {1, 2}, false, 9},
        {"empty blob: the record refuses it", true, {}, false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommParams p;
        // When HasBlob is false the blob entry is absent.
        if (c.HasBlob) p.CreateBytesParam("BLB", c.Blob);
        p.CreateIntegerParam("VAL", 8);
        // Inner starts at 9 so that a refused blob can be told apart from one reset to the default
        // 3.
        TOuter o{{9}, 0};
        EXPECT_EQ(codec.LoadParams(o, p), c.Ok);
        EXPECT_EQ(o.Value, 8) << "the plain value is read before the blob";
        EXPECT_EQ(o.Inner.V, c.Inner);
        TOuter q{{9}, 0};
        // The required codec fails whenever the blob is missing, and otherwise gives the lenient
        // codec's result.
        EXPECT_EQ(required.LoadParams(q, p), c.HasBlob && c.Ok);
    }
}

namespace {

// Sections inside array items inside a section, each level with a custom entry that notes the names it is
// given, and one that raises when told to.
struct TLeaf {
    int32_t V = 0;
    std::vector<String> Seen;
};
struct TBranch {
    TLeaf Leaf;
    std::vector<TLeaf> Leaves;
};
struct TTree {
    TBranch Branch;
    std::vector<TBranch> Branches;
    int32_t Last = 0;
};

// Set only around the failing load; the leaf's load entry throws while it is true.
bool gRaise = false;

const TKeyCodec<TLeaf>& LeafCodec()
{
    static const TKeyCodec<TLeaf> c = TKeyCodec<TLeaf>()
        .Custom("Seen",
            [](const TLeaf&, TCommParams&, const TKeyContext&) {},
            [](TLeaf& r, TCommParams&, const TKeyContext& c) {
                // Suffix "1" is first met at Branch.Leaves[0], numbered from 1. Branch.Leaf, read
                // before it with an empty suffix, still loads.
                if (gRaise && c.Suffix == "1") throw std::runtime_error("raised by the codec");
                r.Seen.push_back(c.Prefix + "|" + c.Suffix + "|" + c.Name("K"));
                return true;
            },
            [](TLeaf& r) { r.Seen.clear(); })
        .Field("V", &TLeaf::V, -1, {.Required = true});
    return c;
}

const TKeyCodec<TBranch>& BranchCodec()
{
    static const TKeyCodec<TBranch> c = TKeyCodec<TBranch>()
        .Section("Leaf", &TBranch::Leaf, LeafCodec())
        .Array("LC", &TBranch::Leaves, LeafCodec(), 1);
    return c;
}

const TKeyCodec<TTree>& TreeCodec()
{
    static const TKeyCodec<TTree> c = TKeyCodec<TTree>()
        .Section("Br", &TTree::Branch, BranchCodec())
        .Array("BC", &TTree::Branches, BranchCodec())
        .Field("Last", &TTree::Last, 0);
    return c;
}

} // namespace

// A load reads the names a save writes at every depth, and entries see the same prefix and suffix as the
// save gave them; an entry that raises ends the load with false, and the next load of the codec is whole.
TEST(UKeyCodec, NestedSectionsAndArrayItemsReadTheNamesASaveWrites)
{
    TTree tree;
    tree.Branch.Leaf.V = 1;
    tree.Branch.Leaves = {{2, {}}, {3, {}}};
    tree.Branches = {{{4, {}}, {{5, {}}}}, {{6, {}}, {}}};
    tree.Last = 7;
    TCommParams p;
    // Names are prefix + key + suffix. A section appends its name to the prefix, and an array item
    // puts its number before the current suffix. So Branches[0].Leaves[0] gets suffix "1" + "0"
    // and its V becomes TV10. The custom entries write nothing, so only counts and values appear.
    TreeCodec().SaveParams(tree, p, "T");
    EXPECT_EQ(Layout(p),
              "TBrLeafV:Integer TBrLC:Integer TBrV1:Integer TBrV2:Integer TBC:Integer TLeafV0:Integer TLC0:Integer "
              "TV10:Integer TLeafV1:Integer TLC1:Integer TLast:Integer");

    TTree back;
    ASSERT_TRUE(TreeCodec().LoadParams(back, p, "T"));
    EXPECT_EQ(back.Branch.Leaf.V, 1);
    ASSERT_EQ(back.Branch.Leaves.size(), 2u);
    EXPECT_EQ(back.Branch.Leaves[1].V, 3);
    ASSERT_EQ(back.Branches.size(), 2u);
    EXPECT_EQ(back.Branches[0].Leaf.V, 4);
    ASSERT_EQ(back.Branches[0].Leaves.size(), 1u);
    EXPECT_EQ(back.Branches[0].Leaves[0].V, 5);
    EXPECT_EQ(back.Branches[1].Leaf.V, 6);
    EXPECT_EQ(back.Last, 7);
    // Each Seen entry is prefix|suffix|Name("K"), matching the names the save gave that record.
    EXPECT_EQ(back.Branch.Leaf.Seen, (std::vector<String>{"TBrLeaf||TBrLeafK"}));
    EXPECT_EQ(back.Branch.Leaves[1].Seen, (std::vector<String>{"TBr|2|TBrK2"}));
    EXPECT_EQ(back.Branches[0].Leaves[0].Seen, (std::vector<String>{"T|10|TK10"}));
    EXPECT_EQ(back.Branches[1].Leaf.Seen, (std::vector<String>{"TLeaf|1|TLeafK1"}));

    gRaise = true;
    TTree failed;
    // The exception from the custom entry becomes a false result instead of leaving LoadParams.
    EXPECT_FALSE(TreeCodec().LoadParams(failed, p, "T"));
    gRaise = false;
    EXPECT_EQ(failed.Branch.Leaf.V, 1);
    ASSERT_EQ(failed.Branch.Leaves.size(), 2u);
    EXPECT_EQ(failed.Branch.Leaves[0].V, -1) << "the item that raised keeps its defaults";
    EXPECT_EQ(failed.Branch.Leaves[1].V, 0) << "the item after it is as the sizing left it";
    // Nothing after the failure is read, so the Branches count and Last keep their initial values.
    EXPECT_TRUE(failed.Branches.empty());
    EXPECT_EQ(failed.Last, 0);

    TTree again;
    // A full load after the failure succeeds and records the same names, so the raise left no
    // stale state in the static codec.
    ASSERT_TRUE(TreeCodec().LoadParams(again, p, "T"));
    EXPECT_EQ(again.Branches[1].Leaf.Seen, back.Branches[1].Leaf.Seen);

    // Names longer than a load builds on the stack, still within a parameter name's 255 characters.
    const String prefix(240, 'p');
    TCommParams longNames;
    // The longest name here, the prefix plus "LeafV1", is 246 characters.
    TreeCodec().SaveParams(tree, longNames, prefix);
    TTree longBack;
    ASSERT_TRUE(TreeCodec().LoadParams(longBack, longNames, prefix));
    EXPECT_EQ(longBack.Branches[0].Leaves[0].V, 5);
    EXPECT_EQ(longBack.Last, 7);
}

TEST(UKeyCodec, DecimalTexts)
{
    // Accepted texts are an optional sign followed by decimal digits within the int32 range.
    // Spaces, a lone sign, fractions, hex prefixes and 2147483648 are refused.
    const struct {
        const char* Text;
        bool Ok;
        int32_t Value;
    } cases[] = {
        {"0", true, 0},          {"123", true, 123},       {"-7", true, -7},        {"+7", true, 7},
        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
        {"", false, 0},          {"-", false, 0},          {"x", false, 0},         {"12a", false, 0},
        {" 1", false, 0},        {"1.5", false, 0},        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        int32_t v = 42;
        EXPECT_EQ(TryDecimalText(c.Text, v), c.Ok);
        // DecimalTextOr gives its fallback -99 on every refused text, where DecimalTextStrict
        // throws EConvertError.
        EXPECT_EQ(DecimalTextOr(c.Text, -99), c.Ok ? c.Value : -99);
        if (c.Ok) EXPECT_EQ(DecimalTextStrict(c.Text), c.Value);
        else EXPECT_THROW(DecimalTextStrict(c.Text), EConvertError);
    }
}

// A packed text is the compressed form of its text, and is refused (with the save under way told) where it could
// not be inflated back.
TEST(UKeyCodec, APackedTextIsRefusedWhereItWouldNotInflateBack)
{
    // The packed text must inflate back to exactly this length-prefixed list.
    const String text = EncodeLengthPrefixedList({"CO:1", "EV1:x"});
    EXPECT_EQ(DecompressStringFromBase64(PackedTextOrRaise(text)), text);
    // A TWholeSave alive while the pack fails afterwards reports Whole() as false.
    const TWholeSave save;
    // A text one character over ZMaxDecompressedSize could not be inflated back, so packing it
    // throws.
    EXPECT_THROW(PackedTextOrRaise(String(ZMaxDecompressedSize + 1, 'x')), EConvertError);
    EXPECT_FALSE(save.Whole());
}

} // namespace

namespace {

struct TInnerList {
    std::vector<TInner> Items;
};

} // namespace

TEST(UKeyCodec, BlobArraysNumberTheirBlobsAndGrowAsTheyAreRead)
{
    // The count goes under CO and the blobs under IT numbered from 1, each blob holding one
    // TInner's own serialized form.
    const TKeyCodec<TInnerList> codec = TKeyCodec<TInnerList>().BlobArray("CO", "IT", &TInnerList::Items, 1);
    TInnerList list{{{4}, {5}}};
    TCommParams saved;
    codec.SaveParams(list, saved);
    EXPECT_EQ(Layout(saved), "CO:Integer IT1:Bytes IT2:Bytes");
    TInnerList back;
    ASSERT_TRUE(codec.LoadParams(back, saved));
    ASSERT_EQ(back.Items.size(), 2u);
    EXPECT_EQ(back.Items[1].V, 5);

    const TBytes good = TInner{6}.Serialize();
    // Worked case, count 6 with four good blobs: the four existing items are overwritten with 6
    // and a fifth item is appended with TInner's default 3. The missing IT5 then ends the load.
    // Counts below zero or too large to size are refused with the array untouched.
    struct {
        const char* Name;
        int32_t Count;
        std::vector<TBytes> Blobs; // IT1, IT2, ...
        bool Ok;
        std::vector<int32_t> Items;
    } cases[] = {
        {"every blob present", 2, {good, good}, true, {6, 6}},
        // Cut to the count, the items already there kept; past them an item (new: 3) is added only as it is read.
        {"a missing blob ends the array", 3, {good}, false, {6, 9, 9}},
        {"a refused blob ends the array after it", 3, {good, {1, 2}, good}, false, {6, 9, 9}},
        {"a count past the items there", 6, {good}, false, {6, 9, 9, 9}},
        {"a missing blob past the items there", 6, {good, good, good, good}, false, {6, 6, 6, 6, 3}},
        {"a negative count leaves the array as it was", -1, {}, false, {9, 9, 9, 9}},
        {"a huge count leaves the array as it was", 100000000, {good}, false, {9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommParams p;
        p.CreateIntegerParam("CO", c.Count);
        for (size_t i = 0; i < c.Blobs.size(); ++i) p.CreateBytesParam("IT" + std::to_string(i + 1), c.Blobs[i]);
        // Four items of 9 let each case show which items were overwritten, kept, cut or appended.
        TInnerList l{{{9}, {9}, {9}, {9}}};
        EXPECT_EQ(codec.LoadParams(l, p), c.Ok);
        std::vector<int32_t> values;
        for (const TInner& item : l.Items) values.push_back(item.V);
        EXPECT_EQ(values, c.Items);
    }
    TInnerList cleared{{{9}}};
    // SetDefaults empties a blob array.
    codec.SetDefaults(cleared);
    EXPECT_TRUE(cleared.Items.empty());
}

namespace {

struct TPorts {
    std::array<String, 3> States;
    int32_t After = 0;
};

} // namespace

TEST(UKeyCodec, FixedArraysNumberTheirValuesFromZeroWithoutACount)
{
    // Builds the codec in each case so the array's Required flag can vary.
    const auto codec = [](bool required) {
        return TKeyCodec<TPorts>()
            .FixedArray("IOP", &TPorts::States, {.Required = required})
            .Field("AFT", &TPorts::After);
    };
    TCommParams p;
    codec(true).SaveParams(TPorts{{"a", "b", "c"}, 4}, p, "X");
    // FixedArray writes one entry per element, numbered from 0, and no count entry.
    EXPECT_EQ(Layout(p), "XIOP0:String XIOP1:String XIOP2:String XAFT:Integer");

    // The third state missing: required stops there, lenient clears it (or keeps it) and goes on.
    p.DeleteParam("XIOP2");
    const struct {
        bool Required;
        TKeyDefaults Defaults;
        bool Result;
        const char* Third;
        int32_t After;
    } cases[] = {
        {true, TKeyDefaults::Fixed, false, "old", 9},
        {false, TKeyDefaults::Fixed, true, "", 4},
        {false, TKeyDefaults::Keep, true, "old", 4},
    };
    for (const auto& c : cases) {
        // Each case starts from "old" states and After 9 to show how far the load got. The
        // required case stops at XIOP2, so AFT is never read.
        TPorts r{{"old", "old", "old"}, 9};
        EXPECT_EQ(codec(c.Required).LoadParams(r, p, "X", c.Defaults), c.Result);
        EXPECT_EQ(r.States[1], "b");
        EXPECT_EQ(r.States[2], c.Third);
        EXPECT_EQ(r.After, c.After);
    }
}
