/*
 * Encodes and decodes command frames, each carrying a name and a serialized parameter container. A
 * name-sorted, case-blind registry creates commands from received names. On the sending side, a
 * read-back checks that a command's parameters fit the receiver's memory allowance.
 * AddCommandRegistration queues registrations, the start procedure runs them, and the stop
 * procedure deletes the registry. A command's parameters are saved once, on the first GetParams,
 * and cached along with any fault.
 */
#include "UCommCommandLibrary.h"

#include "UFuncoes.h"
#include "ULibrary.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace fc {
namespace {

// Frame layout, integers big-endian: 4 magic bytes, a 4-byte length of everything after the first
// 8, 1 version byte, 1 name-length byte, the name, a 4-byte block length, then the block.
const uint8_t FrameMagic[4] = {0xD1, 0x51, 0xF0, 0x27};
constexpr uint8_t FrameVersion = 1;
// The name length has to fit the frame's single length byte.
constexpr size_t MaxCommandName = 255;

uint32_t LoadBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Created by the first registration and deleted by FreeCommandMapping; CommandMapping reads it
// with acquire ordering.
std::atomic<TCommCommandMapping*> GMapping{nullptr};

std::vector<TProcedure>& RegistrationQueue()
{
    static std::vector<TProcedure> queue;
    return queue;
}

} // namespace

// ---- Commands ------------------------------------------------------------------------------------------

bool TCommCommand::SaveParams(TCommParams& params) { return TClassSerialization::SaveClassParams(*this, params); }
bool TCommCommand::LoadParams(TCommParams& params) { return TClassSerialization::LoadClassParams(*this, params); }

void SaveRefusalReason(TCommParams& params, const String& reason)
{
    if (!reason.empty()) params.CreateStringParam("Reason", reason);
}

String LoadRefusalReason(TCommParams& params)
{
    const TCommParamString* reason = nullptr;
    return params.LookupParam("Reason", reason) && reason ? reason->Data() : String();
}

bool TCommCommandChangeReply::SaveParams(TCommParams& params)
{
    if (!TCommCommandOK::SaveParams(params)) return false;
    // Only a refusal writes a reason, so an accepted reply carries none.
    if (!OK) SaveRefusalReason(params, Reason);
    return true;
}

bool TCommCommandChangeReply::LoadParams(TCommParams& params)
{
    // Cleared first so that a failed base load does not leave the reason of an earlier load.
    Reason.clear();
    if (!TCommCommandOK::LoadParams(params)) return false;
    Reason = LoadRefusalReason(params);
    return true;
}

bool TCommCommand::Save(TCommParams& params, String* fault)
{
    const TWholeSave save;
    const bool answer = GuardedCodec([&] { return SaveParams(params); });
    String why;
    // The fault is chosen in order: parts the save left out, then a failed SaveParams, then, for
    // the outermost save only, the frame read-back. An empty fault means the save is whole.
    if (!save.Whole())
        why = "its save left out " + save.Lost();
    else if (!answer)
        why = "its save failed";
    else if (save.Outermost())
        why = FrameReadBackFault(*this, params);
    if (fault) *fault = why;
    return why.empty();
}

TCommParams& TCommCommand::GetParams()
{
    // The flag is set before saving, so a failed save is not retried, and the cached fault stays
    // what the first attempt reported.
    if (!FParamsSaved) {
        FParamsSaved = true;
        Save(FParams, &FParamsFault);
    }
    return FParams;
}

bool TCommCommand::ParamsWhole() { return ParamsFault().empty(); }

String TCommCommand::ParamsFault()
{
    GetParams();
    return FParamsFault;
}

String FrameReadBackFault(const TCommCommand& command, TCommParams& params)
{
    TBytes frame;
    EncodeCommandFrame(command.CommandName(), &params, frame);
    // The allowance follows the frame's size, header included: a 5-byte name and a 100-byte block
    // give 14 + 5 + 100 = 119.
    const uint64_t content = CommandFrameContent(frame.data(), frame.size());
    bool refused = false;
    {
        // As the receiving side takes a frame (TCustomTervalonProtocolServerClientConnection): the decode and
        // the load of a command of its class in one peer load paid for by the frame's bytes, what they make
        // freed inside it. The class is the command's own, so the read-back needs no registry on this side.
        const TPeerLoad load = TPeerLoad::Apart(TReadBackShortfall::Allowance(content));
        // Decode and load exceptions are swallowed; only whether the peer load refused decides the
        // result.
        try {
            String name;
            TCommParams received;
            if (DecodeCommandFrame(frame.data(), frame.size(), name, &received) > 0) {
                const TCommCommandPtr back(command.NewOfClass());
                if (back) back->LoadParams(received);
            }
        } catch (...) {
        }
        refused = TPeerLoad::Refused();
    }
    if (!refused) return {};
    return "its frame of " + std::to_string(content) + " bytes would take more memory on the other side than they pay for";
}

// ---- Registry ------------------------------------------------------------------------------------------

void TCommCommandMapping::Add(const TCommCommandClass& commandClass)
{
    // Binary search keeps FClasses sorted by case-blind name, so a name that differs only in case
    // counts as a duplicate and throws.
    auto pos = std::lower_bound(FClasses.begin(), FClasses.end(), commandClass.Name,
                                [](const TCommCommandClass& c, const char* name) { return CompareTextAZ(c.Name, name) < 0; });
    if (pos != FClasses.end() && CompareTextAZ(pos->Name, commandClass.Name) == 0)
        throw std::runtime_error(String("Command ") + commandClass.Name + " already registered");
    FClasses.insert(pos, commandClass);
}

const TCommCommandClass* TCommCommandMapping::LocateCommandClass(const String& command) const
{
    auto pos = std::lower_bound(FClasses.begin(), FClasses.end(), command,
                                [](const TCommCommandClass& c, const String& name) { return CompareTextAZ(c.Name, name) < 0; });
    if (pos == FClasses.end() || CompareTextAZ(pos->Name, command) != 0) return nullptr;
    return &*pos;
}

TCommCommandMapping* CommandMapping() { return GMapping.load(std::memory_order_acquire); }

void RegisterCommCommandClass(const TCommCommandClass& commandClass)
{
    if (!GMapping.load()) GMapping.store(new TCommCommandMapping);
    GMapping.load()->Add(commandClass);
}

void AddCommandRegistration(TProcedure proc) { RegistrationQueue().push_back(proc); }

void RunCommandRegistrations()
{
    // Runs the queue in order of addition. ClearCommandRegistrations empties it, and
    // CommandRegistrations returns a copy.
    for (auto proc : RegistrationQueue()) proc();
}

std::vector<TProcedure> CommandRegistrations() { return RegistrationQueue(); }

void ClearCommandRegistrations() { RegistrationQueue().clear(); }

void FreeCommandMapping() { delete GMapping.exchange(nullptr); }

void InitUCommCommandLibrary()
{
    RegisterStartProc(&RunCommandRegistrations);
    RegisterStopProc(&FreeCommandMapping);
}

TCommCommandPtr CreateCommCommand(const String& command, TCommParams& params)
{
    const auto* mapping = CommandMapping();
    const auto* cls = mapping ? mapping->LocateCommandClass(command) : nullptr;
    if (!cls) return nullptr;
    TCommCommandPtr cmd(cls->Create());
    // The loader's answer is not looked at: the command goes on as loaded.
    cmd->LoadParams(params);
    return cmd;
}

bool ParseListForm(const TBytes& blob, TListForm form, TCommParams& items)
{
    // Any form other than Plain is decompressed first, and an empty result counts as failure.
    if (form == TListForm::Plain) return items.Deserialize(blob);
    const TBytes data = ZDecompressBytes(blob);
    return !data.empty() && items.Deserialize(data);
}

// ---- Frames --------------------------------------------------------------------------------------------

void EncodeCommandFrame(const String& command, TCommParams* params, TBytes& frame)
{
    std::string name = StringToAnsi(command);
    // Longer names are cut to 255 bytes, so the frame still decodes but carries the shortened
    // name.
    if (name.size() > MaxCommandName) name.resize(MaxCommandName);
    static const TBytes none;
    // Binding the temporary from Serialize to a const reference keeps it alive for the whole
    // function. With null params the block is empty and its length is 0.
    const TBytes& block = params ? params->Serialize() : none;
    const size_t n = name.size(), p = block.size();
    frame.resize(14 + n + p);
    uint8_t* w = frame.data();
    std::memcpy(w, FrameMagic, 4);
    // Example: the name "Ping" with a 20-byte block gives a 38-byte frame whose length field holds
    // 6 + 4 + 20 = 30.
    StoreBE32(w + 4, static_cast<uint32_t>(6 + n + p));
    w[8] = FrameVersion;
    w[9] = static_cast<uint8_t>(n);
    std::memcpy(w + 10, name.data(), n);
    StoreBE32(w + 10 + n, static_cast<uint32_t>(p));
    if (p) std::memcpy(w + 14 + n, block.data(), p);
}

uint64_t CommandFrameClaim(const uint8_t* data, size_t len)
{
    if (!data || len < 8 || std::memcmp(data, FrameMagic, 4) != 0) return 0;
    // The claim is the larger of the outer length plus 8 and the size implied by the name and
    // block lengths once those header bytes are present. This tells a caller how many bytes to
    // wait for; 0 means the data is not a frame or is too short to tell.
    uint64_t size = 8 + uint64_t(LoadBE32(data + 4));
    if (len >= 10) {
        const size_t nameLen = data[9];
        if (len >= 14 + nameLen) size = std::max<uint64_t>(size, 14 + nameLen + uint64_t(LoadBE32(data + 10 + nameLen)));
    }
    return size;
}

size_t CommandFrameContent(const uint8_t* data, size_t len)
{
    // When the header is too short to read the block length, the whole buffer counts as content.
    // Otherwise content is the header, name and block, capped at len.
    if (!data || len < 14 || len < 14 + size_t(data[9])) return len;
    const size_t nameLen = data[9];
    return static_cast<size_t>(std::min<uint64_t>(len, 14 + nameLen + uint64_t(LoadBE32(data + 10 + nameLen))));
}

int64_t DecodeCommandFrame(const uint8_t* data, size_t len, String& command, TCommParams* params)
{
    if (params) params->ClearParams();
    // Returns 0 when more bytes are needed, -1 for data that is not a valid frame, and otherwise
    // the number of bytes the frame used.
    if (!data || len < 10) return 0;
    if (std::memcmp(data, FrameMagic, 4) != 0) return -1;
    const uint64_t L = LoadBE32(data + 4);
    // Lengths are compared by subtracting from len in 64 bits, so a huge length field cannot wrap
    // a sum.
    if (uint64_t(len) - 8 < L) return 0;
    if (data[8] != FrameVersion) return -1;
    const uint64_t n = data[9];
    if (n > uint64_t(len) - 10) return 0;
    if (uint64_t(len) - 10 - n < 4) return 0;
    const uint64_t p = LoadBE32(data + 10 + n);
    if (p > uint64_t(len) - 14 - n) return 0;
    // A block that fails to deserialize rejects the frame with -1, and an empty block leaves
    // params cleared.
    if (params && p > 0 && !params->Deserialize(data + 14 + n, static_cast<size_t>(p))) return -1;
    command = AnsiToString(AnsiString(reinterpret_cast<const char*>(data + 10), static_cast<size_t>(n)));
    // The count comes from the name and block lengths, so bytes of a following frame in the same
    // buffer are left for the next call.
    return static_cast<int64_t>(14 + n + p);
}

} // namespace fc
