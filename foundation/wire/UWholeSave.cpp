#include "UWholeSave.h"

namespace fc {
namespace {

thread_local TWholeSave* gOpenSave = nullptr;
thread_local uint64_t gExtraCost = 0;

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

TPackedFormExtraCost::TPackedFormExtraCost(uint64_t bytes) : FOuter(gExtraCost) { gExtraCost = bytes; }

TPackedFormExtraCost::~TPackedFormExtraCost() { gExtraCost = FOuter; }

uint64_t TPackedFormExtraCost::Current() { return gExtraCost; }

} // namespace fc
