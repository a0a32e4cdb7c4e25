// Whether a save wrote every parameter it meant to. A list or packed text can be left out of a container: it
// did not compress, or its saver raised and the raise was swallowed on the way. Its saver reports that to the
// save open on its thread, and the command's save answers false for it, whatever the command's own code
// answered: so no command can answer true with a part it carries left out.
#pragma once

#include "UFuncoesCrypt.h"

#include <cstdint>
#include <vector>

namespace fc {

class TWholeSave {
public:
    // Opens a save on this thread; one opened while another is open nests in it.
    TWholeSave();
    ~TWholeSave();
    TWholeSave(const TWholeSave&) = delete;
    TWholeSave& operator=(const TWholeSave&) = delete;

    bool Whole() const { return FWhole; }
    // Whether no other save is open around this one: the save of what goes on the wire whole.
    bool Outermost() const { return FOuter == nullptr; }
    // What was left out, in report order, comma-separated (for an error text); empty when whole.
    String Lost() const;

    // A saver left what out. Every save open on this thread is told (what a nested save loses, the saves
    // around it lose too); outside a save nothing happens, as a form saved for storage answers for itself.
    static void ReportLoss(const String& what);

private:
    TWholeSave* FOuter;
    bool FWhole = true;
    std::vector<String> FLost;
};

// Test seam: while one is open on this thread, a save's reading back of what it wrote has that many bytes less
// of the allowance the other side would give it, so a save meets the refusal on its real path without a frame
// large enough to be refused.
class TReadBackShortfall {
public:
    explicit TReadBackShortfall(uint64_t bytes);
    ~TReadBackShortfall();
    TReadBackShortfall(const TReadBackShortfall&) = delete;
    TReadBackShortfall& operator=(const TReadBackShortfall&) = delete;

    // The allowance a read-back of what that many bytes carry gets: the other side's, less the shortfall open.
    static uint64_t Allowance(uint64_t bytes);

private:
    uint64_t FOuter;
};

// The zlib form of data. Empty, and reported to the save as a loss of name, when it does not compress or
// would not inflate on the other side.
TBytes PackedFormOrLoss(const TBytes& data, const String& name);

} // namespace fc
