/*
 * Keeps a per-thread chain of open TWholeSave objects and a per-thread read-back shortfall; each
 * constructor saves the previous value and its destructor restores it, so they must end in reverse
 * order of opening.
 */
#include "UWholeSave.h"

#include "UPeerLoad.h"

namespace fc {
namespace {

thread_local TWholeSave* gOpenSave = nullptr;
thread_local uint64_t gReadBackShortfall = 0;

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
    // Every save in the chain is marked, innermost first.
    for (TWholeSave* save = gOpenSave; save; save = save->FOuter) {
        save->FWhole = false;
        try {
            save->FLost.push_back(what);
        } catch (...) {
            // Out of memory: the loss stands without its name.
        }
    }
}

TReadBackShortfall::TReadBackShortfall(uint64_t bytes) : FOuter(gReadBackShortfall) { gReadBackShortfall = bytes; }

TReadBackShortfall::~TReadBackShortfall() { gReadBackShortfall = FOuter; }

uint64_t TReadBackShortfall::Allowance(uint64_t bytes)
{
    const uint64_t allowance = PeerLoadAllowance(bytes);
    // Clamped at zero: an allowance of 100 with a shortfall of 150 gives 0.
    return allowance > gReadBackShortfall ? allowance - gReadBackShortfall : 0;
}

TBytes PackedFormOrLoss(const TBytes& data, const String& name)
{
    TBytes packed = ZCompressBytes(data);
    // Empty input packs to nothing without a loss.
    if (packed.empty() && !data.empty()) TWholeSave::ReportLoss(name);
    return packed;
}

} // namespace fc
