/*
 * Checks the licence-plate recognition record and the nested details, character and coordinate
 * records it carries. Helpers build a record with every value set, save it to parameters and carry
 * those through a real administration frame before layouts and round trips are compared. The
 * picture is decoded from JPEGData on load and encoded afresh on save, so its tests compare sizes,
 * pixel colours and JPEG markers rather than bytes. Further tests pin which missing, mistyped or
 * damaged values make a load fail and what stays set when one does, then cover copying and the
 * factory.
 */
#include "ULPRData.h"

#include "CommParamsTestSupport.h"
#include "JPEGTestSupport.h"
#include "UCommCommandLibrary.h"

#include <gtest/gtest.h>


using namespace fc;
using fc::test::InnerBytes;
using fc::test::Layout;

namespace {

// Eight consecutive values from Base, so every corner is distinct: Corners(100) gives 100 to 107.
TLPRCoordinates Corners(int32_t Base)
{
    return {Base, Base + 1, Base + 2, Base + 3, Base + 4, Base + 5, Base + 6, Base + 7};
}

// Every field is derived from Code, so characters differ. Char('A') has code 65, coordinates 650
// to 657, background 0x101051 and confidence 155.
TLPRPlateChar Char(int32_t Code)
{
    TLPRPlateChar c;
    c.Coordinates = Corners(Code * 10);
    c.BackgroundColor = 0x101010 + Code;
    c.Color = 0x202020 + Code;
    c.Code = Code;
    c.Confidence = 90 + Code;
    return c;
}

// Every field is set away from its default and there are three characters, so a lost or reordered
// field shows in comparisons.
TLPRCustomLicensePlateData Details()
{
    TLPRCustomLicensePlateData d;
    d.LicensePlate = "ABC1D23";
    d.Coordinates = Corners(100);
    d.BackgroundColor = 7;
    d.Color = 8;
    d.PlateType = 2;
    d.Tips = {Char('A'), Char('B'), Char('C')};
    d.Country = "BR";
    d.Speed = 61;
    d.VehicleType = "Car";
    d.Manufacturer = "Maker";
    d.VehicleColor = 3;
    d.VehicleModel = "Model";
    d.VehicleYear = "2019";
    d.DatabaseData = "list 4";
    return d;
}

// White on top, black below: shows both size and orientation after a trip.
TFastDIB HalfWhite(int32_t W, int32_t H)
{
    TFastDIB p(W, -H);
    // Only the top H/2 rows are painted white; the tests read the rows left as constructed as
    // black.
    for (int32_t y = 0; y < H / 2; ++y)
        for (int32_t x = 0; x < W; ++x) p.SetPixel(x, y, clWhite);
    return p;
}

// The recognition's parameters carried in an administration frame, as a peer receives them.
void ParamsThroughFrame(TCommParams& Sent, TCommParams& Received)
{
    TBytes frame;
    EncodeCommandFrame("TLPRLicensePlateData", &Sent, frame);
    String name;
    // The decoder's return must equal the frame's size, meaning the whole frame was consumed.
    ASSERT_EQ(DecodeCommandFrame(frame.data(), frame.size(), name, &Received), static_cast<int64_t>(frame.size()));
}

// A recognition with every value set, saved and carried in a frame.
void SavedPlate(TCommParams& Sent, TCommParams& Received)
{
    TLPRLicensePlateData plate;
    plate.DateTime = 46000.25;
    plate.LicensePlate = "ABC1D23";
    plate.Data = Details();
    plate.Picture = HalfWhite(32, 16);
    ASSERT_TRUE(plate.SaveParams(Sent));
    ParamsThroughFrame(Sent, Received);
}

// A recognition's container with the JPEG given.
void PlateParams(TCommParams& P, const TBytes& Jpeg)
{
    // These values differ from those SavedPlate uses, so a load of these parameters shows where
    // each field came from.
    P.CreateDateTimeParam("DateTime", 46000.5);
    P.CreateBytesParam("JPEGData", Jpeg);
    P.CreateStringParam("LicensePlate", "XYZ9A87");
    P.CreateBytesParam("Data", Details().Serialize());
}

} // namespace

TEST(LPRData, LayoutsThroughARealFrame)
{
    TCommParams sent, received;
    SavedPlate(sent, received);
    const TBytes details = received.ReadBytesParam("Data");

    // The details write DBD ahead of the vehicle keys. Characters are numbered from CHR1 after a
    // CO count, and an empty character list writes only CO.
    const struct {
        const char* Name;
        String Layout;
        const char* Expected;
    } rows[] = {
        {"recognition", Layout(received), "DateTime:DateTime JPEGData:Bytes LicensePlate:String Data:Bytes"},
        {"details, DBD before VTY", Layout(details),
         "LicensePlate:String CRD:Bytes BCK:Integer CLR:Integer TYP:Integer CHR:Bytes COU:String SPD:Integer "
         "DBD:String VTY:String VMD:String VYR:String MAN:String VCO:Integer"},
        {"characters counted from 1", Layout(InnerBytes(details, "CHR")),
         "CO:Integer CHR1:Bytes CHR2:Bytes CHR3:Bytes"},
        {"no characters", Layout(InnerBytes(TLPRCustomLicensePlateData{}.Serialize(), "CHR")), "CO:Integer"},
        {"character", Layout(Char(5).Serialize()), "CRD:Bytes BCK:Integer CLR:Integer COD:Integer CNF:Integer"},
        {"coordinates", Layout(Corners(1).Serialize()),
         "X1:Integer Y1:Integer X2:Integer Y2:Integer X3:Integer Y3:Integer X4:Integer Y4:Integer"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.Layout, row.Expected) << row.Name;
}

TEST(LPRData, NonDefaultValuesRoundTrip)
{
    TCommParams sent, received;
    SavedPlate(sent, received);

    TLPRLicensePlateData back;
    ASSERT_TRUE(back.LoadParams(received));
    EXPECT_EQ(back.DateTime, 46000.25);
    EXPECT_EQ(back.LicensePlate, "ABC1D23");
    EXPECT_EQ(back.Data, Details());
    // Comparing the details bytes and then saving again shows the loaded record saves to the bytes
    // that were sent.
    EXPECT_EQ(back.Data.Serialize(), sent.ReadBytesParam("Data")) << "the details save to the same bytes";
    TCommParams again;
    ASSERT_TRUE(back.SaveParams(again));
    EXPECT_EQ(again.ReadBytesParam("Data"), sent.ReadBytesParam("Data"));
    EXPECT_EQ(again.ReadStringParam("LicensePlate"), "ABC1D23");
    EXPECT_EQ(again.ReadDateTimeParam("DateTime"), 46000.25);
}

TEST(LPRData, PictureIsDecodedOnLoadAndFreshlyEncodedOnSave)
{
    TLPRLicensePlateData plate;
    plate.Picture = HalfWhite(640, 480);
    TCommParams sent, received;
    ASSERT_TRUE(plate.SaveParams(sent));
    const TBytes jpeg = sent.ReadBytesParam("JPEGData");
    EXPECT_EQ(fc::test::JPEGFrameSize(jpeg), std::make_pair(640, 480));
    ParamsThroughFrame(sent, received);

    TLPRLicensePlateData back;
    ASSERT_TRUE(back.LoadParams(received));
    EXPECT_EQ(back.Picture.Width(), 640);
    EXPECT_EQ(back.Picture.AbsHeight(), 480);
    // Rows 10 and 230 lie in the white half above row 240, and rows 250 and 470 in the black half.
    // A tolerance of 8 allows for JPEG loss.
    for (int32_t x : {0, 320, 639}) {
        EXPECT_TRUE(fc::test::NearColour(back.Picture.Pixel(x, 10), clWhite, 8)) << x;
        EXPECT_TRUE(fc::test::NearColour(back.Picture.Pixel(x, 230), clWhite, 8)) << x;
        EXPECT_TRUE(fc::test::NearColour(back.Picture.Pixel(x, 250), clBlack, 8)) << x;
        EXPECT_TRUE(fc::test::NearColour(back.Picture.Pixel(x, 470), clBlack, 8)) << x;
    }

    // A progressive picture at quality 95 comes out baseline at quality 70 (first luminance step 10).
    const TBytes progressive = fc::test::MakeJPEG(640, 480, 95, true);
    ASSERT_EQ(fc::test::FindJPEGMarker(progressive, 0xC0), fc::test::kNoJPEGMarker);
    ASSERT_EQ(fc::test::FirstLuminanceQuantizer(progressive), 2);
    TCommParams input;
    PlateParams(input, progressive);
    TLPRLicensePlateData fromPeer;
    ASSERT_TRUE(fromPeer.LoadParams(input));
    // JPEGData returns bytes encoded from the decoded picture, not the bytes received. The output
    // differs from the input, carries a baseline 0xC0 frame and no 0xC2 one, and keeps 640 by 480.
    const TBytes out = fromPeer.JPEGData();
    EXPECT_NE(out, progressive);
    EXPECT_NE(fc::test::FindJPEGMarker(out, 0xC0), fc::test::kNoJPEGMarker) << "baseline frame";
    EXPECT_EQ(fc::test::FindJPEGMarker(out, 0xC2), fc::test::kNoJPEGMarker) << "no progressive frame";
    EXPECT_EQ(fc::test::FirstLuminanceQuantizer(out), 10);
    EXPECT_EQ(fc::test::JPEGFrameSize(out), std::make_pair(640, 480));

    EXPECT_TRUE(TLPRLicensePlateData().JPEGData().empty()) << "no picture, no bytes";
}

TEST(LPRData, DetailsReader)
{
    // A characters' blob and a details blob made by hand.
    auto chars = [](int32_t Count, std::vector<std::pair<String, TBytes>> Items) {
        TCommParams c;
        c.CreateIntegerParam("CO", Count);
        for (auto& [name, bytes] : Items) c.CreateBytesParam(name, bytes);
        return c.Serialize();
    };
    auto details = [](std::vector<std::pair<String, TBytes>> Blobs, bool WithPlate, bool WithColour) {
        TCommParams d;
        if (WithPlate) d.CreateStringParam("LicensePlate", "P");
        d.CreateIntegerParam("BCK", 4);
        for (auto& [name, bytes] : Blobs) d.CreateBytesParam(name, bytes);
        if (WithColour) d.CreateIntegerParam("VCO", 5);
        return d.Serialize();
    };
    const TBytes a = Char('A').Serialize();
    const TBytes damaged{0x07, 0x01};

    // Every case starts from Details(), so VehicleColor -1 and an empty plate, not SetDefaults'
    // "-", show that missing values are reset; empty input succeeds with those values. With CO
    // above the items present, Tips gets CO entries and the read fails at the first bad one,
    // keeping Char('A') and leaving the rest default. Huge, negative or over-limit counts, and a
    // CHR or CRD that is no container, fail with no characters made.
    const struct {
        const char* Name;
        TBytes Data;
        bool Ok;
        const char* Plate;
        int32_t VehicleColor;
        std::vector<TLPRPlateChar> Tips;
    } cases[] = {
        {"whole record", details({{"CHR", chars(1, {{"CHR1", a}})}}, true, true), true, "P", 5, {Char('A')}},
        {"no LicensePlate: empty, not \"-\"", details({}, false, true), true, "", 5, {}},
        {"no VCO: -1", details({}, true, false), true, "P", -1, {}},
        {"no CHR: no characters", details({}, true, true), true, "P", 5, {}},
        {"no bytes at all", {}, true, "", -1, {}},
        // CO = 3 with only CHR1: as many characters as counted; CHR2 reads empty and fails, the rest stay zero.
        {"CO 3, only CHR1", details({{"CHR", chars(3, {{"CHR1", a}})}}, true, true), false, "P", 5,
         {Char('A'), TLPRPlateChar{}, TLPRPlateChar{}}},
        {"an empty CHR2", details({{"CHR", chars(2, {{"CHR1", a}, {"CHR2", {}}})}}, true, true), false, "P", 5,
         {Char('A'), TLPRPlateChar{}}},
        {"CHR0 is not a character", details({{"CHR", chars(1, {{"CHR0", a}})}}, true, true), false, "P", 5,
         {TLPRPlateChar{}}},
        // Refused before a character is made.
        {"a huge CO", details({{"CHR", chars(1 << 30, {{"CHR1", a}})}}, true, true), false, "P", 5, {}},
        {"a CO past the ceiling", details({{"CHR", chars(4097, {{"CHR1", a}, {"PAD", TBytes(8192, 0)}})}}, true, true),
         false, "P", 5, {}},
        {"a negative CO", details({{"CHR", chars(-1, {{"CHR1", a}})}}, true, true), false, "P", 5, {}},
        {"CHR that is no container", details({{"CHR", damaged}}, true, true), false, "P", 5, {}},
        // Coordinates that do not decode end the read before the characters.
        {"CRD that is no container", details({{"CRD", damaged}, {"CHR", chars(1, {{"CHR1", a}})}}, true, true), false,
         "P", 5, {}},
        {"empty CRD", details({{"CRD", {}}}, true, true), false, "P", 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLPRCustomLicensePlateData d = Details();
        EXPECT_EQ(d.Deserialize(c.Data), c.Ok);
        EXPECT_EQ(d.LicensePlate, c.Plate);
        EXPECT_EQ(d.VehicleColor, c.VehicleColor);
        EXPECT_EQ(d.Tips, c.Tips);
        if (!c.Data.empty()) {
            EXPECT_EQ(d.BackgroundColor, 4) << "plain values are read before the blobs";
        }
    }

    TLPRCustomLicensePlateData d = Details();
    // Unlike an empty input, which reads as success, two bytes that are no container fail.
    EXPECT_FALSE(d.Deserialize(damaged)) << "bytes that are no container";
    TLPRCustomLicensePlateData defaults;
    defaults.SetDefaults();
    EXPECT_EQ(defaults.LicensePlate, "-");
    EXPECT_EQ(defaults.VehicleColor, -1);
    EXPECT_TRUE(defaults.Tips.empty());
}

TEST(LPRData, CharactersAndCoordinatesRefuseWhatIsNoContainer)
{
    // Both empty and damaged bytes fail here, where empty details succeed, and each record is back
    // at its defaults afterwards.
    for (const TBytes& bad : {TBytes{}, TBytes{0x07, 0x01}}) {
        TLPRPlateChar c = Char(1);
        EXPECT_FALSE(c.Deserialize(bad));
        EXPECT_EQ(c, TLPRPlateChar{}) << "the defaults are set first";
        TLPRCoordinates k = Corners(1);
        EXPECT_FALSE(k.Deserialize(bad));
        EXPECT_EQ(k, TLPRCoordinates{});
    }
    // A character without CRD keeps default coordinates and succeeds.
    TCommParams p;
    p.CreateIntegerParam("COD", 65);
    TLPRPlateChar c = Char(1);
    EXPECT_TRUE(c.Deserialize(p.Serialize()));
    EXPECT_EQ(c.Code, 65);
    EXPECT_EQ(c.Coordinates, TLPRCoordinates{});
}

TEST(LPRData, LoadParamsNeedsEveryValueAndADecodablePicture)
{
    const TBytes good = fc::test::MakeJPEG(24, 8);
    // Builds the four parameters the load needs, leaving out the named one; each omission must
    // fail.
    auto without = [&](const String& Key) {
        auto p = std::make_unique<TCommParams>();
        if (Key != "DateTime") p->CreateDateTimeParam("DateTime", 46000.5);
        if (Key != "JPEGData") p->CreateBytesParam("JPEGData", good);
        if (Key != "LicensePlate") p->CreateStringParam("LicensePlate", "XYZ9A87");
        if (Key != "Data") p->CreateBytesParam("Data", Details().Serialize());
        return p;
    };
    for (const char* key : {"DateTime", "JPEGData", "LicensePlate", "Data"}) {
        TLPRLicensePlateData plate;
        EXPECT_FALSE(plate.LoadParams(*without(key))) << key;
    }
    TCommParams mistyped;
    // A DateTime saved as a Double fails too, so each parameter's kind is checked, not only its
    // presence.
    mistyped.CreateDoubleParam("DateTime", 46000.5);
    mistyped.CreateBytesParam("JPEGData", good);
    mistyped.CreateStringParam("LicensePlate", "XYZ9A87");
    mistyped.CreateBytesParam("Data", Details().Serialize());
    EXPECT_FALSE(TLPRLicensePlateData().LoadParams(mistyped));

    // 8000 by 5001 is 40,008,000 pixels, just past the limit the case names; the cut-short JPEG
    // drops its last 30 bytes.
    const struct {
        const char* Name;
        TBytes Jpeg;
    } pictures[] = {
        {"empty JPEGData", {}},
        {"not a JPEG", TBytes(200, 0x42)},
        {"over 40 megapixels", fc::test::WithJPEGFrameSize(good, 8000, 5001)},
        {"cut short", TBytes(good.begin(), good.end() - 30)},
    };
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.Name);
        TCommParams p;
        PlateParams(p, c.Jpeg);
        TLPRLicensePlateData plate;
        plate.Picture = HalfWhite(4, 4);
        EXPECT_FALSE(plate.LoadParams(p));
        EXPECT_EQ(plate.LicensePlate, "XYZ9A87") << "read before the picture";
        EXPECT_EQ(plate.Data, Details());
        EXPECT_EQ(plate.Picture.Width(), 4) << "the picture is kept";
    }

    TCommParams p;
    PlateParams(p, good);
    TLPRLicensePlateData plate;
    ASSERT_TRUE(plate.LoadParams(p));
    EXPECT_EQ(plate.Picture.Width(), 24);
    EXPECT_EQ(plate.Picture.AbsHeight(), 8);
    // A decodable JPEG loads into a 24-bit picture of the frame's size.
    EXPECT_EQ(plate.Picture.Bpp(), 24);
}

TEST(LPRData, CopiesAndTheFactory)
{
    TLPRLicensePlateData source;
    source.DateTime = 1.5;
    source.LicensePlate = "COPY123";
    source.Data = Details();
    source.Picture = HalfWhite(20, 10);

    TLPRLicensePlateData copy(source);
    TLPRLicensePlateData assigned;
    assigned.Picture = HalfWhite(50, 50);
    // Assigning over a 50 by 50 picture and then to itself must leave the source's 20 by 10
    // picture. Pixel (3, 2) lies in the white top five rows and (3, 8) below them.
    assigned.Assign(source);
    assigned.Assign(assigned);
    for (const TLPRLicensePlateData* c : {&copy, &assigned}) {
        EXPECT_EQ(c->DateTime, 1.5);
        EXPECT_EQ(c->LicensePlate, "COPY123");
        EXPECT_EQ(c->Data, Details());
        EXPECT_EQ(c->Picture.Width(), 20);
        EXPECT_EQ(c->Picture.AbsHeight(), 10);
        EXPECT_EQ(c->Picture.Pixel(3, 2), clWhite);
        EXPECT_EQ(c->Picture.Pixel(3, 8), clBlack);
    }

    // The factory returns a record at its defaults whose class name is "TLPRLicensePlateData".
    auto made = CreateLPRLicensePlateData();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->DateTime, 0);
    EXPECT_TRUE(made->LicensePlate.empty());
    EXPECT_TRUE(made->Picture.Empty());
    EXPECT_EQ(made->Data, TLPRCustomLicensePlateData{});
    EXPECT_STREQ(made->GetClassName(), "TLPRLicensePlateData");
}
