#include "UKeyCodec.h"

#include <cstdint>

namespace fc {

namespace keycodec {

void WriteByKind(TCommParams& params, const String& name, TWire wire, int64_t v)
{
    switch (wire) {
    case TWire::Cardinal: params.CreateCardinalParam(name, static_cast<uint32_t>(v)); break;
    case TWire::Int64: params.CreateInt64Param(name, v); break;
    case TWire::Single: params.CreateSingleParam(name, static_cast<float>(v)); break;
    case TWire::Double: params.CreateDoubleParam(name, static_cast<double>(v)); break;
    case TWire::DateTime: params.CreateDateTimeParam(name, static_cast<double>(v)); break;
    case TWire::String: params.CreateStringParam(name, std::to_string(v)); break;
    default: params.CreateIntegerParam(name, static_cast<int32_t>(v)); break;
    }
}

void WriteByKind(TCommParams& params, const String& name, TWire wire, double v)
{
    switch (wire) {
    case TWire::Single: params.CreateSingleParam(name, static_cast<float>(v)); break;
    case TWire::DateTime: params.CreateDateTimeParam(name, v); break;
    default: params.CreateDoubleParam(name, v); break;
    }
}

const TCommParam* FindOfKind(TCommParams& params, const String& name, TCommParamType kind)
{
    const TCommParam* p = params.FindParam(name);
    return p && p->GetParamType() == kind ? p : nullptr;
}

bool ReadInteger(TCommParams& params, const String& name, TWire wire, int64_t& v)
{
    switch (wire) {
    case TWire::Cardinal:
        if (auto* p = FindOfKind(params, name, ptCardinal)) { v = static_cast<const TCommParamCardinal*>(p)->Data(); return true; }
        return false;
    case TWire::Int64:
        if (auto* p = FindOfKind(params, name, ptInt64)) { v = static_cast<const TCommParamInt64*>(p)->Data(); return true; }
        return false;
    case TWire::String:
        if (auto* p = FindOfKind(params, name, ptString)) {
            int32_t i = 0;
            if (!TryDecimalText(static_cast<const TCommParamString*>(p)->Data(), i)) return false;
            v = i;
            return true;
        }
        return false;
    default:
        if (auto* p = FindOfKind(params, name, ptInteger)) { v = static_cast<const TCommParamInteger*>(p)->Data(); return true; }
        return false;
    }
}

bool ReadReal(TCommParams& params, const String& name, TWire wire, double& v)
{
    switch (wire) {
    case TWire::Single:
        if (auto* p = FindOfKind(params, name, ptSingle)) { v = static_cast<const TCommParamSingle*>(p)->Data(); return true; }
        return false;
    case TWire::DateTime:
        if (auto* p = FindOfKind(params, name, ptDateTime)) { v = static_cast<const TCommParamDateTime*>(p)->Data(); return true; }
        return false;
    default:
        if (auto* p = FindOfKind(params, name, ptDouble)) { v = static_cast<const TCommParamDouble*>(p)->Data(); return true; }
        return false;
    }
}

} // namespace keycodec

bool ReadKeyArrayCount(TCommParams& params, const String& name, int& count)
{
    int64_t v = 0;
    if (!keycodec::ReadInteger(params, name, TWire::Integer, v)) v = 0;
    if (!PeerCountFits(v, params.FormSize())) return false;
    count = static_cast<int>(v);
    return true;
}

bool TryDecimalText(const String& text, int32_t& value)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t DecimalTextOr(const String& text, int32_t def)
{
    int32_t v = 0;
    return TryDecimalText(text, v) ? v : def;
}

int32_t DecimalTextStrict(const String& text)
{
    int32_t v = 0;
    if (!TryDecimalText(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

} // namespace fc
