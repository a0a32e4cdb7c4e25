// Feeds arbitrary text to the manual-events decoder (plain and compressed) and to the legacy action converter
// it falls back on: neither may raise, and no count may make more entries than the ceiling of a count the text
// carries allows.
#include "ULegacyEventActions.h"
#include "UManualEventsLibrary.h"

#include "UCommunicationLibrary.h"
#include "UFuncoesCrypt.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fc::String text(reinterpret_cast<const char*>(data), size);
    try {
        fc::TManualEventArray events;
        fc::DecodeManualEvents(text, events, false);
        // Each event at least a piece "n-EV<i>:" of the text.
        const fc::TPeerItem event = fc::NumberedTextPiece(2, 1, sizeof(fc::TManualEvent));
        if (!fc::PeerCountFits(static_cast<int64_t>(events.size()), text.size(), event)) std::abort();
        // The count is bounded by the text as it expands, which is the text made valid UTF-8.
        const fc::String packed = fc::CompressStringToBase64(text);
        fc::DecodeManualEvents(packed, events, true);
        const size_t expanded = fc::DecompressStringFromBase64(packed).size();
        if (!fc::PeerCountFits(static_cast<int64_t>(events.size()), expanded, event)) std::abort();

        fc::TEventActions actions;
        if (!actions.Deserialize(text, false) && !actions.Actions.empty()) std::abort();
        fc::ConvertLegacySchedule(text, false);
    } catch (...) {
        std::abort();
    }
    return 0;
}
