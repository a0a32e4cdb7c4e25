// Tests of nested blobs: a container written out as "Name=value;..." with nested containers in braces, so a
// whole blob is checked against one line of text.
#pragma once

#include "CommParamsTestSupport.h"
#include "UFuncoesCrypt.h"

namespace fc::test {

inline String Dump(const TBytes& form);

inline String Dump(TCommParams& p)
{
    String s;
    for (int i = 0; i < p.Count(); ++i) {
        const TCommParam& param = p.Param(i);
        if (i) s += ';';
        s += param.Name() + "=";
        switch (param.GetParamType()) {
        case ptInteger: s += std::to_string(static_cast<const TCommParamInteger&>(param).Data()); break;
        case ptBoolean: s += static_cast<const TCommParamBoolean&>(param).Data() ? "True" : "False"; break;
        case ptString: s += static_cast<const TCommParamString&>(param).Data(); break;
        case ptBytes: s += "{" + Dump(static_cast<const TCommParamBytes&>(param).Data()) + "}"; break;
        default: s += String("<") + KindName(param.GetParamType()) + ">"; break;
        }
    }
    return s;
}

// Bytes that are not a container show as "!" and their Base64 text.
inline String Dump(const TBytes& form)
{
    if (form.empty()) return "";
    TCommParams p;
    if (!p.Deserialize(form)) return "!" + BytesToBase64(form);
    return Dump(p);
}

} // namespace fc::test
