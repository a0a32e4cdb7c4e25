// Tests of command families: the layout of a parameter container as text, and commands carried through a
// frame as a peer receives them.
#pragma once

#include "UCommCommandLibrary.h"

#include <gtest/gtest.h>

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

} // namespace fc::test
