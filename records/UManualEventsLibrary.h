// Manual events: the events an operator can raise on a camera, each with a name, a description and the event
// actions it sets off, and the text in which the camera record keeps them: a length-prefixed list of "CO:<n>"
// and "EV1" ... "EV<n>", each the list of "NO" (name), "DE" (description), "EA" (Base64 of the event actions'
// bytes) and, in older texts, "AC" (the legacy action text). The stored text is compressed (Base64 of zlib).
#pragma once

#include "UEventsLibrary.h"

#include <vector>

namespace fc {

struct TManualEvent {
    String Name;
    String Description;
    TEventActions EventActions;
};
using TManualEventArray = std::vector<TManualEvent>;

// ---- Decoding; never raises

// The text's "CO" as it stands: 0 when missing or not a number.
int32_t DecodeManualEventCount(const String& Text);
// Event Index (from 1): false, with Event untouched, when the text has no such item; else fills Event and
// answers whether its name holds more than blanks.
bool DecodeManualEvent(const String& Text, int32_t Index, TManualEvent& Event);
// Events gets the counted entries, filled in order until the first that fails (the later ones stay empty);
// false then, or for a count the (expanded) text could not hold, each event at least a piece "n-EV<i>:", which
// leaves no events. A Decompress text that does not expand holds no events.
bool DecodeManualEvents(const String& Text, TManualEventArray& Events, bool Decompress);

// ---- Encoding

// The stored form ("NO", "DE", "EA"), compressed when asked; raises EConvertError for a text too large to be
// compressed and read back.
String EncodeManualEvents(const TManualEventArray& Events, bool Compress);
// The live-view form: names and descriptions only ("NO", "DE"), not compressed.
String EncodeLiveViewManualEvents(const TManualEventArray& Events);
// The live-view form of a stored (compressed) text: every counted entry, those the decoding did not reach
// empty.
String LiveViewManualEvents(const String& StoredText);

} // namespace fc
