/*
 * Reads and writes the text in which a camera keeps its manual events. Encode writes the "CO"
 * count and one "EV<i>" item per event, and the public encoders choose whether actions go along
 * and whether the result is packed. Decoding sends each item through DecodeEvent, either one item
 * by index or every counted item after a size check. LiveViewManualEvents chains the two: it
 * expands and decodes the stored text, then writes names and descriptions back without actions.
 */
#include "UManualEventsLibrary.h"

#include "UFuncoesCrypt.h"
#include "UKeyCodec.h"

#include <algorithm>

namespace fc {

namespace {

// Callers pass numbers counted from 1, so array entry 0 is read and written as "EV1".
String EventKey(size_t Index) { return "EV" + std::to_string(Index); }

// The event of an "EV<i>" item's value. An empty value names no event either, so it reads as a missing one.
bool DecodeEvent(const String& Value, TManualEvent& Event)
{
    if (Value.empty()) return false;
    const TStringArray fields = DecodeLengthPrefixedList(Value);
    Event.Name = FindKeyValue(fields, "NO");
    Event.Description = FindKeyValue(fields, "DE");
    // The result is not consulted: the actions hold what could be read, and the event stands by its name.
    Event.EventActions.Deserialize(Base64ToBytes(FindKeyValue(fields, "EA")), FindKeyValue(fields, "AC"), false);
    // An event counts as found only when its name has a character above the space, so a name of
    // blanks or control characters answers false even though its fields were filled.
    return std::any_of(Event.Name.begin(), Event.Name.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

String Encode(const TManualEventArray& Events, bool WithActions)
{
    // The count leads the list; an empty array gives just "CO:0".
    TStringArray items{"CO:" + std::to_string(Events.size())};
    for (size_t i = 0; i < Events.size(); ++i) {
        const TManualEvent& e = Events[i];
        TStringArray fields{"NO:" + e.Name, "DE:" + e.Description};
        if (WithActions) fields.push_back("EA:" + BytesToBase64(e.EventActions.Serialize()));
        // The third event (index 2) is written under "EV3".
        items.push_back(EventKey(i + 1) + ":" + EncodeLengthPrefixedList(fields));
    }
    return EncodeLengthPrefixedList(items);
}

} // namespace

int32_t DecodeManualEventCount(const String& Text)
{
    return DecimalTextOr(FindKeyValue(DecodeLengthPrefixedList(Text), "CO"), 0);
}

bool DecodeManualEvent(const String& Text, int32_t Index, TManualEvent& Event)
{
    try {
        return DecodeEvent(FindKeyValue(DecodeLengthPrefixedList(Text), EventKey(Index)), Event);
    } catch (...) {
        return false;
    }
}

bool DecodeManualEvents(const String& Text, TManualEventArray& Events, bool Decompress)
{
    try {
        const TPeerLoad load(Text.size());
        String unpacked;
        // The reference is bound to the local unpacked, so the expanded text stays alive for the
        // whole decoding.
        const String& text = Decompress ? (unpacked = DecompressStringFromBase64(Text)) : Text;
        const TStringArray items = DecodeLengthPrefixedList(text);
        const TKeyValueIndex index(items);
        const int32_t count = DecimalTextOr(index.Find("CO"), 0);
        // Cleared before the size check, so a rejected count leaves no events.
        Events.clear();
        // EventKey(0).size() - 1 is the length of "EV", the prefix each counted item needs; a
        // count too large for the text returns before any allocation.
        if (!PeerCountFits(count, text.size(), NumberedTextPiece(EventKey(0).size() - 1, 1, sizeof(TManualEvent))))
            return false;
        Events.resize(static_cast<size_t>(count));
        // Stops at the first missing or unnamed event; Events keeps its full size, so later
        // entries stay default.
        for (int32_t n = 1; n <= count; ++n)
            if (!DecodeEvent(index.Find(EventKey(n)), Events[n - 1])) return false;
        return true;
    } catch (...) {
        return false;
    }
}

String EncodeManualEvents(const TManualEventArray& Events, bool Compress)
{
    const String text = Encode(Events, true);
    if (!Compress) return text;
    return PackedTextOrRaise(text);
}

String EncodeLiveViewManualEvents(const TManualEventArray& Events) { return Encode(Events, false); }

String LiveViewManualEvents(const String& StoredText)
{
    TManualEventArray events;
    // The result is not consulted: entries after a failure stay empty, so the live-view text still
    // counts every entry.
    DecodeManualEvents(StoredText, events, true);
    return EncodeLiveViewManualEvents(events);
}

} // namespace fc
