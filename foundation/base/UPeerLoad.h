// What decoding one input a peer sent may cost, charged to the bytes that carried it.
//
// A load opens a TPeerLoad with the bytes that arrived (a frame, the compressed blob a list travels in): its
// allowance follows the bytes (PeerLoadAllowance). A load opened while another is open on the thread joins it,
// since the outer bytes carried the inner ones. The machinery that turns bytes into memory (the inflate, the
// container's parse, a container built or serialized during the load, a list sized to a count, a length-prefixed
// text) pays for what it builds before building it; what the load cannot pay for raises EPeerLoadExceeded
// (PeerCountFits answers false), which every codec turns into a load that answers false. So a small compressed
// input cannot be made to cost what it inflates to, nor a frame of empty items more than its bytes allow. Outside
// any load nothing is charged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace fc {

// What a load may cost: kPeerBoundPerByte bytes of memory per byte that carried it, and kPeerBoundFloor
// whatever the bytes. Its allowance is all of that but kPeerLoadUncharged, what every load holds that no charge
// covers (the inflate's window and scratch, the command and the containers it is read from), so what is charged
// must be what the load really holds: the parsed forms, the inflated bytes, the items a list keeps.
constexpr uint64_t kPeerBoundPerByte = 64;
constexpr uint64_t kPeerBoundFloor = uint64_t(64) << 20;
constexpr uint64_t kPeerLoadUncharged = uint64_t(2) << 20;

// The allowance of a load carried by that many bytes.
constexpr uint64_t PeerLoadAllowance(uint64_t bytes)
{
    constexpr uint64_t floor = kPeerBoundFloor - kPeerLoadUncharged;
    return bytes > (UINT64_MAX - floor) / kPeerBoundPerByte ? UINT64_MAX : kPeerBoundPerByte * bytes + floor;
}

// What the open load cannot pay for.
class EPeerLoadExceeded : public std::runtime_error {
public:
    EPeerLoadExceeded() : std::runtime_error("Input costs more memory than the bytes that carried it allow") {}
};

class TPeerLoad {
public:
    // Joins the load open on this thread, or opens one carried by bytes.
    explicit TPeerLoad(size_t bytes);
    // A load of its own with that allowance, whatever is open (a save checking that what it wrote loads back
    // as a peer's load would); the load it hides is back when it closes.
    static TPeerLoad Apart(uint64_t allowance) { return TPeerLoad(allowance, true); }
    ~TPeerLoad();
    TPeerLoad(const TPeerLoad&) = delete;
    TPeerLoad& operator=(const TPeerLoad&) = delete;

    // Whether a load is open on this thread.
    static bool Open() { return FOpen != nullptr; }
    // What the open load may still take; UINT64_MAX outside a load.
    static uint64_t Left();
    // Takes bytes from the open load; false, taking nothing, past what is left. True outside a load.
    static bool Charge(uint64_t bytes);
    // Charge, raising EPeerLoadExceeded where it answers false.
    static void Pay(uint64_t bytes);
    // Whether the open load has refused a charge.
    static bool Refused();
    // The most the open load has held at once (0 outside a load).
    static uint64_t Peak();
    // What the open load holds now (0 outside a load): what it made and keeps, once the forms it read are gone.
    static uint64_t Held();

private:
    TPeerLoad(uint64_t allowance, bool apart);

    struct TState {
        uint64_t Allowance = 0;
        uint64_t Used = 0;
        uint64_t Peak = 0;
        uint64_t Serial = 0;
        bool Refused = false;
    };
    static thread_local TState* FOpen; // the load charges go to

    TState FState;
    bool FOpened = false;
    TState* FHidden = nullptr; // the load an apart one hides

    friend class TPeerCharge;
};

// What a frame's parse holds of a packed form it carries, and of the rest of a frame around it: the form's copy
// and a margin for the command's other parameters.
constexpr uint64_t PackedFormHeldByFrame(uint64_t packedBytes) { return packedBytes + (uint64_t(64) << 10); }

// Whether a form packed into packedBytes loads back within what a frame carrying it pays for, so a save
// refuses what the other side would: load() reads it back inside a load of its own, with the allowance of the
// packed bytes less what the frame's parse holds of them, moved by credit (what the frame's other parts leave
// of their own bytes' worth, or take beyond it). A load that answers false for another reason still loads back.
// held, when given, gets what the read-back still held at its end: what the form's list keeps on the other side
// while the frame's next parts load.
template <class F>
bool PackedFormLoadsBack(uint64_t packedBytes, const F& load, int64_t credit = 0, uint64_t* held = nullptr)
{
    const uint64_t base = PeerLoadAllowance(packedBytes) - PackedFormHeldByFrame(packedBytes);
    const uint64_t more = credit > 0 ? uint64_t(credit) : 0;
    const uint64_t less = credit < 0 ? uint64_t(-(credit + 1)) + 1 : 0;
    const uint64_t gross = base > UINT64_MAX - more ? UINT64_MAX : base + more;
    const uint64_t allowance = gross > less ? gross - less : 0;
    const TPeerLoad apart = TPeerLoad::Apart(allowance);
    try {
        load();
    } catch (...) {
    }
    if (held) *held = TPeerLoad::Held();
    return !TPeerLoad::Refused();
}

// A charge that is given back when it is released or destroyed, while the load it was taken from is still
// open: what a parsed container holds while it lives.
class TPeerCharge {
public:
    TPeerCharge() = default;
    ~TPeerCharge() { Release(); }
    TPeerCharge(const TPeerCharge&) = delete;
    TPeerCharge& operator=(const TPeerCharge&) = delete;

    // Adds bytes to what this holds, paid for by the open load (TPeerLoad::Pay).
    void Pay(uint64_t bytes);
    void Release();

private:
    uint64_t FSerial = 0; // the load the bytes came from
    uint64_t FBytes = 0;
};

} // namespace fc
