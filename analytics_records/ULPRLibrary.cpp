/*
 * Implements the plate-recognition configuration, database, list, event and category records with
 * one key codec per type, each reached through a LPRCodec specialisation. FC_LPR_TABLE opens a
 * specialisation that holds a function-local static table, and FC_LPR_PIECE writes a piece's
 * Serialize, Deserialize and SetDefaults on top of it. UncheckedBlob adds a nested blob whose
 * decode answer is ignored. LoadWholeContainer parses bytes into a container before the codec
 * reads it. Engine configurations take their concrete class from the engine type, and the import
 * record nests a database record and the lists.
 */
#include "ULPRLibrary.h"

#include "UKeyCodec.h"
#include "ULPRLibraryCarmen.h"
#include "ULPRLibraryNeuralLabs.h"
#include "ULPRLibraryOpenALPR.h"
#include "UWholeSave.h"

namespace fc {

// Declared here and specialised once for each record type below; each specialisation builds its
// table once, on first use.
template <class R>
const TKeyCodec<R>& LPRCodec();

namespace {

// Expands to the header of one explicit specialisation; the body follows the macro at each use.
#define FC_LPR_TABLE(R) template <> const TKeyCodec<R>& LPRCodec<R>()

// A piece: the defaults first, then every key with its default; Serialize gives no bytes on failure.
#define FC_LPR_PIECE(R)                                                                                        \
    TBytes R::Serialize() const { return LPRCodec<R>().Serialize(*this); }                                     \
    bool R::Deserialize(const TBytes& Data)                                                                    \
    {                                                                                                          \
        SetDefaults();                                                                                         \
        return LPRCodec<R>().Deserialize(*this, Data);                                                         \
    }                                                                                                          \
    void R::SetDefaults() { LPRCodec<R>().SetDefaults(*this); }

// A blob with a codec of its own whose decoding the reader does not look at: a missing one takes the reset
// value, a present one is decoded as far as it goes.
template <class R, class S>
void UncheckedBlob(TKeyCodec<R>& codec, const char* key, S R::*member, void (*reset)(S&), unsigned modes = kAllModes)
{
    // Writes the blob from the member's own Serialize.
    codec.Custom(key,
        [key, member](const R& r, TCommParams& p, const TKeyContext& c) {
            p.CreateBytesParam(c.Name(key), (r.*member).Serialize());
        },
        [key, member, reset](R& r, TCommParams& p, const TKeyContext& c) {
            TBytes blob;
            // A present blob is decoded as far as it goes and its answer discarded; a missing one
            // resets the member only when the context asks for fixed defaults, and otherwise keeps
            // the current value.
            if (ReadKeyValue(p, c.Name(key), blob)) (void)(r.*member).Deserialize(blob);
            else if (c.Defaults == TKeyDefaults::Fixed) reset(r.*member);
            // Always true, so these keys never end a load.
            return true;
        },
        [member, reset](R& r) { reset(r.*member); }, {.Modes = modes});
}

// A plain function, so it can be passed as UncheckedBlob's reset pointer.
void ClearStrings(TSerializableStringArray& a) { a.Clear(); }

// A container whose reader answers false when it does not deserialize, no bytes included.
template <class R>
bool LoadWholeContainer(R& r, const TBytes& data)
{
    try {
        TCommParams params;
        // Bytes that do not parse, empty ones included, answer false; no defaults are set here, so
        // callers that want them call SetDefaults first.
        if (!params.Deserialize(data)) return false;
        return LPRCodec<R>().LoadParams(r, params);
    } catch (...) {
        return false;
    }
}

} // namespace

// ---- Engine configuration pieces

FC_LPR_TABLE(TReferenceRect)
{
    using R = TReferenceRect;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("RWI", &R::ReferenceWidth, 0)
        .Field("RHE", &R::ReferenceHeight, 0)
        .Custom("RCT",
            [](const R& r, TCommParams& p, const TKeyContext& c) {
                // RCT travels as TRect's record form.
                p.CreateBytesParam(c.Name("RCT"), TRecordSerialization<TRect>::Serialize(r.Rect));
            },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                TBytes form;
                if (ReadKeyValue(p, c.Name("RCT"), form))
                    return TRecordSerialization<TRect>::DeserializeForm(r.Rect, form);
                if (c.Defaults == TKeyDefaults::Fixed) r.Rect = TRect{};
                return true;
            },
            [](R& r) { r.Rect = TRect{}; });
    return c;
}
FC_LPR_PIECE(TReferenceRect)

FC_LPR_TABLE(TLPRConfigurationDataSensor)
{
    using R = TLPRConfigurationDataSensor;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("SNT", &R::SensorType, ULPRTypes::lptrVirtual)
        .Custom("EVT",
            [](const R& r, TCommParams& p, const TKeyContext& c) {
                p.CreateBytesParam(c.Name("EVT"), r.Events.Serialize());
            },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                TBytes form;
                // Checked, unlike UncheckedBlob: a present EVT that does not decode answers false.
                if (ReadKeyValue(p, c.Name("EVT"), form)) return r.Events.Deserialize(form);
                if (c.Defaults == TKeyDefaults::Fixed) r.Events.Clear();
                return true;
            },
            [](R& r) { r.Events.Clear(); });
    return c;
}
FC_LPR_PIECE(TLPRConfigurationDataSensor)

FC_LPR_TABLE(TLPREngineDataImageResize)
{
    using R = TLPREngineDataImageResize;
    // Without its keys, a resize reads as inactive at 320 by 240.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("ACT", &R::Active, false)
        .Field("WID", &R::Width, 320)
        .Field("HEI", &R::Height, 240);
    return c;
}
FC_LPR_PIECE(TLPREngineDataImageResize)

FC_LPR_TABLE(TLPREngineDataImageCrop)
{
    using R = TLPREngineDataImageCrop;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("ACT", &R::Active, false).Blob("CRP", &R::CropRect);
    return c;
}
FC_LPR_PIECE(TLPREngineDataImageCrop)

FC_LPR_TABLE(TLPREngineDataImage)
{
    using R = TLPREngineDataImage;
    static const TKeyCodec<R> c = TKeyCodec<R>().Blob("RSZ", &R::Resize).Blob("CRP", &R::Crop);
    return c;
}
FC_LPR_PIECE(TLPREngineDataImage)

FC_LPR_TABLE(TLPREngineDataOptionsRLP)
{
    using R = TLPREngineDataOptionsRLP;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("ART", &R::ART, false).Field("RTT", &R::RTT, 60);
    return c;
}
FC_LPR_PIECE(TLPREngineDataOptionsRLP)

FC_LPR_TABLE(TLPREngineDataOptions)
{
    using R = TLPREngineDataOptions;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("TULP", &R::TULP, false).Blob("RLP", &R::RLP);
    return c;
}
FC_LPR_PIECE(TLPREngineDataOptions)

FC_LPR_TABLE(TLPRConfigurationDataPlateAttributes)
{
    using R = TLPRConfigurationDataPlateAttributes;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("UCM", &R::UseCharMask, false)
        .Field("CMK", &R::CharMask, String())
        .Field("CMD", &R::CharMaskDiscard, false)
        .Field("UCC", &R::UseCharCount, false)
        .Field("CCM", &R::CharCountMin, 0)
        .Field("CCX", &R::CharCountMax, 0);
    return c;
}
FC_LPR_PIECE(TLPRConfigurationDataPlateAttributes)

// ---- Engine configurations

// A piece the container lacks (or holds as another kind) keeps its values; one present must decode.
FC_LPR_TABLE(TCustomLPRConfigurationData)
{
    using R = TCustomLPRConfigurationData;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Blob("SNS", &R::Sensor)
        .Blob("IMG", &R::Image)
        .Blob("OPT", &R::Options)
        .Blob("PAT", &R::PlateAttributes);
    return c;
}

// Any engine type not listed falls back to the base configuration, so the result is never null.
std::unique_ptr<TCustomLPRConfigurationData> TCustomLPRConfigurationData::Create(int32_t EngineType)
{
    switch (EngineType) {
    case ULPRTypes::lprCarmen: return std::make_unique<TLPRConfigurationDataCarmen>();
    case ULPRTypes::lprNeuralLabs: return std::make_unique<TLPRConfigurationDataNeuralLabs>();
    case ULPRTypes::lprOpenALPR: return std::make_unique<TLPRConfigurationDataOpenALPR>();
    default: return std::make_unique<TCustomLPRConfigurationData>();
    }
}

void TCustomLPRConfigurationData::WriteParams(TCommParams& Params) const
{
    // Uses the base table, so only Sensor, Image, Options and PlateAttributes go out here.
    LPRCodec<TCustomLPRConfigurationData>().SaveParams(*this, Params);
}

bool TCustomLPRConfigurationData::ReadParams(TCommParams& Params)
{
    // Keep mode: a piece the container lacks keeps its current value, which is why Deserialize
    // calls SetDefaults before reading.
    return LPRCodec<TCustomLPRConfigurationData>().LoadParams(*this, Params, {}, TKeyDefaults::Keep);
}

void TCustomLPRConfigurationData::SetDefaults()
{
    LPRCodec<TCustomLPRConfigurationData>().SetDefaults(*this);
}

// Copies the four pieces only.
void TCustomLPRConfigurationData::Assign(const TCustomLPRConfigurationData& Value)
{
    Sensor = Value.Sensor;
    Image = Value.Image;
    Options = Value.Options;
    PlateAttributes = Value.PlateAttributes;
}

TBytes TCustomLPRConfigurationData::Serialize() const
{
    try {
        TCommParams params;
        WriteParams(params);
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

bool TCustomLPRConfigurationData::Deserialize(const TBytes& Data)
{
    try {
        // Defaults go in before parsing, so refused bytes leave the record at its defaults, and
        // empty bytes read as an empty container with every piece at its default.
        SetDefaults();
        TCommParams params;
        if (!params.Deserialize(Data) && !Data.empty()) return false;
        return ReadParams(params);
    } catch (...) {
        return false;
    }
}

// ---- Recognition database

FC_LPR_TABLE(TLPRDBData)
{
    using R = TLPRDBData;
    constexpr TKeyOptions required{.Required = true};
    // Eight keys are required (Code, DateTime, PlateColor, BackgroundColor, Latitude, Longitude,
    // Speed and VehicleColor); the others may be absent. DateTime travels as a date-time value.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("Code", &R::Code, 0, required)
        .Field("DateTime", &R::DateTime, 0.0, {.Wire = TWire::DateTime, .Required = true})
        .Field("LicensePlateCode", &R::LicensePlateCode)
        .Field("LicensePlate", &R::LicensePlate)
        .Field("Camera", &R::Camera)
        .Field("CustomLicensePlateData", &R::CustomLicensePlateData)
        .Field("JPEGImage", &R::JPEGImage)
        .Field("JPEGImagePresent", &R::JPEGImagePresent)
        .Field("LPRConfiguration", &R::LPRConfiguration)
        .Field("Country", &R::Country)
        .Field("PlateColor", &R::PlateColor, 0, required)
        .Field("BackgroundColor", &R::BackgroundColor, 0, required)
        .Field("Latitude", &R::Latitude, TLatLngValue{}, required)
        .Field("Longitude", &R::Longitude, TLatLngValue{}, required)
        .Field("Category", &R::Category)
        .Field("PlateLists", &R::PlateLists)
        .Field("MiddlewareData", &R::MiddlewareData)
        .Field("PlateOwner", &R::PlateOwner)
        .Field("PlateRemarks", &R::PlateRemarks)
        .Field("Speed", &R::Speed, 0, required)
        .Field("VehicleType", &R::VehicleType)
        .Field("Manufacturer", &R::Manufacturer)
        .Field("VehicleColor", &R::VehicleColor, 0, required)
        .Field("VehicleModel", &R::VehicleModel)
        .Field("VehicleYear", &R::VehicleYear);
    return c;
}

TBytes TLPRDBData::Serialize() const { return LPRCodec<TLPRDBData>().Serialize(*this); }
// Unlike the list and event records, SetDefaults is not called before the read.
bool TLPRDBData::Deserialize(const TBytes& Data) { return LoadWholeContainer(*this, Data); }

// ---- Plate lists

namespace {
constexpr unsigned kListPlates = ModeBit(1); // "LP" and "MA" go out only with All
}

FC_LPR_TABLE(TLPRListData)
{
    using R = TLPRListData;
    // Built inside a lambda because UncheckedBlob takes the codec by reference instead of
    // chaining.
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> c;
        c.Field("NA", &R::Name).Field("DE", &R::Description)
            .Field("CR", &R::Color, TColor{65280}, {.Wire = TWire::Integer, .Required = true});
        UncheckedBlob(c, "LP", &R::LicensePlates, ClearStrings, kListPlates);
        UncheckedBlob(c, "MA", &R::Masks, ClearStrings, kListPlates);
        return c;
    }();
    return c;
}

void TLPRListData::SetDefaults() { LPRCodec<TLPRListData>().SetDefaults(*this); }

TBytes TLPRListData::Serialize(bool All) const
{
    // All writes every mode; otherwise only mode bit 0 is written, which leaves out the keys
    // tagged with kListPlates.
    return LPRCodec<TLPRListData>().Serialize(*this, All ? kAllModes : ModeBit(0));
}

bool TLPRListData::Deserialize(const TBytes& Data)
{
    SetDefaults();
    return LPRCodec<TLPRListData>().Deserialize(*this, Data);
}

// ---- Recognition events

FC_LPR_TABLE(TLPREventData)
{
    using R = TLPREventData;
    static const TKeyCodec<R> c = [] {
        TKeyCodec<R> c;
        c.Field("Name", &R::Name).Field("Description", &R::Description);
        UncheckedBlob(c, "LPRConfigurations", &R::LPRConfigurations, ClearStrings);
        UncheckedBlob(c, "LPRLists", &R::LPRLists, ClearStrings);
        c.Field("EventLogic", &R::EventLogic, lelTriggerWhenFound)
            .Field("DoNotTriggerRepeatedPlates", &R::DoNotTriggerRepeatedPlates, false)
            .Field("DoNotTriggerRepeatedPlatesSeconds", &R::DoNotTriggerRepeatedPlatesSeconds, 1)
            .Field("TriggerOverSpeed", &R::TriggerOverSpeed, false)
            .Field("TriggerOverSpeedValue", &R::TriggerOverSpeedValue, 1)
            .Field("PlateExpirationLogic", &R::PlateExpirationLogic, exlTriggerAllPlates)
            .Field("MinimumReliability", &R::MinimumReliability, ULPRTypes::ccNone)
            .Field("MiddlewareTriggerOnlyIfFound", &R::MiddlewareTriggerOnlyIfFound, false)
            .Field("Schedule", &R::Schedule);
        // EventActions resets through its own SetDefaults instead of being cleared; the unary plus
        // turns the capture-less lambda into the function pointer UncheckedBlob expects.
        UncheckedBlob(c, "EventActions", &R::EventActions, +[](TEventActions& a) { a.SetDefaults(); });
        return c;
    }();
    return c;
}

void TLPREventData::SetDefaults() { LPRCodec<TLPREventData>().SetDefaults(*this); }
TBytes TLPREventData::Serialize() const { return LPRCodec<TLPREventData>().Serialize(*this); }

bool TLPREventData::Deserialize(const TBytes& Data)
{
    SetDefaults();
    // Bytes that do not parse answer false and leave the event at its defaults.
    return LoadWholeContainer(*this, Data);
}

// ---- Plate categories

FC_LPR_TABLE(TLPRPlateCategoryAdvanced)
{
    using R = TLPRPlateCategoryAdvanced;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("ActivatePlateCodeExtraction", &R::ActivatePlateCodeExtraction, false)
        .Field("PlateCodeStartPos", &R::PlateCodeStartPos, 1)
        .Field("PlateCodeCharCount", &R::PlateCodeCharCount, 1);
    return c;
}

// Clearing means the table's defaults: extraction off, start position 1 and character count 1.
void TLPRPlateCategoryAdvanced::Clear() { LPRCodec<TLPRPlateCategoryAdvanced>().SetDefaults(*this); }

void TLPRPlateCategoryAdvanced::Serialize(const String& Prefix, TCommParams& Params) const
{
    // Written under Prefix, so these fields can share a container with their owner's keys.
    LPRCodec<TLPRPlateCategoryAdvanced>().SaveParams(*this, Params, Prefix);
}

bool TLPRPlateCategoryAdvanced::Deserialize(const String& Prefix, TCommParams& Params)
{
    Clear();
    // Cleared first, so keys the container lacks still read as the table's defaults.
    return LPRCodec<TLPRPlateCategoryAdvanced>().LoadParams(*this, Params, Prefix);
}

FC_LPR_TABLE(TLPRPlateCategoryData)
{
    using R = TLPRPlateCategoryData;
    // ID and Value are required; Advanced goes out as a section through the advanced table.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("ID", &R::ID, String(), {.Required = true})
        .Field("Value", &R::Value, String(), {.Required = true})
        .Section("Advanced", &R::Advanced, LPRCodec<TLPRPlateCategoryAdvanced>());
    return c;
}

TBytes TLPRPlateCategoryData::Serialize() const { return LPRCodec<TLPRPlateCategoryData>().Serialize(*this); }
bool TLPRPlateCategoryData::Deserialize(const TBytes& Data) { return LoadWholeContainer(*this, Data); }

// The array has as many categories as the count says; one that is missing or does not decode stays empty.
FC_LPR_TABLE(TLPRPlateCategoryGroupData)
{
    using R = TLPRPlateCategoryGroupData;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("Name", &R::Name, String(), {.Required = true})
        .Field("Description", &R::Description, String(), {.Required = true})
        .Custom("CategoryCount",
            [](const R& r, TCommParams& p, const TKeyContext& c) {
                p.CreateIntegerParam(c.Name("CategoryCount"), static_cast<int32_t>(r.Categories.size()));
                // Categories go out numbered from 0, as Prefix plus "Category0", "Category1" and
                // so on.
                for (size_t i = 0; i < r.Categories.size(); ++i)
                    p.CreateBytesParam(c.Prefix + "Category" + std::to_string(i), r.Categories[i].Serialize());
            },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                int count = 0;
                // c.Prefix.size() + 8 is the length of the prefixed stem, since "Category" has
                // eight letters; the count is checked against it before the array is sized.
                const TPeerItem category = NumberedParam(c.Prefix.size() + 8, 0, 0, sizeof(TLPRPlateCategoryData));
                if (!ReadKeyArrayCount(p, c.Name("CategoryCount"), count, category)) return false;
                r.Categories.assign(static_cast<size_t>(count), TLPRPlateCategoryData{});
                for (int i = 0; i < count; ++i) {
                    TBytes form;
                    ReadKeyValue(p, c.Prefix + "Category" + std::to_string(i), form);
                    TLPRPlateCategoryData& category = r.Categories[static_cast<size_t>(i)];
                    // Advanced is reset to its table defaults before each read, so a category that
                    // fails still holds start position 1 and count 1 there.
                    category.Advanced.Clear();
                    (void)category.Deserialize(form);
                }
                // True whatever the categories answered; only a refused count fails the group.
                return true;
            },
            [](R& r) { r.Categories.clear(); });
    return c;
}

#undef FC_LPR_TABLE
#undef FC_LPR_PIECE

TBytes TLPRPlateCategoryGroupData::Serialize() const
{
    return LPRCodec<TLPRPlateCategoryGroupData>().Serialize(*this);
}

bool TLPRPlateCategoryGroupData::Deserialize(const TBytes& Data) { return LoadWholeContainer(*this, Data); }

// ---- Plate import

TBytes TLPRPlateImportFromFileData::Serialize() const
{
    try {
        TCommParams params;
        // Each part goes out as its own blob inside one container.
        params.CreateBytesParam("PlateData", PlateData.Serialize());
        params.CreateBytesParam("Lists", Lists.Serialize());
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

bool TLPRPlateImportFromFileData::Deserialize(const TBytes& Data)
{
    try {
        TCommParams params;
        // Bytes that do not parse are refused here, unlike in the configuration's Deserialize.
        if (!params.Deserialize(Data)) return false;
        // A PlateData that fails answers false before Lists is read.
        if (!PlateData.Deserialize(params.ReadBytesParam("PlateData", true))) return false;
        return Lists.Deserialize(params.ReadBytesParam("Lists", true));
    } catch (...) {
        return false;
    }
}

} // namespace fc
