// Device session slots: the record of one slot with the description that the phone's app sends of itself
// and its user (and the reader of its JSON text), the fixed slot list, and the name=value lines by which the
// HTTP routes report them.
#pragma once

#include "UBaseTypes.h"
#include "UCoordinatesLibrary.h"
#include "UListsLibrary.h"

#include <string_view>
#include <utility>
#include <vector>

namespace fc {

// ---- Records

struct TServerAddress {
    String Address;
    int32_t Port = 0;
};

struct TDeviceInfoData {
    String Brand;
    String Model;
    String UserName;
    String UserEmail;
    String UserPhone;
    String UserNotes;
    TLatLngValues Coordinates;
    bool NoLocation = true;

    // Empties the texts, zeroes the coordinates and marks the position unknown.
    void Clear();
};

// One slot. The service thread changes it; readers on other threads take the slot list's lock.
class TDeviceData {
public:
    TDeviceData() { SetDefaults(); }
    virtual ~TDeviceData() = default;

    TServerAddress ControlServer;
    TServerAddress StreamServer;
    String DeviceName;
    bool InUse = false;
    TDeviceInfoData DeviceInfo;
    bool HasDeviceInfo = false;

    // Clears everything but HasDeviceInfo.
    void SetDefaults();
    void SetStreamServer(const String& AAddress, int32_t APort);
    void SetDeviceInfo(const TDeviceInfoData& ADeviceInfo);
    void ClearDeviceInfo();
};

// The slots in slot order; owns them.
class TFieldCasterDeviceList : public TSimpleObjectOwnerList<TDeviceData> {
public:
    using TSimpleObjectOwnerList<TDeviceData>::IndexOf;
    // The first slot whose name equals DeviceName without regard to case, or -1.
    int IndexOf(const String& DeviceName) const;
};

// ---- The phone's device description

// Reads the phone's JSON description into Info, starting from a cleared record: the keys "brand", "model",
// "username", "useremail", "userphone", "usernotes", "lat" and "long" (exact letter case) set their fields to
// the value's text; NoLocation is set when both coordinates are 0. False, with Info cleared, when the text
// is not one JSON object. Reads without building a tree, so nesting depth and size cost no stack.
bool ReadDeviceDescription(const String& Text, TDeviceInfoData& Info);

// ---- name=value lines

using TNameValueLine = std::pair<String, String>;
using TNameValueLines = std::vector<TNameValueLine>;

// The text with every line break and other control character (C0, DEL, C1, U+2028, U+2029) removed, so a
// text sent by a peer can never start a line of its own where it is written into a name=value line.
String LineSafeText(std::string_view Text);
// Appends the line-safe form of Text to Out.
void AppendLineSafeText(String& Out, std::string_view Text);
// "name=value" CR LF per line, names and values made line-safe.
String FormatNameValueLines(const TNameValueLines& Lines);

// The position answer: "GET_GPS" = "TRUE" with QueryDevice followed by "_LAT" and "_LONG" (six decimals)
// when Info is given and knows its position; "GET_GPS" = "FALSE" otherwise.
TNameValueLines DeviceGPSLines(const String& QueryDevice, const TDeviceInfoData* Info);

} // namespace fc
