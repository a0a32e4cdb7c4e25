// Whether a save wrote every parameter it meant to. A list or packed text can be left out of a container: its
// packed form would not read back within what its bytes pay for on the other side, it did not compress, or its
// saver raised and the raise was swallowed on the way. Its saver reports that to the save open on its thread,
// and the command's save answers false for it, whatever the command's own code answered: so no command can
// answer true with a part it carries left out.
#pragma once

#include "UFuncoesCrypt.h"
#include "UPeerLoad.h"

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
    // What was left out, in report order, comma-separated (for an error text); empty when whole.
    String Lost() const;

    // A saver left what out. Every save open on this thread is told (what a nested save loses, the saves
    // around it lose too); outside a save nothing happens, as a form saved for storage answers for itself.
    static void ReportLoss(const String& what);

    // The packed forms of one frame share its bound: the frame's bytes pay 64 a byte, but the floor once. A form
    // that read back leaves the frame its bytes' worth less what its list keeps once loaded (FormRead), which the
    // next form's read-back gets or loses (FormCredit), as the next list's load on the other side has what the
    // lists before it keep. Both go to the outermost save open on the thread, the frame's.
    static int64_t FormCredit();
    static void FormRead(uint64_t packedBytes, uint64_t kept);

    // Held while a form that is itself packed is written (a list's items): the forms packed inside it are read
    // back with it, within its bytes, and neither take nor leave the frame's credit.
    class TInnerForms {
    public:
        TInnerForms();
        ~TInnerForms();
        TInnerForms(const TInnerForms&) = delete;
        TInnerForms& operator=(const TInnerForms&) = delete;
        static bool Open();
    };

private:
    TWholeSave* FOuter;
    bool FWhole = true;
    std::vector<String> FLost;
    int64_t FFormCredit = 0;
};

// Test seam: while one is open on this thread, reading back any packed form a save checks costs that much
// more, so a save meets the bound's refusal on its real path without a form large enough to be refused.
class TPackedFormExtraCost {
public:
    explicit TPackedFormExtraCost(uint64_t bytes);
    ~TPackedFormExtraCost();
    TPackedFormExtraCost(const TPackedFormExtraCost&) = delete;
    TPackedFormExtraCost& operator=(const TPackedFormExtraCost&) = delete;

    // The extra cost open on this thread; 0 when none is.
    static uint64_t Current();

private:
    uint64_t FOuter;
};

// Whether a packed form of packedBytes reads back on the other side: readBack reads it as that side would,
// within what the packed bytes pay for there (PackedFormLoadsBack).
template <class F>
bool PackedFormSendable(uint64_t packedBytes, const F& readBack)
{
    const uint64_t extra = TPackedFormExtraCost::Current();
    const bool inner = TWholeSave::TInnerForms::Open();
    uint64_t kept = 0;
    const bool back = PackedFormLoadsBack(
        packedBytes,
        [&] {
            if (extra) TPeerLoad::Pay(extra);
            readBack();
        },
        inner ? 0 : TWholeSave::FormCredit(), &kept);
    if (back && !inner) TWholeSave::FormRead(packedBytes, kept);
    return back;
}

// The zlib form of data, which readBack (given the packed form) reads as the other side would. Empty, and
// reported to the save as a loss of name, when it does not compress or would not read back there.
template <class F>
TBytes PackedFormOrLoss(const TBytes& data, const String& name, const F& readBack)
{
    TBytes packed = ZCompressBytes(data);
    if ((packed.empty() && !data.empty()) || !PackedFormSendable(packed.size(), [&] { readBack(packed); })) {
        TWholeSave::ReportLoss(name);
        return {};
    }
    return packed;
}

} // namespace fc
