// The older text form of event actions and their schedules, still found in stored records: length-prefixed
// lists of "key:value" items, one sub-list per action ("EM" e-mail, "SM" sound, ...) and "AR" for the
// receivers; a schedule holds one text per day under its Portuguese day key ("SG" Monday ... "DM" Sunday).
// Packed texts are the Base64 of their zlib-compressed UTF-8 form.
#pragma once

#include "UEventsLibrary.h"

namespace fc {

// "Monday" ... "Sunday" (Strings, the day texts carried unchanged; empty when missing), as a container's form.
TBytes ConvertLegacySchedule(const String& Text, bool Packed);

// Fills Actions from a legacy action text. False, with Actions in its defaults, when a packed text does not
// unpack, a count is negative, or a device kind ("TP") is not a number that fits; never raises.
bool ConvertLegacyEventActions(const String& Text, bool Packed, TEventActions& Actions);

} // namespace fc
