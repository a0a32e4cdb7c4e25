#include "UFieldCasterLibrary.h"

#include "UFuncoes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace fc {
namespace {

using TJson = nlohmann::json;

// The fields a description key sets; the coordinates are read once the whole text has been seen.
struct TDescriptionTexts {
    String* Field(const String& key)
    {
        static constexpr const char* Keys[] = {"brand",     "model",     "username", "useremail",
                                               "userphone", "usernotes", "lat",      "long"};
        for (size_t i = 0; i < std::size(Keys); ++i)
            if (key == Keys[i]) return &Values[i];
        return nullptr;
    }
    std::array<String, 8> Values;
};

// Takes the values of the top-level object's keys; anything nested is walked past without being kept.
class TDescriptionReader : public nlohmann::json_sax<TJson> {
public:
    explicit TDescriptionReader(TDescriptionTexts& texts) : FTexts(texts) {}

    bool null() override { return Value(String()); }
    bool boolean(bool val) override { return Value(val ? "true" : "false"); }
    bool number_integer(number_integer_t val) override { return Value(std::to_string(val)); }
    bool number_unsigned(number_unsigned_t val) override { return Value(std::to_string(val)); }
    // The digits as the phone wrote them, not a re-rendering of the parsed double.
    bool number_float(number_float_t, const string_t& s) override { return Value(s); }
    // The parser's own text is taken, not copied: a value may be megabytes.
    bool string(string_t& val) override { return Value(std::move(val)); }
    bool binary(binary_t&) override { return Value(String()); }
    bool start_object(std::size_t) override
    {
        if (FDepth == 0) FSawObject = true;
        return Open();
    }
    bool end_object() override { return Close(); }
    // Only an object may stand at the top.
    bool start_array(std::size_t) override { return FDepth > 0 && Open(); }
    bool end_array() override { return Close(); }
    bool key(string_t& val) override
    {
        if (FDepth == 1) FField = FTexts.Field(val);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool SawObject() const { return FSawObject; }

private:
    bool Value(String text)
    {
        // A bare scalar is not a description.
        if (FDepth == 0) return false;
        if (FDepth == 1 && FField) *FField = std::move(text);
        FField = nullptr;
        return true;
    }
    bool Open()
    {
        if (FDepth == 1 && FField) {
            // A nested value leaves its field empty.
            FField->clear();
            FField = nullptr;
        }
        ++FDepth;
        return true;
    }
    bool Close()
    {
        --FDepth;
        return true;
    }

    TDescriptionTexts& FTexts;
    String* FField = nullptr;
    int64_t FDepth = 0;
    bool FSawObject = false;
};

} // namespace

// ---- Records -------------------------------------------------------------------------------------------

void TDeviceInfoData::Clear()
{
    Brand.clear();
    Model.clear();
    UserName.clear();
    UserEmail.clear();
    UserPhone.clear();
    UserNotes.clear();
    Coordinates.Clear();
    NoLocation = true;
}

void TDeviceData::SetDefaults()
{
    ControlServer = TServerAddress{};
    StreamServer = TServerAddress{};
    DeviceInfo.Clear();
    DeviceName.clear();
    InUse = false;
}

void TDeviceData::SetStreamServer(const String& AAddress, int32_t APort)
{
    StreamServer.Address = AAddress;
    StreamServer.Port = APort;
}

void TDeviceData::SetDeviceInfo(const TDeviceInfoData& ADeviceInfo)
{
    DeviceInfo = ADeviceInfo;
    HasDeviceInfo = true;
}

void TDeviceData::ClearDeviceInfo()
{
    DeviceInfo.Clear();
    HasDeviceInfo = false;
}

int TFieldCasterDeviceList::IndexOf(const String& DeviceName) const
{
    return LinearSearch(DeviceName,
                        [](const TDeviceData* d, const String& name) { return d && SameTextAZ(d->DeviceName, name); });
}

// ---- The phone's device description -----------------------------------------------------------------

bool ReadDeviceDescription(const String& Text, TDeviceInfoData& Info)
{
    Info.Clear();
    TDescriptionTexts texts;
    TDescriptionReader reader(texts);
    bool parsed = false;
    try {
        parsed = TJson::sax_parse(Text, &reader) && reader.SawObject();
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) return false;
    Info.Brand = std::move(texts.Values[0]);
    Info.Model = std::move(texts.Values[1]);
    Info.UserName = std::move(texts.Values[2]);
    Info.UserEmail = std::move(texts.Values[3]);
    Info.UserPhone = std::move(texts.Values[4]);
    Info.UserNotes = std::move(texts.Values[5]);
    Info.Coordinates.Lat.FromString(texts.Values[6]);
    Info.Coordinates.Lng.FromString(texts.Values[7]);
    Info.NoLocation = Info.Coordinates.IsZeroed();
    return true;
}

// ---- name=value lines ----------------------------------------------------------------------------------

void AppendLineSafeText(String& Out, std::string_view Text)
{
    const size_t start = Out.size();
    for (char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        Out += ch;
        // The sequences are looked for in what is kept of this text, so bytes that a removal brings together
        // cannot form one either.
        const size_t n = Out.size() - start;
        const auto at = [&Out](size_t back) { return static_cast<unsigned char>(Out[Out.size() - back]); };
        // C1 controls (U+0080 to U+009F, NEL among them) in UTF-8.
        if (n >= 2 && at(2) == 0xC2 && c >= 0x80 && c <= 0x9F)
            Out.resize(Out.size() - 2);
        // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
        else if (n >= 3 && at(3) == 0xE2 && at(2) == 0x80 && (c == 0xA8 || c == 0xA9))
            Out.resize(Out.size() - 3);
    }
}

String LineSafeText(std::string_view Text)
{
    String out;
    out.reserve(Text.size());
    AppendLineSafeText(out, Text);
    return out;
}

String FormatNameValueLines(const TNameValueLines& Lines)
{
    // Written straight into one buffer of the final size: a value may be megabytes.
    size_t size = 0;
    for (const auto& [name, value] : Lines) size += name.size() + value.size() + 3;
    String out;
    out.reserve(size);
    for (const auto& [name, value] : Lines) {
        AppendLineSafeText(out, name);
        out += '=';
        AppendLineSafeText(out, value);
        out += "\r\n";
    }
    return out;
}

TNameValueLines DeviceGPSLines(const String& QueryDevice, const TDeviceInfoData* Info)
{
    if (!Info || Info->NoLocation) return {{"GET_GPS", "FALSE"}};
    const String device = LineSafeText(QueryDevice);
    return {{"GET_GPS", "TRUE"},
            {device + "_LAT", Info->Coordinates.Lat.ToString()},
            {device + "_LONG", Info->Coordinates.Lng.ToString()}};
}

} // namespace fc
