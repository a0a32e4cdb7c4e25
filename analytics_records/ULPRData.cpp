/*
 * Encodes the plate-recognition records as short keys through static key codecs: one table each
 * for the plate corners, for a character, and for the plate details. SaveTips and LoadTips carry
 * the characters inside the details as a nested, counted blob. SerializeOrNothing turns any
 * exception from a save into a reported loss and no bytes, and DeserializeWhole sets the defaults
 * before it reads. The recognition itself is written by hand: on save its picture is re-encoded to
 * JPEG through a working bitmap, and on load it is decoded straight into Picture.
 */
#include "ULPRData.h"

#include "UWholeSave.h"

#include <string>

namespace fc {

namespace {

const TKeyCodec<TLPRCoordinates>& CoordinatesCodec()
{
    using R = TLPRCoordinates;
    // Built once on the first call and shared by every later call.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("X1", &R::X1).Field("Y1", &R::Y1)
        .Field("X2", &R::X2).Field("Y2", &R::Y2)
        .Field("X3", &R::X3).Field("Y3", &R::Y3)
        .Field("X4", &R::X4).Field("Y4", &R::Y4);
    return c;
}

const TKeyCodec<TLPRPlateChar>& PlateCharCodec()
{
    using R = TLPRPlateChar;
    // The coordinates are written first but read last: their answer is the character's.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Blob("CRD", &R::Coordinates, {.ReadLast = true})
        .Field("BCK", &R::BackgroundColor)
        .Field("CLR", &R::Color)
        .Field("COD", &R::Code)
        .Field("CNF", &R::Confidence);
    return c;
}

String CharKey(size_t Position)
{
    // Position 3 gives "CHR3"; CharKey(0).size() - 1 is the length of the "CHR" stem, which
    // LoadTips passes on to the count check.
    return "CHR" + std::to_string(Position);
}

// The characters as one blob: "CO", then "CHR1", "CHR2", ... (from 1).
void SaveTips(const TLPRCustomLicensePlateData& R, TCommParams& Params, const TKeyContext& C)
{
    TCommParams chars;
    chars.CreateIntegerParam("CO", static_cast<int32_t>(R.Tips.size()));
    for (size_t i = 0; i < R.Tips.size(); ++i) chars.CreateBytesParam(CharKey(i + 1), R.Tips[i].Serialize());
    Params.CreateBytesParam(C.Name("CHR"), chars.Serialize());
}

// A missing blob reads as no characters. The array has as many characters as the count says; reading stops at
// the first character that fails, the later ones staying zero.
bool LoadTips(TLPRCustomLicensePlateData& R, TCommParams& Params, const TKeyContext& C)
{
    TBytes blob;
    // A missing key leaves blob empty, and the next check lets an empty blob through.
    if (!ReadKeyValue(Params, C.Name("CHR"), blob)) blob.clear();
    TCommParams chars;
    // Only non-empty bytes that fail to parse are refused; empty ones go on as an empty container.
    if (!chars.Deserialize(blob) && !blob.empty()) return false;
    int count = 0;
    // ReadKeyArrayCount checks "CO" against the description of the numbered items before the array
    // is sized, so a refused count answers false and leaves Tips untouched.
    if (!ReadKeyArrayCount(chars, "CO", count, NumberedParam(CharKey(0).size() - 1, 0, 1, sizeof(TLPRPlateChar))))
        return false;
    R.Tips.assign(static_cast<size_t>(count), TLPRPlateChar{});
    // Slot i reads "CHR(i+1)", so a count of 2 reads "CHR1" and "CHR2".
    for (size_t i = 0; i < R.Tips.size(); ++i) {
        TBytes item;
        // A missing character reads as empty bytes, which DeserializeWhole refuses, so a gap in
        // the numbering ends the load there.
        if (!ReadKeyValue(chars, CharKey(i + 1), item)) item.clear();
        if (!R.Tips[i].Deserialize(item)) return false;
    }
    return true;
}

const TKeyCodec<TLPRCustomLicensePlateData>& DetailsCodec()
{
    using R = TLPRCustomLicensePlateData;
    // "LicensePlate" reads as empty when missing, though SetDefaults gives "-".
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("LicensePlate", &R::LicensePlate)
        .Blob("CRD", &R::Coordinates, {.ReadLast = true})
        .Field("BCK", &R::BackgroundColor)
        .Field("CLR", &R::Color)
        .Field("TYP", &R::PlateType)
        .Custom("CHR", SaveTips, LoadTips, [](R& r) { r.Tips.clear(); }, {.ReadLast = true})
        .Field("COU", &R::Country)
        .Field("SPD", &R::Speed)
        .Field("DBD", &R::DatabaseData)
        .Field("VTY", &R::VehicleType)
        .Field("VMD", &R::VehicleModel)
        .Field("VYR", &R::VehicleYear)
        .Field("MAN", &R::Manufacturer)
        .Field("VCO", &R::VehicleColor, -1);
    return c;
}

template <class R>
TBytes SerializeOrNothing(const TKeyCodec<R>& Codec, const R& Record)
{
    // Any exception from the codec is reported to the whole-save and becomes empty bytes, which
    // callers take as failure.
    try {
        return Codec.Serialize(Record);
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

// Defaults first; no bytes are refused like any bytes that are not a container.
template <class R>
bool DeserializeWhole(const TKeyCodec<R>& Codec, R& Record, const TBytes& Data)
{
    Record.SetDefaults();
    // Empty bytes answer false without reaching the codec, but only after the defaults are set, so
    // the record is left at its defaults.
    return !Data.empty() && Codec.Deserialize(Record, Data);
}

} // namespace

// ---- TLPRCoordinates, TLPRPlateChar, TLPRCustomLicensePlateData -----------------------------------------

void TLPRCoordinates::SetDefaults() { CoordinatesCodec().SetDefaults(*this); }
TBytes TLPRCoordinates::Serialize() const { return SerializeOrNothing(CoordinatesCodec(), *this); }
bool TLPRCoordinates::Deserialize(const TBytes& Data) { return DeserializeWhole(CoordinatesCodec(), *this, Data); }

void TLPRPlateChar::SetDefaults() { PlateCharCodec().SetDefaults(*this); }
TBytes TLPRPlateChar::Serialize() const { return SerializeOrNothing(PlateCharCodec(), *this); }
bool TLPRPlateChar::Deserialize(const TBytes& Data) { return DeserializeWhole(PlateCharCodec(), *this, Data); }

void TLPRCustomLicensePlateData::SetDefaults()
{
    DetailsCodec().SetDefaults(*this);
    // Applied after the codec's defaults, which leave the plate empty.
    LicensePlate = "-";
}

TBytes TLPRCustomLicensePlateData::Serialize() const { return SerializeOrNothing(DetailsCodec(), *this); }

bool TLPRCustomLicensePlateData::Deserialize(const TBytes& Data)
{
    // Empty bytes reach the codec here rather than being refused, unlike the corner and character
    // records.
    SetDefaults();
    return DetailsCodec().Deserialize(*this, Data);
}

// ---- TLPRLicensePlateData -------------------------------------------------------------------------------

bool TLPRLicensePlateData::SaveParams(TCommParams& Params)
{
    try {
        Params.CreateDateTimeParam("DateTime", DateTime);
        // JPEGData catches its own failures and gives no bytes for an empty picture, so such a
        // picture travels as an empty "JPEGData".
        Params.CreateBytesParam("JPEGData", JPEGData());
        Params.CreateStringParam("LicensePlate", LicensePlate);
        Params.CreateBytesParam("Data", Data.Serialize());
        return true;
    } catch (...) {
        return false;
    }
}

bool TLPRLicensePlateData::LoadParams(TCommParams& Params)
{
    try {
        DateTime = Params.ReadDateTimeParam("DateTime");
        // The JPEG bytes are held until the details are read, so Picture is the last thing to
        // change.
        const TBytes jpeg = Params.ReadBytesParam("JPEGData");
        LicensePlate = Params.ReadStringParam("LicensePlate");
        const TBytes details = Params.ReadBytesParam("Data");
        Data.Deserialize(details);
        // Peer input: the decoder refuses oversized, truncated and overlong progressive pictures, and one that
        // would cost more than the peer load has left before decoding it. Decoded straight into Picture: a copy
        // would hold the picture twice.
        return FJPEG.Decompress(jpeg, Picture);
    } catch (...) {
        return false;
    }
}

void TLPRLicensePlateData::Assign(const TLPRLicensePlateData& Source)
{
    // Guards the copy against itself, since Picture is resized before the source picture is drawn
    // into it.
    if (&Source == this) return;
    DateTime = Source.DateTime;
    LicensePlate = Source.LicensePlate;
    Data = Source.Data;
    // Only the values and pixels are copied; this object keeps its own JPEG codec and working
    // bitmap.
    Picture.SetSize(Source.Picture.Width(), Source.Picture.Height());
    Source.Picture.Draw(Picture, 0, 0);
}

TBytes TLPRLicensePlateData::JPEGData()
{
    try {
        if (Picture.Empty()) return {};
        // The bitmap is resized only when the size changes, and absolute heights are compared
        // because it is set with a negated height.
        if (FBitmap->Width() != Picture.Width() || FBitmap->AbsHeight() != Picture.AbsHeight())
            FBitmap->SetSize(Picture.Width(), -Picture.AbsHeight());
        Picture.Draw(*FBitmap, 0, 0);
        TBytes out;
        // A failed compression gives no bytes, the same as an empty picture.
        if (!FJPEG.Compress(*FBitmap, out)) return {};
        return out;
    } catch (...) {
        return {};
    }
}

std::unique_ptr<TLPRLicensePlateData> CreateLPRLicensePlateData()
{
    return std::make_unique<TLPRLicensePlateData>();
}

} // namespace fc
