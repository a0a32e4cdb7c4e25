// Feeds arbitrary text to the phone's description reader. A refused text must leave the record cleared;
// whatever it takes must reach the name=value lines (the device event's and the position answer's) one line
// per value, with no line break or other control character. The raw input also stands in for the device name
// the position answer repeats, since a query may carry any bytes.
#include "UFieldCasterLibrary.h"

#include "FuzzChecks.h"

#include <string_view>

namespace {

using fc::fuzz::Check;

// No C0 control, DEL, C1 control (as UTF-8), U+2028 or U+2029.
bool LineSafe(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
        if (c == 0xE2 && next == 0x80 && i + 2 < text.size() &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return false;
    }
    return true;
}

// The lines come out as many "name=value" CR LF lines as were given, each line-safe.
void CheckLines(const fc::TNameValueLines& lines)
{
    const fc::String text = fc::FormatNameValueLines(lines);
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count) {
        const size_t end = text.find("\r\n", pos);
        Check(end != fc::String::npos);
        const std::string_view line(text.data() + pos, end - pos);
        Check(LineSafe(line) && line.find('=') != std::string_view::npos);
        pos = end + 2;
    }
    Check(count == lines.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fc::String text(reinterpret_cast<const char*>(data), size);
    fc::TDeviceInfoData info;
    info.Brand = "left over";
    info.NoLocation = false;
    if (!fc::ReadDeviceDescription(text, info)) {
        Check(info.Brand.empty() && info.Model.empty() && info.UserNotes.empty() && info.NoLocation);
    } else {
        Check(info.NoLocation == info.Coordinates.IsZeroed());
        CheckLines({{"DeviceBrand", info.Brand},
                    {"DeviceModel", info.Model},
                    {"DeviceUserName", info.UserName},
                    {"DeviceUserEmail", info.UserEmail},
                    {"DeviceUserPhone", info.UserPhone},
                    {"DeviceUserNotes", info.UserNotes},
                    {"DeviceLatitude", info.Coordinates.Lat.ToString()},
                    {"DeviceLongitude", info.Coordinates.Lng.ToString()}});
    }
    info.NoLocation = false;
    CheckLines(fc::DeviceGPSLines(text, &info));
    return 0;
}
