// Tests of command families: the layout of a parameter container as text, and commands carried through a
// frame as a peer receives them.
#pragma once

#include "UCommCommandLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace fc::test {

inline const char* KindName(TCommParamType t)
{
    switch (t) {
    case ptInteger: return "Integer";
    case ptCardinal: return "Cardinal";
    case ptInt64: return "Int64";
    case ptDouble: return "Double";
    case ptDateTime: return "DateTime";
    case ptBoolean: return "Boolean";
    case ptAnsiString: return "AnsiString";
    case ptString: return "String";
    case ptBytes: return "Bytes";
    case ptSingle: return "Single";
    default: return "Invalid";
    }
}

// "Name:Kind Name:Kind ..." in container order.
inline String Layout(TCommParams& p)
{
    String s;
    for (int i = 0; i < p.Count(); ++i) {
        if (i) s += ' ';
        s += p.Param(i).Name() + ":" + KindName(p.Param(i).GetParamType());
    }
    return s;
}

inline String Layout(const TBytes& form)
{
    TCommParams p;
    EXPECT_TRUE(p.Deserialize(form));
    return Layout(p);
}

// Encodes the command into a frame and builds it back through the registry, as a peer would receive it.
inline TCommCommandPtr ThroughFrame(TCommCommand& command)
{
    TBytes frame;
    EncodeCommandFrame(command.CommandName(), &command.GetParams(), frame);
    String name;
    TCommParams params;
    EXPECT_EQ(DecodeCommandFrame(frame.data(), frame.size(), name, &params), static_cast<int64_t>(frame.size()));
    return CreateCommCommand(name, params);
}

// ThroughFrame, as the class the registry made for the name.
template <class T>
std::unique_ptr<T> ThroughFrameAs(TCommCommand& command)
{
    TCommCommandPtr loaded = ThroughFrame(command);
    T* typed = dynamic_cast<T*>(loaded.get());
    EXPECT_NE(typed, nullptr) << command.CommandName();
    if (!typed) return nullptr;
    loaded.release();
    return std::unique_ptr<T>(typed);
}

// A change reply's rows: accepted, it carries OK alone (a reason set is not sent); refused with a reason, OK then
// "Reason"; refused without one, OK alone. Through a real frame each reads back as sent, and a reader that knows
// only OK takes the refusal as one.
template <class TReply>
void ExpectChangeReplyRows()
{
    const struct {
        bool OK;
        const char* Reason;
        const char* Layout;
        const char* ReadBack;
    } rows[] = {
        {true, "", "OK:String", ""},
        {true, "ignored", "OK:String", ""},
        {false, "HTTP listener port 80 not open: Permission denied", "OK:String Reason:String",
         "HTTP listener port 80 not open: Permission denied"},
        {false, "", "OK:String", ""},
    };
    for (const auto& r : rows) {
        TReply reply(r.OK);
        reply.Reason = r.Reason;
        EXPECT_EQ(Layout(reply.GetParams()), r.Layout) << reply.CommandName() << " " << r.Reason;
        const std::unique_ptr<TReply> back = ThroughFrameAs<TReply>(reply);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->OK, r.OK);
        EXPECT_EQ(back->Reason, r.ReadBack);
        TCommCommandOK plain;
        EXPECT_TRUE(plain.LoadParams(reply.GetParams()));
        EXPECT_EQ(plain.OK, r.OK);
    }
}

// What a peer receives: the decoded frame's layout, and a fresh instance of the registered class loaded from
// it with the load's answer.
struct TReceived {
    String Layout;
    TCommCommandPtr Command;
    bool Loaded = false;
};

inline TReceived Receive(TCommCommand& command)
{
    TBytes frame;
    EncodeCommandFrame(command.CommandName(), &command.GetParams(), frame);
    String name;
    TCommParams params;
    EXPECT_EQ(DecodeCommandFrame(frame.data(), frame.size(), name, &params), static_cast<int64_t>(frame.size()));
    TReceived r;
    r.Layout = Layout(params);
    const TCommCommandClass* cls = CommandMapping() ? CommandMapping()->LocateCommandClass(name) : nullptr;
    EXPECT_NE(cls, nullptr) << name << " is not registered";
    if (!cls) return r;
    r.Command.reset(cls->Create());
    r.Loaded = r.Command->LoadParams(params);
    return r;
}

// Runs a family's registration once per test program.
template <void (*Register)()>
void RegisterOnce()
{
    static const bool registered = (Register(), true);
    (void)registered;
}

// A family's commands with non-default values, each with the layout a peer receives.
using TCommandFactory = std::function<TCommCommandPtr()>;

template <class T>
TCommandFactory MakeCommand(std::function<void(T&)> fill = {})
{
    return [fill] {
        auto c = std::make_unique<T>();
        if (fill) fill(*c);
        return TCommCommandPtr(std::move(c));
    };
}

struct TCommandSample {
    TCommandFactory Create;
    const char* Layout;

    template <class T>
    std::unique_ptr<T> Make() const
    {
        TCommCommandPtr c = Create();
        EXPECT_NE(dynamic_cast<T*>(c.get()), nullptr);
        return std::unique_ptr<T>(dynamic_cast<T*>(c.release()));
    }
};

// Each sample through a frame: the layout the peer receives, a load that answers true, and the same bytes
// when the loaded command is saved again.
inline void ExpectSamplesTravel(const std::vector<TCommandSample>& samples)
{
    for (const TCommandSample& s : samples) {
        TCommCommandPtr sent = s.Create();
        SCOPED_TRACE(sent->CommandName());
        TReceived got = Receive(*sent);
        EXPECT_EQ(got.Layout, s.Layout);
        ASSERT_TRUE(got.Command);
        EXPECT_TRUE(got.Loaded);
        EXPECT_EQ(got.Command->CommandName(), sent->CommandName());
        EXPECT_EQ(got.Command->GetParams().Serialize(), sent->GetParams().Serialize());
    }
}

// Writes a replacement parameter; an empty edit leaves the parameter out.
using TParamEdit = std::function<void(TCommParams&)>;

// An edit that writes the Bytes parameter name.
inline TParamEdit PutBytes(const char* name, TBytes data)
{
    return [name, data = std::move(data)](TCommParams& p) { p.CreateBytesParam(name, data); };
}

// An edit that writes the String parameter name.
inline TParamEdit PutString(const char* name, String text)
{
    return [name, text = std::move(text)](TCommParams& p) { p.CreateStringParam(name, text); };
}

// A record's container form with the parameter name replaced by what edit writes (left out when edit is empty).
inline TBytes FormWith(const TBytes& form, const String& name, const TParamEdit& edit)
{
    TCommParams p;
    EXPECT_TRUE(p.Deserialize(form));
    p.DeleteParam(name);
    if (edit) edit(p);
    return p.Serialize();
}

// Appends a copy of p to the container, under the name given.
inline void CopyParam(const TCommParam& p, const String& name, TCommParams& to)
{
    EXPECT_TRUE(to.CreateParamCopy(name, p)) << name << ": a kind the copy does not know";
}

// The command's saved parameters, with the one named replaced by what edit writes.
inline void SavedWith(TCommCommand& command, const String& name, const TParamEdit& edit, TCommParams& out)
{
    TCommParams saved;
    EXPECT_TRUE(command.Save(saved));
    for (int i = 0; i < saved.Count(); ++i) {
        const String key = saved.Param(i).Name();
        if (key == name) {
            if (edit) edit(out);
            continue;
        }
        CopyParam(saved.Param(i), key, out);
    }
}

} // namespace fc::test

namespace fc::test {

// The byte form of the container the command writes now.
inline TBytes SavedForm(TCommCommand& command)
{
    TCommParams params;
    EXPECT_TRUE(command.Save(params)) << command.CommandName();
    return params.Serialize();
}

// Carries the command through a real frame to a new instance of the class the registry holds for its name,
// which must load with true and save the same bytes. The loaded command, or none when the name is not
// registered.
inline TCommCommandPtr ExpectFrameRoundTrip(TCommCommand& command)
{
    const String name = command.CommandName();
    TCommParams params;
    EXPECT_TRUE(command.Save(params)) << name;
    const TBytes form = params.Serialize();
    TBytes frame;
    EncodeCommandFrame(name, &params, frame);
    String received;
    TCommParams receivedParams;
    EXPECT_EQ(DecodeCommandFrame(frame.data(), frame.size(), received, &receivedParams),
              static_cast<int64_t>(frame.size()));
    const TCommCommandClass* cls = CommandMapping() ? CommandMapping()->LocateCommandClass(received) : nullptr;
    EXPECT_NE(cls, nullptr) << name << " is not registered";
    if (!cls) return nullptr;
    TCommCommandPtr loaded(cls->Create());
    EXPECT_EQ(String(loaded->CommandName()), name);
    EXPECT_TRUE(loaded->LoadParams(receivedParams)) << name;
    EXPECT_EQ(SavedForm(*loaded), form) << name << " does not save what it loaded";
    return loaded;
}

// One row of a family's command table: the wire name, a command with values other than its defaults, and
// the layout its save writes.
struct TWireSample {
    const char* Name;
    std::function<TCommCommandPtr()> Make;
    const char* Layout;
};

using TWireSamples = std::vector<TWireSample>;

// Every row: the command's name, the layout its save writes, and its trip through a frame.
inline void ExpectLayoutsAndRoundTrips(const TWireSamples& samples)
{
    for (const TWireSample& s : samples) {
        TCommCommandPtr command = s.Make();
        EXPECT_EQ(command->CommandName(), s.Name);
        TCommParams params;
        EXPECT_TRUE(command->Save(params)) << s.Name;
        EXPECT_EQ(Layout(params), s.Layout) << s.Name;
        ExpectFrameRoundTrip(*command);
    }
}

// A load a peer can make fail: the row's sample saved, its parameters edited, then loaded into a new
// instance of the registered class.
struct TLoadCase {
    const char* Command;
    std::function<void(TCommParams&)> Edit;
    bool Ok;
};

inline void ExpectLoads(const TWireSamples& samples, const std::vector<TLoadCase>& cases)
{
    for (const TLoadCase& c : cases) {
        const auto it = std::find_if(samples.begin(), samples.end(),
                                     [&](const TWireSample& s) { return String(s.Name) == c.Command; });
        ASSERT_NE(it, samples.end()) << c.Command;
        TCommCommandPtr original = it->Make();
        TCommParams params;
        original->SaveParams(params);
        c.Edit(params);
        const TCommCommandClass* cls = CommandMapping() ? CommandMapping()->LocateCommandClass(c.Command) : nullptr;
        ASSERT_NE(cls, nullptr) << c.Command;
        TCommCommandPtr loaded(cls->Create());
        EXPECT_EQ(loaded->LoadParams(params), c.Ok) << c.Command << " " << Layout(params);
    }
}

// Replaces (or adds) one parameter: the edits of load cases.
template <class F>
std::function<void(TCommParams&)> SetParam(const String& name, F create)
{
    return [name, create](TCommParams& p) {
        p.DeleteParam(name);
        create(p, name);
    };
}

inline std::function<void(TCommParams&)> DropParam(const String& name)
{
    return [name](TCommParams& p) { p.DeleteParam(name); };
}

// What SetParam writes: a Bytes or an Integer parameter with the value given.
inline auto BytesValue(TBytes value)
{
    return [value = std::move(value)](TCommParams& p, const String& name) { p.CreateBytesParam(name, value); };
}

inline auto IntegerValue(int32_t value)
{
    return [value](TCommParams& p, const String& name) { p.CreateIntegerParam(name, value); };
}

// The form of a container that fill writes.
inline TBytes ContainerForm(const std::function<void(TCommParams&)>& fill)
{
    TCommParams p;
    fill(p);
    return p.Serialize();
}

// The Bytes parameter of that name inside a container's form.
inline TBytes InnerBytes(const TBytes& form, const String& name)
{
    TCommParams p;
    EXPECT_TRUE(p.Deserialize(form));
    return p.ReadBytesParam(name, true);
}

} // namespace fc::test
