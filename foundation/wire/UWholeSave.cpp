#include "UWholeSave.h"

#include <algorithm>

namespace fc {
namespace {

thread_local TWholeSave* gOpenSave = nullptr;
thread_local uint64_t gExtraCost = 0;
thread_local int gInnerForms = 0;

} // namespace

TWholeSave::TWholeSave() : FOuter(gOpenSave) { gOpenSave = this; }

TWholeSave::~TWholeSave() { gOpenSave = FOuter; }

String TWholeSave::Lost() const
{
    String text;
    for (const String& what : FLost) text += (text.empty() ? "" : ", ") + what;
    return text;
}

void TWholeSave::ReportLoss(const String& what)
{
    for (TWholeSave* save = gOpenSave; save; save = save->FOuter) {
        save->FWhole = false;
        try {
            save->FLost.push_back(what);
        } catch (...) {
            // Out of memory: the loss stands without its name.
        }
    }
}

int64_t TWholeSave::FormCredit()
{
    const TWholeSave* frame = gOpenSave;
    while (frame && frame->FOuter) frame = frame->FOuter;
    return frame ? frame->FFormCredit : 0;
}

void TWholeSave::FormRead(uint64_t packedBytes, uint64_t kept)
{
    TWholeSave* frame = gOpenSave;
    while (frame && frame->FOuter) frame = frame->FOuter;
    if (!frame) return;
    // The form's bytes pay for it and for the frame's copy of them; what its list keeps past that is the frame's
    // floor.
    const uint64_t cap = uint64_t(INT64_MAX) / (kPeerBoundPerByte + 1);
    const auto bytes = static_cast<int64_t>(std::min(packedBytes, cap));
    const auto held = static_cast<int64_t>(std::min(kept, uint64_t(INT64_MAX) / 4));
    const int64_t credit = int64_t(kPeerBoundPerByte) * bytes - static_cast<int64_t>(PackedFormHeldByFrame(bytes)) - held;
    constexpr int64_t bound = int64_t(1) << 62;
    frame->FFormCredit = std::clamp(frame->FFormCredit + std::clamp(credit, -bound, bound), -bound, bound);
}

TWholeSave::TInnerForms::TInnerForms() { ++gInnerForms; }

TWholeSave::TInnerForms::~TInnerForms() { --gInnerForms; }

bool TWholeSave::TInnerForms::Open() { return gInnerForms > 0; }

TPackedFormExtraCost::TPackedFormExtraCost(uint64_t bytes) : FOuter(gExtraCost) { gExtraCost = bytes; }

TPackedFormExtraCost::~TPackedFormExtraCost() { gExtraCost = FOuter; }

uint64_t TPackedFormExtraCost::Current() { return gExtraCost; }

} // namespace fc
