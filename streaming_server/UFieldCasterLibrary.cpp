#include "UFieldCasterLibrary.h"

#include "UFuncoes.h"

namespace fc {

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

// ---- name=value lines ----------------------------------------------------------------------------------

String LineSafeText(std::string_view Text)
{
    String out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls (U+0080 to U+009F, NEL among them) in UTF-8.
        if (c == 0xC2 && i + 1 < Text.size()) {
            const auto n = static_cast<unsigned char>(Text[i + 1]);
            if (n >= 0x80 && n <= 0x9F) {
                ++i;
                continue;
            }
        }
        // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
        if (c == 0xE2 && i + 2 < Text.size() && static_cast<unsigned char>(Text[i + 1]) == 0x80) {
            const auto n = static_cast<unsigned char>(Text[i + 2]);
            if (n == 0xA8 || n == 0xA9) {
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

String FormatNameValueLines(const TNameValueLines& Lines)
{
    String out;
    for (const auto& [name, value] : Lines) out += LineSafeText(name) + "=" + LineSafeText(value) + "\r\n";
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
