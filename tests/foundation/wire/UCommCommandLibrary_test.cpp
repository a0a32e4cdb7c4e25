#include "UCommCommandLibrary.h"
#include "UKeyCodec.h"
#include "USerializableListsLibrary.h"
#include "UWholeSave.h"

#include "LibraryTablesTestSupport.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace fc::cmdtest {

using fc::test::Hex;
using fc::test::ToHex;

class TCommCommandTestNamed : public TCommCommandOK {
public:
    String Name;
    bool Active = false;
    FC_CLASS(TCommCommandTestNamed, TCommCommandOK, Name, Active)
};

class TCommCommandTestOther : public TCommCommand {
public:
    int32_t Value = 0;
    FC_CLASS(TCommCommandTestOther, TCommCommand, Value)
};

class TCOMMCOMMANDTESTOTHER : public TCommCommand {
    FC_CLASS(TCOMMCOMMANDTESTOTHER, TCommCommand)
};

// Each test starts with an empty process-wide registry and registration queue.
class Registry : public ::testing::Test {
protected:
    test::TSavedLibraryTables Tables;
};

TEST_F(Registry, DuplicatesRaiseWhateverTheCase)
{
    RegisterCommCommand<TCommCommandTestOther>();
    try {
        RegisterCommCommand<TCommCommandTestOther>();
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Command TCommCommandTestOther already registered");
    }
    EXPECT_THROW(RegisterCommCommand<TCOMMCOMMANDTESTOTHER>(), std::runtime_error);
}

TEST_F(Registry, LookupIgnoresCaseAndStaysSorted)
{
    EXPECT_EQ(CreateCommCommand("TCommCommandOK", *std::make_unique<TCommParams>()), nullptr); // no registry yet
    RegisterCommCommand<TCommCommandTestOther>();
    RegisterCommCommand<TCommCommandOK>();
    RegisterCommCommand<TCommCommandTestNamed>();
    const auto* m = CommandMapping();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->LocateCommandClass("tcommcommandok"), nullptr);
    EXPECT_STREQ(m->LocateCommandClass("tcommcommandok")->Name, "TCommCommandOK");
    EXPECT_EQ(m->LocateCommandClass("TCommCommandO"), nullptr);
    EXPECT_EQ(m->LocateCommandClass("TCommCommandOKX"), nullptr);
    EXPECT_EQ(m->LocateCommandClass("ZZZ"), nullptr);
    EXPECT_EQ(m->LocateCommandClass(""), nullptr);
    for (const char* name : {"TCommCommandTestOther", "TCommCommandTestNamed", "TCommCommandOK"})
        EXPECT_NE(m->LocateCommandClass(name), nullptr) << name;
}

TEST_F(Registry, CreateLoadsTheCommandFromItsParameters)
{
    RegisterCommCommand<TCommCommandTestOther>();
    TCommParams p;
    p.CreateIntegerParam("Value", 12);
    auto cmd = CreateCommCommand("TCOMMCOMMANDTESTOTHER", p);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->CommandName(), "TCommCommandTestOther");
    EXPECT_EQ(static_cast<TCommCommandTestOther&>(*cmd).Value, 12);
    EXPECT_EQ(CreateCommCommand("Unknown", p), nullptr);
    // A failed load still hands the command on.
    TCommParams empty;
    EXPECT_NE(CreateCommCommand("TCommCommandTestOther", empty), nullptr);
}

TEST_F(Registry, QueuedRegistrationsRunInOrder)
{
    static std::string trace;
    trace.clear();
    AddCommandRegistration([] { trace += "a"; RegisterCommCommand<TCommCommandOK>(); });
    AddCommandRegistration([] { trace += "b"; });
    RunCommandRegistrations();
    EXPECT_EQ(trace, "ab");
    EXPECT_NE(CommandMapping()->LocateCommandClass("TCommCommandOK"), nullptr);
}

// The tests of a folder share one process: what a test registers, queues or starts goes with it, and the tables
// it found come back in their order.
TEST_F(Registry, SavedTablesPutBackWhatTheyFoundInOrder)
{
    static std::string trace;
    trace.clear();
    RegisterStartProc([] { trace += "A"; });
    RegisterStartProc([] { trace += "B"; });
    RegisterStopProc([] { trace += "a"; });
    RegisterStopProc([] { trace += "b"; });
    AddCommandRegistration([] { trace += "1"; });
    AddCommandRegistration([] { trace += "2"; });
    RegisterCommCommand<TCommCommandOK>();
    RegisterCommCommand<TCommCommandTestOther>();
    {
        const test::TSavedLibraryTables empty;
        EXPECT_TRUE(StartProcs().empty());
        EXPECT_TRUE(StopProcs().empty());
        EXPECT_TRUE(CommandRegistrations().empty());
        EXPECT_EQ(CommandMapping(), nullptr);
        RegisterStartProc([] { trace += "X"; });
        RegisterStopProc([] { trace += "x"; });
        AddCommandRegistration([] { trace += "3"; RegisterCommCommand<TCommCommandTestNamed>(); });
        InitUCommCommandLibrary();
        LibraryInitialize(); // left open: closed when the saved tables go
        EXPECT_EQ(trace, "X3");
    }
    EXPECT_EQ(trace, "X3x");
    EXPECT_EQ(LibraryInitCount(), 0);
    {
        const test::TSavedLibraryTables asFound(test::TSavedLibraryTables::AsFound);
        EXPECT_EQ(StartProcs().size(), 2u);
        EXPECT_EQ(CommandRegistrations().size(), 2u);
        RegisterStartProc([] { trace += "Y"; });
        AddCommandRegistration([] { trace += "4"; });
        RegisterCommCommand<TCommCommandTestNamed>();
    }

    trace.clear();
    for (const auto& proc : StartProcs()) proc();
    for (const auto& proc : StopProcs()) proc();
    RunCommandRegistrations();
    EXPECT_EQ(trace, "ABba12");
    ASSERT_NE(CommandMapping(), nullptr);
    ASSERT_EQ(CommandMapping()->Count(), 2u);
    EXPECT_STREQ(CommandMapping()->Class(0).Name, "TCommCommandOK");
    EXPECT_STREQ(CommandMapping()->Class(1).Name, "TCommCommandTestOther");
}

TEST(Commands, OkTravelsAsText)
{
    TCommCommandOK ok(true);
    auto& p = ok.GetParams();
    ASSERT_EQ(p.Count(), 1);
    EXPECT_EQ(p.Param(0).GetParamType(), ptString);
    EXPECT_EQ(p.ReadStringParam("OK"), "True");
}

TEST(Commands, DerivedFieldsComeBeforeTheBase)
{
    TCommCommandTestNamed c;
    c.Name = "n";
    c.Active = true;
    c.OK = false;
    auto& p = c.GetParams();
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p.Param(0).Name(), "Name");
    EXPECT_EQ(p.Param(1).Name(), "Active");
    EXPECT_EQ(p.Param(2).Name(), "OK");
    EXPECT_EQ(p.ReadStringParam("Active"), "True");
    EXPECT_EQ(p.ReadStringParam("OK"), "False");
}

TEST(Commands, FieldsChangedAfterGetParamsDoNotTravel)
{
    TCommCommandTestOther c;
    c.Value = 1;
    c.GetParams();
    c.Value = 2;
    EXPECT_EQ(c.GetParams().ReadIntegerParam("Value"), 1);
}

TEST(Frames, PinnedFrameWithoutContainer)
{
    TBytes frame;
    EncodeCommandFrame("X", nullptr, frame);
    EXPECT_EQ(ToHex(frame), "D1 51 F0 27 00 00 00 07 01 01 58 00 00 00 00");
    String name;
    TCommParams p;
    EXPECT_EQ(DecodeCommandFrame(frame.data(), 14, name, &p), 0);
    EXPECT_EQ(DecodeCommandFrame(frame.data(), 15, name, &p), 15);
    EXPECT_EQ(name, "X");
    EXPECT_EQ(p.Count(), 0);
}

TEST(Frames, EmptyContainerTravelsAsFiveBytes)
{
    TCommParams p;
    TBytes frame;
    EncodeCommandFrame("X", &p, frame);
    EXPECT_EQ(ToHex(frame), "D1 51 F0 27 00 00 00 0C 01 01 58 00 00 00 05 01 00 00 00 00");
}

// The decode's answer, and the bytes it takes as far as they have arrived (what the frame's load is paid by): a
// length field that counts more than the frame buys nothing.
TEST(Frames, DecodeAnswers)
{
    struct TCase {
        const char* Name;
        const char* Bytes;
        int64_t Answer;
        size_t Content;
    } cases[] = {
        {"NineBytes", "D1 51 F0 27 00 00 00 07 01", 0, 9},
        {"WrongMagicOnceTenBytes", "D0 51 F0 27 00 00 00 07 01 01", -1, 10},
        {"Version2Incomplete", "D1 51 F0 27 00 00 00 07 02 01 58 00", 0, 12},
        {"Version2Complete", "D1 51 F0 27 00 00 00 07 02 01 58 00 00 00 00", -1, 15},
        {"BadBlock", "D1 51 F0 27 00 00 00 0C 01 01 58 00 00 00 05 02 00 00 00 00", -1, 20},
        {"BlockIncomplete", "D1 51 F0 27 00 00 00 0C 01 01 58 00 00 00 05 01 00 00 00", 0, 19},
        {"HugeLength", "D1 51 F0 27 FF FF FF FF 01 01 58 00 00 00 00", 0, 15},
        {"HugeBlockLength", "D1 51 F0 27 00 00 00 07 01 01 58 FF FF FF FF", 0, 15},
        {"LengthBeyondContentLeavesRest", "D1 51 F0 27 00 00 00 08 01 01 58 00 00 00 00 AA", 15, 15},
    };
    for (const auto& c : cases) {
        const TBytes b = Hex(c.Bytes);
        String name;
        TCommParams p;
        EXPECT_EQ(DecodeCommandFrame(b.data(), b.size(), name, &p), c.Answer) << c.Name;
        EXPECT_EQ(CommandFrameContent(b.data(), b.size()), c.Content) << c.Name;
    }
}

TEST(Frames, TwoFramesDecodeOneAfterTheOther)
{
    TCommParams p1;
    p1.CreateIntegerParam("A", 1);
    TBytes f1, f2;
    EncodeCommandFrame("First", &p1, f1);
    EncodeCommandFrame("Second", nullptr, f2);
    TBytes both = f1;
    both.insert(both.end(), f2.begin(), f2.end());
    String name;
    TCommParams p;
    const int64_t n = DecodeCommandFrame(both.data(), both.size(), name, &p);
    ASSERT_EQ(n, static_cast<int64_t>(f1.size()));
    EXPECT_EQ(name, "First");
    EXPECT_EQ(p.ReadIntegerParam("A"), 1);
    EXPECT_EQ(DecodeCommandFrame(both.data() + n, both.size() - n, name, &p), static_cast<int64_t>(f2.size()));
    EXPECT_EQ(name, "Second");
}

TEST(Frames, LongNamesAreCutTo255Bytes)
{
    TBytes frame;
    EncodeCommandFrame(std::string(300, 'c'), nullptr, frame);
    EXPECT_EQ(frame[9], 255);
    EXPECT_EQ(frame.size(), 14u + 255u);
}

} // namespace fc::cmdtest

namespace fc::cmdtest {

// ---- List parameters ----

// What a compressed save reads its form back with.
struct TReadsBackNothing {
    void Clear() {}
    bool LoadParams(TCommParams&) { return true; }
};

struct TFailingForm : TReadsBackNothing {
    TBytes Serialize() const { throw std::runtime_error("cannot write"); }
};

TEST(ListParams, SavesAnswerFalseInsteadOfRaising)
{
    TCommParams params;
    TFailingForm failing;
    EXPECT_FALSE(SaveListParam(params, "List", failing, TListForm::Compressed));
    EXPECT_FALSE(SaveNestedRecord(params, "Data", failing));
    EXPECT_EQ(params.Count(), 0);
}

struct THugeForm : TReadsBackNothing {
    TBytes Serialize() const { return TBytes(ZMaxDecompressedSize + 1, 0); }
};

// A compressed form that a load could not inflate back is a failed save, never a blob that loads as nothing.
TEST(ListParams, ACompressedSaveRefusesAFormPastTheInflationLimit)
{
    THugeForm big;
    TCommParams params;
    EXPECT_FALSE(SaveListParam(params, "List", big, TListForm::Compressed));
    EXPECT_EQ(params.Count(), 0);
    EXPECT_TRUE(SaveListParam(params, "List", big, TListForm::Plain));
}

TEST(ListParams, RoundTripBothFormsAndRefuseDamagedBlobs)
{
    TSerializableStringList source;
    source.Add("b");
    source.Add("a");
    for (TListForm form : {TListForm::Plain, TListForm::Compressed}) {
        TCommParams params;
        SaveListParam(params, "List", source, form);
        const TBytes blob = params.ReadBytesParam("List");
        EXPECT_EQ(blob == source.Serialize(), form == TListForm::Plain);

        TSerializableStringList loaded;
        ASSERT_TRUE(LoadListParam(params, "List", loaded, form));
        EXPECT_EQ(loaded.Serialize(), source.Serialize());
    }

    TCommParams negative;
    negative.CreateIntegerParam("CO", -1);
    const struct {
        const char* What;
        TListForm Form;
        bool Present;
        TBytes Blob;
        bool Result;
    } cases[] = {
        {"missing", TListForm::Compressed, false, {}, true},
        {"empty", TListForm::Compressed, true, {}, true},
        {"not zlib", TListForm::Compressed, true, {0x01, 0x02, 0x03}, false},
        {"zlib of no container", TListForm::Compressed, true, ZCompressBytes({0x07, 0x07}), false},
        {"plain, not a container", TListForm::Plain, true, {0x07, 0x07}, false},
        {"negative count", TListForm::Plain, true, negative.Serialize(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommParams params;
        if (c.Present) params.CreateBytesParam("List", c.Blob);
        TSerializableStringList list;
        list.Add("stale");
        EXPECT_EQ(LoadListParam(params, "List", list, c.Form), c.Result);
        EXPECT_EQ(list.Count(), 0);
    }
}

} // namespace fc::cmdtest

namespace fc::cmdtest {

// ---- Configuration commands ----

struct TTestConfig {
    int32_t Days = 60;
    String Name = "default";
    TBytes Serialize() const
    {
        TCommParams params;
        params.CreateIntegerParam("Days", Days);
        params.CreateStringParam("Name", Name);
        return params.Serialize();
    }
    bool Deserialize(const TBytes& data)
    {
        *this = TTestConfig{};
        TCommParams params;
        if (!params.Deserialize(data)) return false;
        Days = params.ReadIntegerParam("Days", true, Days);
        Name = params.ReadStringParam("Name", true, Name);
        return true;
    }
};

struct TTestSection {
    int32_t Port = 1;
    String Name = "none";
    FC_RECORD(TTestSection, Port, Name)
};

// A configuration's section travels as its field-table form in one Bytes parameter; a section the container
// lacks reads as empty bytes, by the field-table rules.
TEST(ConfigCommands, SectionsTravelAsTheirFieldTableForm)
{
    TCommParams params;
    SaveRecordParam(params, "Network", TTestSection{8653, "n"});
    EXPECT_EQ(params.ReadBytesParam("Network"), TRecordSerialization<TTestSection>::Serialize(TTestSection{8653, "n"}));
    TTestSection loaded;
    ASSERT_TRUE(LoadRecordParam(params, "Network", loaded));
    EXPECT_EQ(loaded.Port, 8653);
    EXPECT_EQ(loaded.Name, "n");

    TTestSection missing, empty;
    EXPECT_EQ(LoadRecordParam(params, "General", missing), TRecordSerialization<TTestSection>::Deserialize(empty, {}));
    EXPECT_EQ(missing.Port, empty.Port);
    EXPECT_EQ(missing.Name, empty.Name);
}

inline constexpr char TestConfigParam[] = "Settings";

class TCommCommandTestConfig : public TConfigCommand<TTestConfig, TestConfigParam> {
    FC_CLASS(TCommCommandTestConfig, TConfigCommand)
public:
    using TConfigCommand::TConfigCommand;
};

// The record travels as the one Bytes parameter the command names; a parameter that does not decode answers
// false and marks the command, so a handler can refuse it rather than apply defaults.
TEST(ConfigCommands, CarryTheRecordAsOneNamedBytesParameter)
{
    TCommCommandTestConfig sent(TTestConfig{7, "seven"});
    EXPECT_EQ(sent.CommandName(), "TCommCommandTestConfig");
    TCommParams params;
    ASSERT_TRUE(sent.SaveParams(params));
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.ReadBytesParam("Settings"), sent.Config.Serialize());

    TCommCommandTestConfig received;
    ASSERT_TRUE(received.LoadParams(params));
    EXPECT_TRUE(received.ConfigLoaded);
    EXPECT_EQ(received.Config.Days, 7);
    EXPECT_EQ(received.Config.Name, "seven");

    TCommParams broken;
    broken.CreateBytesParam("Settings", TBytes{0});
    TCommCommandTestConfig undecoded;
    EXPECT_FALSE(undecoded.LoadParams(broken));
    EXPECT_FALSE(undecoded.ConfigLoaded);
}

} // namespace fc::cmdtest

namespace fc::cmdtest {

// ---- Whole saves ----

// Writes one parameter of its own, then what Write writes, and answers true whatever that came to: a command
// that overlooks its list's answer.
class TCommCommandTestCarrier : public TCommCommand {
public:
    std::function<void(TCommParams&)> Write;
    bool Answer = true;
    bool WritesBefore = true;
    int Saves = 0;
    bool SaveParams(TCommParams& params) override
    {
        ++Saves;
        if (WritesBefore) params.CreateStringParam("Before", "kept");
        if (Write) Write(params);
        return Answer;
    }
    FC_CLASS(TCommCommandTestCarrier, TCommCommand)
};

void SaveSmallList(TCommParams& params, TListForm form)
{
    TSerializableStringList list;
    list.Add("gate");
    list.Add("yard");
    SaveListParam(params, "List", list, form);
}

// One of its items cannot be written: its list's form holds the items before it and no more.
class TListFailingAtItsSecondItem : public TSerializableStringList {
public:
    TBytes SerializeItem(const String& item) override
    {
        if (item == "yard") throw std::runtime_error("cannot write");
        return TSerializableStringList::SerializeItem(item);
    }
};

struct TRaisingRecord {
    int32_t Value = 0;
};

const TKeyCodec<TRaisingRecord>& RaisingRecordCodec()
{
    static const TKeyCodec<TRaisingRecord> codec = TKeyCodec<TRaisingRecord>().Custom(
        "V", [](const TRaisingRecord&, TCommParams&, const TKeyContext&) { throw std::runtime_error("cannot write"); },
        [](TRaisingRecord&, TCommParams&, const TKeyContext&) { return true; }, [](TRaisingRecord&) {});
    return codec;
}

// Whatever a command's own code answers, its save is false when a list or packed text it carries was left out
// of the container, on every path by which one can be (one too large to compress, a save that raised, a raise
// that a record's or list's form swallowed on the way), and when its frame would cost the other side more than its
// bytes pay for there, whatever form its lists take.
TEST(WholeSaves, ACommandThatOverlooksALeftOutPartStillSavesFalse)
{
    const uint64_t refused = UINT64_MAX;
    const String tooCostly = "its frame of ";
    const struct {
        const char* What;
        std::function<void(TCommParams&)> Write;
        uint64_t Shortfall;
        String Fault; // a beginning of it
        const char* Present; // the parameter left in the container, or none
    } cases[] = {
        {"a compressed list", [](TCommParams& p) { SaveSmallList(p, TListForm::Compressed); }, 0, "", "List"},
        {"a compressed list the other side could not load",
         [](TCommParams& p) { SaveSmallList(p, TListForm::Compressed); }, refused, tooCostly, "List"},
        {"a plain list the other side could not load", [](TCommParams& p) { SaveSmallList(p, TListForm::Plain); },
         refused, tooCostly, "List"},
        {"a form past the inflation limit",
         [](TCommParams& p) { THugeForm big; SaveListParam(p, "List", big, TListForm::Compressed); }, 0,
         "its save left out List", nullptr},
        {"a list whose form raises",
         [](TCommParams& p) { TFailingForm failing; SaveListParam(p, "List", failing, TListForm::Plain); }, 0,
         "its save left out List", nullptr},
        {"a list cut short at an item that raises",
         [](TCommParams& p) {
             TListFailingAtItsSecondItem list;
             list.Add("gate");
             list.Add("yard");
             SaveListParam(p, "List", list, TListForm::Plain);
         },
         0, "its save left out a list's items", "List"},
        {"a nested record that raises",
         [](TCommParams& p) { TFailingForm failing; SaveNestedRecord(p, "Data", failing); }, 0,
         "its save left out Data", nullptr},
        {"a record whose form swallows a raise",
         [](TCommParams& p) { p.CreateBytesParam("Data", RaisingRecordCodec().Serialize(TRaisingRecord{})); }, 0,
         "its save left out a record's form", "Data"},
        {"a packed text too large to pack, its raise swallowed",
         [](TCommParams& p) {
             try {
                 p.CreateStringParam("Text", PackedTextOrRaise(String(ZMaxDecompressedSize + 1, 'x')));
             } catch (const EConvertError&) {
             }
         },
         0, "its save left out a packed text", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommCommandTestCarrier command;
        command.Write = c.Write;
        const TReadBackShortfall shortfall(c.Shortfall);
        TCommParams params;
        String fault;
        EXPECT_EQ(command.Save(params, &fault), c.Fault.empty());
        EXPECT_EQ(fault.substr(0, c.Fault.size()), c.Fault);
        EXPECT_EQ(c.Fault.empty(), fault.empty());
        EXPECT_EQ(params.ReadStringParam("Before", true), "kept");
        EXPECT_EQ(params.Count(), c.Present ? 2 : 1);
        if (c.Present) {
            EXPECT_NE(params.FindParam(c.Present), nullptr);
        }
    }
}

// A command with a list of texts, as a registered family's command loads it.
class TCommCommandTestTexts : public TCommCommand {
public:
    TSerializableStringList Texts;
    TListForm Form = TListForm::Compressed;
    bool SaveParams(TCommParams& params) override { return SaveListParam(params, "Texts", Texts, Form); }
    bool LoadParams(TCommParams& params) override { return LoadListParam(params, "Texts", Texts, Form); }
    FC_CLASS(TCommCommandTestTexts, TCommCommand)
};

class ReadBack : public Registry {};

// The save reads its frame back as the other side loads it, counted the same way: it takes the frame where the
// other side's load, given the same allowance, would. The two agree to a thousandth: the allocator may hand either
// side a block a little larger than asked where it reuses one.
TEST_F(ReadBack, TheSaveTakesAFrameWhereTheOtherSidesLoadWould)
{
    RegisterCommCommand<TCommCommandTestTexts>();
    TCommCommandTestTexts sent;
    for (int i = 0; i < 2000; ++i) sent.Texts.Add("Camera " + std::to_string(i) + String(100, 'x'));
    TCommParams params;
    ASSERT_TRUE(sent.SaveParams(params));
    TBytes frame;
    EncodeCommandFrame(sent.CommandName(), &params, frame);
    uint64_t peak = 0;
    {
        const TPeerLoad load = TPeerLoad::Apart(UINT64_MAX);
        String name;
        TCommParams received;
        ASSERT_EQ(DecodeCommandFrame(frame.data(), frame.size(), name, &received), int64_t(frame.size()));
        const TCommCommandPtr command = CreateCommCommand(name, received);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(static_cast<TCommCommandTestTexts&>(*command).Texts.Count(), 2000);
        peak = TPeerLoad::Peak();
    }
    // What the lists make is most of it: the frame's parse alone would not tell the two allowances apart.
    EXPECT_GT(peak, 2000u * 100);
    const uint64_t allowance = PeerLoadAllowance(frame.size());
    for (const bool takes : {true, false}) {
        const TReadBackShortfall less(allowance - (takes ? peak + peak / 1000 : peak - peak / 1000));
        TCommCommandTestTexts again;
        again.Texts.Assign(&sent.Texts);
        TCommParams saved;
        EXPECT_EQ(again.Save(saved), takes);
    }
}

// A loss is told to every save open on its thread, inner and outer, and to none elsewhere.
TEST(WholeSaves, ALossReachesEverySaveOpenOnItsThreadAndNoOther)
{
    TWholeSave::ReportLoss("before any save");
    TWholeSave outer;
    std::thread([] { TWholeSave::ReportLoss("another thread's"); }).join();
    EXPECT_TRUE(outer.Whole());
    {
        TWholeSave inner;
        TWholeSave::ReportLoss("List");
        EXPECT_FALSE(inner.Whole());
        EXPECT_EQ(inner.Lost(), "List");
    }
    TWholeSave::ReportLoss("Data");
    EXPECT_FALSE(outer.Whole());
    EXPECT_EQ(outer.Lost(), "List, Data");
}

// The container the senders take keeps its save's answer, and why it failed; the save is made once, even where
// it left the container empty (its only list refused, or a command without fields).
TEST(WholeSaves, TheSendersContainerKeepsItsSavesAnswer)
{
    const auto refusedList = [](TCommParams& p) { THugeForm big; SaveListParam(p, "List", big, TListForm::Compressed); };
    const struct {
        const char* What;
        std::function<void(TCommParams&)> Write;
        bool WritesBefore;
        bool Answer;
        const char* Fault;
    } cases[] = {
        {"whole", {}, true, true, ""},
        {"a list left out", refusedList, true, true, "its save left out List"},
        {"its only list left out", refusedList, false, true, "its save left out List"},
        {"its own answer false", {}, true, false, "its save failed"},
        {"nothing to write", {}, false, true, ""},
        {"nothing written, answer false", {}, false, false, "its save failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCommCommandTestCarrier command;
        command.Write = c.Write;
        command.WritesBefore = c.WritesBefore;
        command.Answer = c.Answer;
        EXPECT_EQ(command.GetParams().Count(), c.WritesBefore ? 1 : 0);
        EXPECT_EQ(command.ParamsWhole(), *c.Fault == 0);
        EXPECT_EQ(command.ParamsFault(), c.Fault);
        EXPECT_EQ(command.GetParams().ReadStringParam("Before", true), c.WritesBefore ? "kept" : "");
        EXPECT_EQ(command.Saves, 1);
    }
}

} // namespace fc::cmdtest
