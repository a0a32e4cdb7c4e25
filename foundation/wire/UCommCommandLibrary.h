// Commands: one message type per class, named on the wire by its class name and carrying its content in a
// TCommParams; the process-wide registry from names to classes; the administration frame that carries one command.
#pragma once

#include "UCommunicationLibrary.h"
#include "UFuncoesCrypt.h"
#include "USerializationLibrary.h"
#include "UWholeSave.h"

#include <functional>
#include <memory>
#include <vector>

namespace fc {

// ---- Command base ----------------------------------------------------------------------------------------

class TCommCommand {
    FC_CLASS_ROOT(TCommCommand)
public:
    TCommCommand() = default;
    virtual ~TCommCommand() = default;
    TCommCommand(const TCommCommand&) = delete;
    TCommCommand& operator=(const TCommCommand&) = delete;

    // The default codec walks the public fields of the class's field table (own class first, then parents).
    virtual bool SaveParams(TCommParams& params);
    virtual bool LoadParams(TCommParams& params);

    // The command's save as a whole, the one every sender goes through: SaveParams' answer, and false as well
    // when the save raised, when a list or packed text the command carries was left out of the container, or
    // when the frame would cost the other side's load more than its bytes pay for there (FrameReadBackFault).
    // Why not goes to fault when given (empty when whole).
    bool Save(TCommParams& params, String* fault = nullptr);

    // The wire name: the class name as declared.
    String CommandName() const { return GetClassName(); }
    // Fills the container by Save at the first call, and only then (a refused save leaves it empty, and is
    // not made again); fields changed afterwards do not reach the wire.
    TCommParams& GetParams();
    // Whether the container GetParams filled holds the whole command (Save answered true). When not, nothing
    // of the command may be sent: the other side would take a part left out for an empty one, or refuse it.
    bool ParamsWhole();
    // Why it does not, as Save tells it; empty when it does.
    String ParamsFault();

private:
    TCommParams FParams;
    bool FParamsSaved = false;
    String FParamsFault;
};

// Why the frame of the command with these parameters would not load on the other side, which loads it inside a
// peer load paid for by its bytes: read back here as there, the decode and the load of a command of its class
// counted the same way, so the sender refuses what the receiver would. Empty when it loads.
String FrameReadBackFault(const TCommCommand& command, TCommParams& params);

using TCommCommandPtr = std::unique_ptr<TCommCommand>;

// How a handler answers: sends the reply to the administration connection that asked.
using TCommCommandReply = std::function<void(TCommCommand& reply)>;

// ---- A refusal's reason, for the operator: the String "Reason" after a reply's own parameters, written only when
// there is one, so an accepted reply is as it always was and a reader that does not know it passes it over.
void SaveRefusalReason(TCommParams& params, const String& reason);
// Empty when the reply carries none (or not as a String).
String LoadRefusalReason(TCommParams& params);

// A reply that only reports success or failure; OK travels as the String "True" or "False".
class TCommCommandOK : public TCommCommand {
public:
    bool OK = false;
    TCommCommandOK() = default;
    explicit TCommCommandOK(bool ok) : OK(ok) {}
    FC_CLASS(TCommCommandOK, TCommCommand, OK)
};

// The reply to a change: OK, and on a refusal the String "Reason" after it saying why. An accepted reply carries
// OK alone, as one without a reason; a reader that does not know "Reason" passes it over.
class TCommCommandChangeReply : public TCommCommandOK {
public:
    String Reason;
    TCommCommandChangeReply() = default;
    explicit TCommCommandChangeReply(bool ok) : TCommCommandOK(ok) {}
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
    FC_CLASS(TCommCommandChangeReply, TCommCommandOK)
};

// Runs one codec step of a SaveParams or LoadParams: an exception it raises answers false, so none leaves (a
// lookup in a container that holds a name twice raises, so a load over one answers false).
template <class F>
bool GuardedCodec(F&& step)
{
    try {
        return step();
    } catch (...) {
        return false;
    }
}

// A record with a codec of its own travels as one Bytes parameter holding its form; a missing parameter reads
// as an empty form. Both catch every error and answer false for it.
template <class R>
bool SaveNestedRecord(TCommParams& params, const String& name, R& record)
{
    try {
        params.CreateBytesParam(name, record.Serialize());
        return true;
    } catch (...) {
        TWholeSave::ReportLoss(name);
        return false;
    }
}

template <class R>
bool LoadNestedRecord(TCommParams& params, const String& name, R& record)
{
    try {
        return record.Deserialize(params.ReadBytesParam(name, true));
    } catch (...) {
        return false;
    }
}

// A field-table record (a configuration's section) as one Bytes parameter holding its field-table form; a
// missing parameter reads as empty bytes and decodes by the field-table rules.
template <class R>
void SaveRecordParam(TCommParams& params, const String& name, const R& record)
{
    params.CreateBytesParam(name, TRecordSerialization<R>::Serialize(record));
}

template <class R>
bool LoadRecordParam(TCommParams& params, const String& name, R& record)
{
    return TRecordSerialization<R>::Deserialize(record, params.ReadBytesParam(name, true));
}

// The parameter name both services' server configuration commands use.
inline constexpr char ConfigParam[] = "Config";

// A command that carries one configuration record (with a codec of its own) as the one Bytes parameter
// ParamName: the configuration commands of both services, their answers and their changes alike.
template <class R, const char* ParamName>
class TConfigCommand : public TCommCommand {
public:
    R Config;
    // False when the frame's parameter did not decode whole; a handler refuses such a change.
    bool ConfigLoaded = true;
    TConfigCommand() = default;
    explicit TConfigCommand(const R& config) : Config(config) {}
    bool SaveParams(TCommParams& params) override { return SaveNestedRecord(params, ParamName, Config); }
    bool LoadParams(TCommParams& params) override
    {
        ConfigLoaded = LoadNestedRecord(params, ParamName, Config);
        return ConfigLoaded;
    }
};

// How a list parameter carries its list's form.
enum class TListForm { Plain, Compressed };

template <class L>
bool LoadListBlob(const TBytes& blob, L& list, TListForm form);
// The container of a list's blob, inflated first where the form is compressed; the inflated bytes are freed
// before the items are made from the container.
bool ParseListForm(const TBytes& blob, TListForm form, TCommParams& items);

// A list travels as one Bytes parameter holding its form, zlib-compressed or plain as the command fixes. False,
// never an exception, when the writing fails, and for a form too large to be inflated on the other side; either
// is reported to the save under way (TWholeSave), so the command's save answers false whatever its code does.
template <class L>
bool SaveListParam(TCommParams& params, const String& name, L& list, TListForm form)
{
    try {
        TBytes data = list.Serialize();
        if (form == TListForm::Compressed && !data.empty()) {
            data = PackedFormOrLoss(data, name);
            if (data.empty()) return false;
        }
        params.CreateBytesParam(name, std::move(data));
        return true;
    } catch (...) {
        TWholeSave::ReportLoss(name);
        return false;
    }
}

// A list from the blob of its parameter: an empty blob loads an empty list; one that does not inflate or is not
// a container answers false with the list emptied; otherwise the answer is the list's own load. Never raises.
template <class L>
bool LoadListBlob(const TBytes& blob, L& list, TListForm form)
{
    try {
        // What the list holds is charged to the bytes the blob took, not to what they inflate to.
        const TPeerLoad load(blob.size());
        auto items = std::make_unique<TCommParams>();
        bool loaded = false;
        // Every list's form is a non-empty container, and compresses to bytes that inflate to it.
        if (!blob.empty() && !ParseListForm(blob, form, *items))
            list.Clear();
        else
            loaded = list.LoadParams(*items);
        // The parsed form stays until the frame's load ends, and stays counted.
        TPeerLoad::KeepUntilClosed(std::move(items));
        return loaded;
    } catch (...) {
        return false;
    }
}

// The list of the Bytes parameter name; a missing parameter loads an empty list. Never raises: a container
// whose lookups raise (one holding a name twice) answers false.
template <class L>
bool LoadListParam(TCommParams& params, const String& name, L& list, TListForm form)
{
    try {
        // Read where it lies: a copy would be held beside the frame's without being paid for.
        const TCommParamBytes* blob = nullptr;
        if (!params.LookupParam(name, blob)) return false;
        static const TBytes none;
        return LoadListBlob(blob ? blob->Data() : none, list, form);
    } catch (...) {
        return false;
    }
}

// ---- Registry ------------------------------------------------------------------------------------------

// What the registry keeps of a command class: its name and how to make an empty instance.
struct TCommCommandClass {
    const char* Name;
    TCommCommand* (*Create)();
};

template <class T>
TCommCommandClass CommandClassOf()
{
    return {T::ClassName(), [] () -> TCommCommand* { return new T(); }};
}

// Sorted by name, searched without regard to ASCII case. Written only at start-up, then only read.
class TCommCommandMapping {
public:
    // Raises "Command <name> already registered" for a name already present (in any letter case).
    void Add(const TCommCommandClass& commandClass);
    const TCommCommandClass* LocateCommandClass(const String& command) const;
    size_t Count() const { return FClasses.size(); }
    // The classes in name order (tests and fuzz targets walk them).
    const TCommCommandClass& Class(size_t index) const { return FClasses.at(index); }

private:
    std::vector<TCommCommandClass> FClasses;
};

// The process-wide mapping; none before the first registration and after the stop procedure.
TCommCommandMapping* CommandMapping();
void RegisterCommCommandClass(const TCommCommandClass& commandClass);

template <class T>
void RegisterCommCommand()
{
    static_assert(DeclaresOwnFieldTable<T>, "a registered command class declares its own FC_CLASS table");
    RegisterCommCommandClass(CommandClassOf<T>());
}

// The registration queue: each unit queues one procedure that registers its classes; the first library
// start-up runs them all, in queue order.
void AddCommandRegistration(TProcedure proc);
void RunCommandRegistrations();
// A snapshot of the queue, and a way to empty it: for tests that queue units of their own and put the
// process's queue back afterwards.
std::vector<TProcedure> CommandRegistrations();
void ClearCommandRegistrations();
// Frees the mapping (the stop procedure of this unit).
void FreeCommandMapping();
// Registers this unit's start procedure (run the queue) and stop procedure (free the mapping).
void InitUCommCommandLibrary();

// A command of the registered class of that name loaded from the container; none for an unknown name.
TCommCommandPtr CreateCommCommand(const String& command, TCommParams& params);

// ---- Administration frame --------------------------------------------------------------------------------
// D1 51 F0 27 | length (BE, bytes after it) | version 1 | name length | name | block length (BE) | block

void EncodeCommandFrame(const String& command, TCommParams* params, TBytes& frame);
// Bytes of one complete frame, 0 while more are needed, -1 when the data cannot be a frame.
int64_t DecodeCommandFrame(const uint8_t* data, size_t len, String& command, TCommParams* params);
// The bytes the frame at the front of data takes whole, as far as its head has arrived: the head and what its
// length field counts, or its name and parameter part when they claim more. 0 before the length field, and for
// bytes without the magic, which the decoder refuses from their tenth byte on. A frame that a bound refuses is
// known by this before its bytes are waited for; one that is whole is paid for by it.
uint64_t CommandFrameClaim(const uint8_t* data, size_t len);
// The bytes the decoder takes of the frame at the front of data, as far as they have arrived: its head, name and
// parameter part. A length field may count more, which is read as the next frame, so these are what the frame's
// peer load is paid by.
size_t CommandFrameContent(const uint8_t* data, size_t len);

} // namespace fc
