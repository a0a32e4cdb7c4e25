/*
 * Tests the location record of the control library and its location command family. It pins the
 * serialized blob's parameter names, kinds and order, and checks round trips. It checks which
 * absent or malformed entries make decoding fail, the defaults and name validation, geofence
 * distance and area membership, the extended display columns and description record, schedule
 * activation, and the commands' registration and framed wire forms. The helpers deserialize a blob
 * and compare its ordered name and type pairs. The command fixture holds a TSavedLibraryTables
 * member and registers the location commands before each test body runs.
 */
#include "UFieldCasterControlLibraryLocation.h"

#include "ControlLocationTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "UFuncoesCrypt.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fc {
namespace {

using test::SampleLocation;
using test::SampleLocationId;

// Initialized at namespace scope, so the call runs during static initialization of this test file,
// before any test body.
const auto* const LocationDataTranslations = test::FreeTranslationsAfter(__FILE__);

// One entry of a serialized layout: a parameter's name and its wire type. Entries are compared
// position by position, so order matters.
struct TParamShape {
    String Name;
    TCommParamType Type;
};

// Deserializes the blob and lists every parameter in index order. A failed Deserialize is reported
// as a test failure, but the loop still runs over whatever Count() then returns.
std::vector<TParamShape> Shape(const TBytes& blob)
{
    TCommParams p;
    EXPECT_TRUE(p.Deserialize(blob));
    std::vector<TParamShape> shape;
    for (int i = 0; i < p.Count(); ++i) shape.push_back({p.Param(i).Name(), p.Param(i).GetParamType()});
    return shape;
}

// ASSERT_EQ inside a void helper returns from this helper only. A length mismatch therefore skips
// the per-entry checks while the calling test goes on. The label and index identify the failing
// entry.
void ExpectShape(const TBytes& blob, const std::vector<TParamShape>& expected, const char* what)
{
    const auto shape = Shape(blob);
    ASSERT_EQ(shape.size(), expected.size()) << what;
    for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_EQ(shape[i].Name, expected[i].Name) << what << " #" << i;
        EXPECT_EQ(shape[i].Type, expected[i].Type) << what << " #" << i;
    }
}

// Unpacks one nested block by reading the named bytes parameter. The Deserialize result is not
// checked here, because ExpectShape on the same blob already checks it.
TBytes Nested(const TBytes& blob, const String& name)
{
    TCommParams p;
    p.Deserialize(blob);
    return p.ReadBytesParam(name);
}

// Builds a latitude and longitude pair from floats, in degrees as every caller here uses them.
TLatLngValues Pos(float lat, float lng)
{
    return TLatLngValues{lat, lng};
}

} // namespace

// ---- Record codec -------------------------------------------------------------------------------------

TEST(LocationRecord, BlobNamesKindsAndOrderArePinned)
{
    const TBytes blob = SampleLocation().Serialize();
    // Pins the top-level order: three texts, a boolean, then four byte blocks. Device, Geofence
    // and StreamServer are themselves parameter sets and are checked below. OperationSchedule is
    // only read back as raw bytes.
    ExpectShape(blob,
                {{"KEVA", ptString}, {"Name", ptString}, {"Description", ptString}, {"Active", ptBoolean},
                 {"Device", ptBytes}, {"Geofence", ptBytes}, {"StreamServer", ptBytes},
                 {"OperationSchedule", ptBytes}},
                "location");
    ExpectShape(Nested(blob, "Device"), {{"Resolution", ptString}, {"Quality", ptInteger}}, "device");
    ExpectShape(Nested(blob, "Geofence"), {{"Latitude", ptSingle}, {"Longitude", ptSingle}, {"Radius", ptInteger}},
                "geofence");
    ExpectShape(Nested(blob, "StreamServer"),
                {{"Address", ptString}, {"TCPPort", ptInteger}, {"HTTPPort", ptInteger}}, "stream server");
    TCommParams p;
    p.Deserialize(blob);
    EXPECT_EQ(p.ReadStringParam("KEVA"), SampleLocationId);
    // The sample's schedule bytes {1, 2, 3} pass through the record unchanged, so the codec does
    // not interpret them.
    EXPECT_EQ(p.ReadBytesParam("OperationSchedule"), (TBytes{1, 2, 3}));
}

TEST(LocationRecord, RoundTrip)
{
    TFieldCasterControlLocationData back;
    // Decodes into a default-constructed record, so every field that operator== compares must come
    // from the blob.
    ASSERT_TRUE(back.Deserialize(SampleLocation().Serialize()));
    EXPECT_EQ(back, SampleLocation());
}

TEST(LocationRecord, IdentifierThatIsNotAnIdentifierTextStopsTheDecode)
{
    const String& id = SampleLocationId;
    // Each candidate differs from the sample identifier in length or characters: empty, short
    // text, its first 35 characters, one extra digit appended, and braces around the identifier
    // minus its first character.
    for (const String& keva : {String(""), String("abc"), id.substr(0, 35), id + "0", "{" + id.substr(1) + "}"}) {
        TCommParams changed;
        changed.CreateStringParam("KEVA", keva);
        changed.CreateStringParam("Name", "Other");
        // The target starts as the sample. After the failure its Name is still the sample's rather
        // than "Other", so a bad KEVA stops decoding before Name is read.
        TFieldCasterControlLocationData target = SampleLocation();
        EXPECT_FALSE(target.Deserialize(changed.Serialize())) << keva;
        EXPECT_EQ(target.Name, "Praça da Sé") << keva;
    }
}

TEST(LocationRecord, NestedBlocksDecideTheResult)
{
    const TBytes full = SampleLocation().Serialize();
    // Rebuilds the full blob, copying every top-level parameter except `block`. That block's
    // nested set is copied without its `inner` entry, so each case removes exactly one nested
    // value.
    auto without = [&](const String& block, const String& inner) {
        TCommParams src;
        src.Deserialize(full);
        TCommParams out;
        for (int i = 0; i < src.Count(); ++i) {
            const String name = src.Param(i).Name();
            if (name != block) {
                // Top-level entries are only booleans (Active), bytes blocks and texts, so these
                // three branches re-create each one with its original type.
                if (name == "Active") out.CreateBooleanParam(name, src.ReadBooleanParam(name));
                else if (src.Param(i).GetParamType() == ptBytes) out.CreateBytesParam(name, src.ReadBytesParam(name));
                else out.CreateStringParam(name, src.ReadStringParam(name));
                continue;
            }
            TCommParams nested;
            nested.Deserialize(src.ReadBytesParam(name));
            TCommParams reduced;
            for (int j = 0; j < nested.Count(); ++j) {
                const String n = nested.Param(j).Name();
                if (n == inner) continue;
                // The nested blocks hold only text, integer and single values, so these three
                // cases copy everything except the removed entry.
                switch (nested.Param(j).GetParamType()) {
                case ptString: reduced.CreateStringParam(n, nested.ReadStringParam(n)); break;
                case ptInteger: reduced.CreateIntegerParam(n, nested.ReadIntegerParam(n)); break;
                case ptSingle: reduced.CreateSingleParam(n, nested.ReadSingleParam(n)); break;
                default: break;
                }
            }
            out.CreateBytesParam(name, reduced.Serialize());
        }
        return out.Serialize();
    };
    // Removing Quality, TCPPort or HTTPPort makes Deserialize return false. Removing Resolution,
    // Radius, Latitude or Address still decodes, because those read as empty or default.
    struct {
        const char* Block;
        const char* Inner;
        bool Ok;
    } cases[] = {
        {"Device", "Quality", false},   {"Device", "Resolution", true}, {"Geofence", "Radius", true},
        {"Geofence", "Latitude", true}, {"StreamServer", "TCPPort", false}, {"StreamServer", "HTTPPort", false},
        {"StreamServer", "Address", true},
    };
    // Each case decodes into a fresh default record, so the checks below see only what this blob
    // supplied.
    for (const auto& c : cases) {
        TFieldCasterControlLocationData d;
        EXPECT_EQ(d.Deserialize(without(c.Block, c.Inner)), c.Ok) << c.Block << "." << c.Inner;
        // The other blocks are decoded all the same.
        EXPECT_EQ(d.Name, "Praça da Sé");
        // Name and the stream address still decode even when the result is false, so a failing
        // block does not stop the others. Address is empty only in the case that removed it.
        EXPECT_EQ(d.StreamServer.Address, String(c.Inner) == "Address" ? "" : "stream.example");
    }
    // After a failure inside Device, that block's own Resolution and the later Geofence radius of
    // 5000 are still applied.
    TFieldCasterControlLocationData d;
    EXPECT_FALSE(d.Deserialize(without("Device", "Quality")));
    EXPECT_EQ(d.Device.Resolution, "1920x1080");
    EXPECT_EQ(d.Geofence.Radius, 5000);
}

TEST(LocationRecord, MissingValuesReadEmpty)
{
    // A sparse blob: KEVA, a Device holding only Quality, and a default StreamServer record, so
    // the stream ports are present. Geofence, Name, Description, Active and the schedule are
    // absent.
    TCommParams p;
    p.CreateStringParam("KEVA", SampleLocationId);
    TCommParams device;
    device.CreateIntegerParam("Quality", 2);
    p.CreateBytesParam("Device", device.Serialize());
    p.CreateBytesParam("StreamServer", TFieldCasterControlLocalizationServerStreamData{}.Serialize());
    // Starting from the sample shows that absent entries overwrite earlier values with empty ones
    // instead of leaving them alone.
    TFieldCasterControlLocationData d = SampleLocation();
    EXPECT_TRUE(d.Deserialize(p.Serialize()));
    EXPECT_EQ(d.Name, "");
    EXPECT_EQ(d.Description, "");
    EXPECT_FALSE(d.Active);
    EXPECT_TRUE(d.OperationSchedule.empty());
    EXPECT_EQ(d.Device.Resolution, "");
    EXPECT_EQ(d.Device.Quality, 2);
    EXPECT_EQ(d.Geofence, TGeofenceLocalization{});
}

TEST(LocationRecord, DefaultsAndValidation)
{
    TFieldCasterControlLocationData d = SampleLocation();
    // SetDefaults clears KEVA and resets device, geofence, stream server and Active, but keeps
    // OperationSchedule, as the check below states.
    d.SetDefaults();
    EXPECT_TRUE(d.KEVA.IsEmpty());
    EXPECT_EQ(d.Device.Resolution, "1280x720");
    // The default resolution text is entry 8 of ResolutionText, so the table and the default must
    // stay in step.
    EXPECT_EQ(d.Device.Resolution, ResolutionText[8]);
    EXPECT_EQ(d.Device.Quality, 4);
    EXPECT_EQ(d.Geofence, TGeofenceLocalization{});
    EXPECT_EQ(d.StreamServer.Address, "127.0.0.1");
    EXPECT_EQ(d.StreamServer.TCPPort, 8655);
    EXPECT_EQ(d.StreamServer.HTTPPort, 8654);
    EXPECT_FALSE(d.Active);
    EXPECT_EQ(d.OperationSchedule, (TBytes{1, 2, 3})) << "the schedule is left as it was";
    // Only Name changes after this point, so this failure comes from the name that SetDefaults
    // left. An empty KEVA does not block Validate, since " x " passes below.
    EXPECT_FALSE(d.Validate());
    // Names made only of spaces, tabs or line breaks fail validation.
    for (const char* name : {"", " ", "\t \r\n"}) {
        d.Name = name;
        EXPECT_FALSE(d.Validate()) << "[" << name << "]";
    }
    // A name with surrounding spaces passes once it holds one other character, so surrounding
    // whitespace alone does not fail it.
    d.Name = " x ";
    EXPECT_TRUE(d.Validate());
}

// ---- Geofence -----------------------------------------------------------------------------------------

TEST(Geofence, DistancesOfReferencePoints)
{
    // DistanceTo yields metres: 0.1 degree of latitude is about 11122.63 m and 1 degree about
    // 111226.34 m. HaversineDist gives 111.22634 for the same degree, i.e. kilometres, a factor of
    // 1000.
    EXPECT_NEAR(DistanceTo(Pos(0.1f, 0), Pos(0, 0)), 11122.63, 0.01);
    EXPECT_NEAR(DistanceTo(Pos(1, 0), Pos(0, 0)), 111226.34, 0.01);
    EXPECT_NEAR(HaversineDist(Pos(1, 0), Pos(0, 0)), 111.22634, 0.00001);
    // Identical points compare with EXPECT_EQ, so the distance must be exactly 0, not merely near
    // it.
    EXPECT_EQ(DistanceTo(Pos(-23.55f, -46.63f), Pos(-23.55f, -46.63f)), 0);
    // Antipodes: half the circumference, not NaN.
    EXPECT_NEAR(HaversineDist(Pos(0, 0), Pos(0, 180)), 12745.6 * M_PI / 2, 0.001);
}

TEST(Geofence, InsideAndOutside)
{
    // Each row gives a centre, an integer radius in metres and a position. With 0.1 degree at
    // about 11122.63 m, radius 11122 excludes the point and 11123 includes it. Radius 0 still
    // contains the centre itself, and a negative radius contains nothing.
    struct {
        const char* Name;
        float CLat, CLng;
        int32_t Radius;
        float PLat, PLng;
        bool Inside;
    } cases[] = {
        {"centre, radius 0", 0, 0, 0, 0, 0, true},
        {"centre, negative radius", 0, 0, -1, 0, 0, false},
        {"0.1 degree, radius 11122", 0, 0, 11122, 0.1f, 0, false},
        {"0.1 degree, radius 11123", 0, 0, 11123, 0.1f, 0, true},
        {"city, 5 km", -23.55f, -46.63f, 5000, -23.56f, -46.62f, true},
        {"city, far", -23.55f, -46.63f, 5000, -22.90f, -43.17f, false},
        // 0.1 degree of longitude at latitude 10 is about 10.95 km, whichever side of the antimeridian.
        {"across the antimeridian, east centre", 10, 179.95f, 11000, 10, -179.95f, true},
        {"across the antimeridian, west centre", 10, -179.95f, 11000, 10, 179.95f, true},
        {"across the antimeridian, too far", 10, 179.95f, 10900, 10, -179.95f, false},
        {"far side of the antimeridian", 10, 179.95f, 11000, 10, 0, false},
        // Near the north pole, points on opposite meridians are close across the pole.
        {"across the pole", 89.99f, 0, 2300, 89.99f, 180, true},
        {"across the pole, too small", 89.99f, 0, 2200, 89.99f, 180, false},
        {"quarter turn around the pole", 89.99f, 0, 1600, 89.99f, 90, true},
        {"the pole itself from any meridian", 90, 0, 1, 90, -123.4f, true},
        {"south pole, opposite meridians", -89.995f, -170, 1200, -89.995f, 10, true},
    };
    for (const auto& c : cases) {
        // A fresh record with only the geofence set. The failure message prints the computed
        // distance, so a boundary miss shows by how much it missed.
        TFieldCasterControlLocationData d;
        d.Geofence.Latitude = c.CLat;
        d.Geofence.Longitude = c.CLng;
        d.Geofence.Radius = c.Radius;
        EXPECT_EQ(d.IsCoordinateInArea(Pos(c.PLat, c.PLng)), c.Inside)
            << c.Name << ": " << DistanceTo(Pos(c.PLat, c.PLng), Pos(c.CLat, c.CLng)) << " m";
    }
}

TEST(Geofence, AreaTestAgreesWithTheDistanceAtTheBoundary)
{
    // Radii one metre either side of the exact distance, over centres and positions around the globe.
    const float lats[] = {-90, -89.99f, -45.5f, -0.001f, 0, 0.1f, 23.55f, 89.99f, 90};
    // The latitudes include both poles and the longitudes both ±180 and ±179.95, so the grid
    // covers the antimeridian and polar cases of the table above.
    const float lngs[] = {-180, -179.95f, -46.63f, 0, 0.001f, 120, 179.95f, 180};
    int checked = 0;
    for (float cLat : lats)
        for (float pLat : lats)
            for (float cLng : lngs)
                for (float pLng : lngs) {
                    // The expectation uses the same DistanceTo, so this test checks that
                    // IsCoordinateInArea agrees with it rather than with an independent reference.
                    const double distance = DistanceTo(Pos(pLat, pLng), Pos(cLat, cLng));
                    // Skipping anything above 2.0e9 keeps ceil(distance) + 1 below the int32_t
                    // maximum of 2147483647, so the cast of the radius stays in range.
                    if (distance > 2.0e9) continue;
                    TFieldCasterControlLocationData d;
                    d.Geofence.Latitude = cLat;
                    d.Geofence.Longitude = cLng;
                    // For distance 11122.63 the radii are 11121, 11122, 11123 and 11124, and only
                    // the last two should contain the point. An integer distance such as 0 makes
                    // floor and ceil coincide, so that radius is tested twice.
                    for (double radius : {std::floor(distance) - 1, std::floor(distance), std::ceil(distance),
                                          std::ceil(distance) + 1}) {
                        d.Geofence.Radius = static_cast<int32_t>(radius);
                        // ASSERT_EQ stops the whole test at the first disagreement instead of
                        // reporting thousands of failures.
                        ASSERT_EQ(d.IsCoordinateInArea(Pos(pLat, pLng)), distance <= radius)
                            << cLat << "," << cLng << " -> " << pLat << "," << pLng << " r " << radius;
                        ++checked;
                    }
                }
    // The full grid has 9 × 9 × 8 × 8 = 5184 pairs times 4 radii, 20736 checks in all. Requiring
    // more than 10000 shows that the distance filter skipped few of them.
    EXPECT_GT(checked, 10000);
}

// ---- Extended columns ---------------------------------------------------------------------------------

TEST(LocationRecord, ExtendedColumnsInOrder)
{
    TRegistrationExtendedColumns columns;
    // ExtendedColumns returns a serialized column list, which decodes here into typed entries.
    ASSERT_TRUE(columns.Deserialize(SampleLocation().ExtendedColumns()));
    // Only Name and Description auto-show and cannot be hidden. The widths and the text forms are
    // pinned too: the float -23.55 prints with six decimals as -23.549999.
    struct {
        TRegistrationExtendedColumnType Type;
        TRegistrationExtendedColumnValueType ValueType;
        String Text;
        bool AutoShow, CanBeHidden;
        int32_t Width;
    } expected[] = {
        {rcName, evString, "Praça da Sé", true, false, 150},
        {rcDescription, evString, "Centro", true, false, 300},
        {rcKEVA, evString, SampleLocationId, false, true, 200},
        {rcActivated, evString, GetTranslatedText("IDS_11002"), false, true, 150},
        {rcLatitude, evFloat, "-23.549999", false, true, 150},
        {rcLongitude, evFloat, "-46.630001", false, true, 150},
        {rcRadius, evInteger, "5000", false, true, 150},
        {rcAddress, evString, "stream.example", false, true, 150},
        {rcPort, evInteger, "9655", false, true, 150},
        {rcHTTPPort, evInteger, "9654", false, true, 150},
    };
    ASSERT_EQ(columns.Count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < columns.Count(); ++i) {
        const auto& c = columns[i];
        const auto& e = expected[i];
        EXPECT_EQ(c.ColumnType, e.Type) << i;
        EXPECT_EQ(c.Value.ValueType, e.ValueType) << i;
        EXPECT_EQ(c.Value.Str, e.Text) << i;
        EXPECT_EQ(c.AutoShow, e.AutoShow) << i;
        EXPECT_EQ(c.CanBeHidden, e.CanBeHidden) << i;
        EXPECT_EQ(c.Width, e.Width) << i;
    }
    // Each value carries one typed field. Float columns hold the float with Int64 at 0, integer
    // columns hold Int64 with Float at 0, and string columns leave Int64 at 0.
    EXPECT_DOUBLE_EQ(columns[4].Value.Float, -23.55f);
    EXPECT_EQ(columns[4].Value.Int64, 0);
    EXPECT_EQ(columns[6].Value.Int64, 5000);
    EXPECT_EQ(columns[6].Value.Float, 0);
    EXPECT_EQ(columns[8].Value.Int64, 9655);
    EXPECT_EQ(columns[9].Value.Int64, 9654);
    EXPECT_EQ(columns[0].Value.Int64, 0);

    // Turning Active off changes only the activation column's translated text.
    TFieldCasterControlLocationData off = SampleLocation();
    off.Active = false;
    ASSERT_TRUE(columns.Deserialize(off.ExtendedColumns()));
    EXPECT_EQ(columns[3].Value.Str, GetTranslatedText("IDS_11003"));
    // Requiring the two translations to differ keeps the check at 317 meaningful.
    EXPECT_NE(GetTranslatedText("IDS_11002"), GetTranslatedText("IDS_11003"));

    // The description record bundles KEVA, Name and Description with the same extended column
    // bytes.
    const auto record = SampleLocation().DescriptionRecord();
    EXPECT_EQ(record.KEVA, SampleLocation().KEVA);
    EXPECT_EQ(record.Name, "Praça da Sé");
    EXPECT_EQ(record.Description, "Centro");
    EXPECT_EQ(record.ExtendedColumns, SampleLocation().ExtendedColumns());
}

TEST(LocationRecord, ScheduleActivationDecodesTheBlob)
{
    TFieldCasterControlLocationData d = SampleLocation();
    // An empty schedule counts as active.
    d.OperationSchedule.clear();
    EXPECT_TRUE(d.CheckLocationScheduleActivation());
    // Off on every day.
    const String day = EncodeLengthPrefixedList(
        {"CO:1", "R0:" + EncodeLengthPrefixedList({"I:0", "F:287", "S:OFF"})});
    // The schedule is a parameter set of seven day-name texts, each holding the same
    // length-prefixed list.
    TCommParams p;
    for (const char* name : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
        p.CreateStringParam(name, day);
    d.OperationSchedule = p.Serialize();
    EXPECT_FALSE(d.CheckLocationScheduleActivation());
}

// ---- Commands -----------------------------------------------------------------------------------------

class LocationCommands : public ::testing::Test {
protected:
    // Runs for each test, after the Tables member has been constructed, since members are
    // initialized before the constructor body.
    LocationCommands() { RegisterLocationCommands(); }
    test::TSavedLibraryTables Tables;

    // Through the wire: saved, framed, decoded and created by name.
    TCommCommandPtr RoundTrip(TCommCommand& command)
    {
        TBytes frame;
        // Frames the command by name and parameters, as it would travel.
        EncodeCommandFrame(command.CommandName(), &command.GetParams(), frame);
        String name;
        TCommParams params;
        // The decoder must consume exactly the whole frame, which its returned length shows.
        EXPECT_EQ(DecodeCommandFrame(frame.data(), frame.size(), name, &params), static_cast<int64_t>(frame.size()));
        // Builds a new command from the decoded name and parameters, so nothing is shared with the
        // original.
        return CreateCommCommand(name, params);
    }
};

TEST_F(LocationCommands, AllEightAreRegistered)
{
    for (const char* name : {"TCommCommandFCCSGetLocationList", "TCommCommandFCCSLocationList",
                             "TCommCommandFCCSGetLocation", "TCommCommandFCCSLocation", "TCommCommandFCCSSetLocation",
                             "TCommCommandFCCSDelLocation", "TCommCommandFCCSLocationResponse",
                             "TCommCommandFCCSSetLocationActive"})
        EXPECT_NE(CommandMapping()->LocateCommandClass(name), nullptr) << name;
    // A count of exactly 8 shows that registration adds only these names to the mapping.
    EXPECT_EQ(CommandMapping()->Count(), 8u);
}

TEST_F(LocationCommands, FieldTableFormsArePinned)
{
    TCommCommandFCCSGetLocation get(SampleLocation().KEVA);
    ExpectShape(get.GetParams().Serialize(), {{"KEVA", ptString}}, "get");
    EXPECT_EQ(get.GetParams().ReadStringParam("KEVA"), SampleLocationId);

    // Active is sent as text and the identifiers as one comma-separated text.
    TCommCommandFCCSSetLocationActive active(true, SampleLocationId + ", " + SampleLocationId);
    ExpectShape(active.GetParams().Serialize(), {{"Active", ptString}, {"KEVAs", ptString}}, "active");
    EXPECT_EQ(active.GetParams().ReadStringParam("Active"), "True");

    TCommCommandFCCSDelLocation del(SampleLocationId);
    ExpectShape(del.GetParams().Serialize(), {{"KEVAs", ptString}}, "delete");

    TCommCommandFCCSLocationResponse response;
    response.RegistrationError = reErrorAddingObject;
    ExpectShape(response.GetParams().Serialize(), {{"RegistrationError", ptString}}, "response");
    // The response sends its error as the enumerator's name in text.
    EXPECT_EQ(response.GetParams().ReadStringParam("RegistrationError"), "reErrorAddingObject");

    TCommCommandFCCSGetLocationList list;
    // The list request carries no parameters.
    EXPECT_EQ(list.GetParams().Count(), 0);

    // After the frame, the text "True" is decoded back into the boolean, and the identifier list
    // is unchanged.
    auto back = RoundTrip(active);
    ASSERT_NE(back, nullptr);
    auto& a = dynamic_cast<TCommCommandFCCSSetLocationActive&>(*back);
    EXPECT_TRUE(a.Active);
    EXPECT_EQ(a.KEVAs, SampleLocationId + ", " + SampleLocationId);
}

TEST_F(LocationCommands, LocationCarriesDataThenTheErrorOrdinal)
{
    TCommCommandFCCSLocation location(SampleLocation());
    location.RegistrationError = reObjectNotFound;
    // Unlike the response command, this one sends the error as an integer ordinal, after the Data
    // block.
    ExpectShape(location.GetParams().Serialize(), {{"Data", ptBytes}, {"RegistrationError", ptInteger}}, "location");
    EXPECT_EQ(location.GetParams().ReadIntegerParam("RegistrationError"), static_cast<int>(reObjectNotFound));
    auto back = RoundTrip(location);
    ASSERT_NE(back, nullptr);
    auto& l = dynamic_cast<TCommCommandFCCSLocation&>(*back);
    EXPECT_EQ(l.Data, SampleLocation());
    EXPECT_EQ(l.RegistrationError, reObjectNotFound);

    // The error ordinal is required.
    TCommParams noError;
    // Only Data is present, so LoadParams fails. Data.Name is still empty after the failed load.
    noError.CreateBytesParam("Data", SampleLocation().Serialize());
    TCommCommandFCCSLocation loaded;
    EXPECT_FALSE(loaded.LoadParams(noError));
    EXPECT_EQ(loaded.Data.Name, "");
}

TEST_F(LocationCommands, SetLocationNotesWhetherItsDataDecoded)
{
    TCommCommandFCCSSetLocation set(SampleLocation());
    ExpectShape(set.GetParams().Serialize(), {{"Data", ptBytes}}, "set");
    auto back = RoundTrip(set);
    ASSERT_NE(back, nullptr);
    auto& s = dynamic_cast<TCommCommandFCCSSetLocation&>(*back);
    // ConfigLoaded records that the Data block decoded into a whole record.
    EXPECT_TRUE(s.ConfigLoaded);
    EXPECT_EQ(s.Config, SampleLocation());

    // No nested blocks: the record does not decode whole.
    TCommParams broken;
    // The stripped record has KEVA and Name but no nested blocks, so Deserialize fails and
    // ConfigLoaded stays false.
    TCommParams stripped;
    stripped.CreateStringParam("KEVA", SampleLocationId);
    stripped.CreateStringParam("Name", "x");
    broken.CreateBytesParam("Data", stripped.Serialize());
    TCommCommandFCCSSetLocation bad;
    EXPECT_FALSE(bad.LoadParams(broken));
    EXPECT_FALSE(bad.ConfigLoaded);
}

TEST_F(LocationCommands, ListTravelsPlainInList)
{
    TCommCommandFCCSLocationList list;
    list.List.Add(SampleLocation().DescriptionRecord());
    ExpectShape(list.GetParams().Serialize(), {{"List", ptBytes}}, "list");
    TSerializableObjectDescriptionList plain;
    // The List bytes decode directly as a plain description list, with no extra wrapping around
    // it.
    ASSERT_TRUE(plain.Deserialize(list.GetParams().ReadBytesParam("List")));
    ASSERT_EQ(plain.Count(), 1);
    EXPECT_EQ(plain[0].Name, "Praça da Sé");
}

} // namespace fc
