// Feeds arbitrary text to the manual-events decoder (plain and compressed) and to the legacy action converter
// it falls back on: neither may raise, and no count may make more entries than the text holds items.
#include "ULegacyEventActions.h"
#include "UManualEventsLibrary.h"

#include "UFuncoesCrypt.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fc::String text(reinterpret_cast<const char*>(data), size);
    const size_t items = fc::DecodeLengthPrefixedList(text).size();
    try {
        fc::TManualEventArray events;
        fc::DecodeManualEvents(text, events, false);
        if (events.size() > items) std::abort();
        const fc::String packed = fc::CompressStringToBase64(text);
        fc::DecodeManualEvents(packed, events, true);
        if (events.size() > fc::DecodeLengthPrefixedList(fc::DecompressStringFromBase64(packed)).size()) std::abort();

        fc::TEventActions actions;
        if (!actions.Deserialize(text, false) && !actions.Actions.empty()) std::abort();
        fc::ConvertLegacySchedule(text, false);
    } catch (...) {
        std::abort();
    }
    return 0;
}
