// Fake native libraries for tests of bindings: each library a table of entry points, served by file name.
#pragma once

#include "ULibraryBinding.h"

#include <map>
#include <stdexcept>
#include <vector>

namespace fc::test {

// An entry point answering N: the version numbers and results a fake library's table holds.
template <int N>
int32_t Answer()
{
    return N;
}

// A function as a library's table holds it.
template <class F>
void* Fn(F* Function)
{
    return reinterpret_cast<void*>(Function);
}

using TLibraryEntries = std::map<String, void*>;

// Libraries by file name; records every name asked for, counts opens and closes, and notes the FPU control
// word each open ran under.
class TFakeLibrarySource : public TLibrarySource {
public:
    std::map<String, TLibraryEntries> Libraries;
    std::vector<String> Asked;
    int Opens = 0, Closes = 0;
    uint16_t ControlWordAtOpen = 0;
    bool ThrowOnOpen = false;

    TLibraryHandle Open(const TLibraryDescription& Description) override
    {
        Asked.push_back(Description.FileName);
        ControlWordAtOpen = GetFPUControlWord();
        if (ThrowOnOpen) throw std::runtime_error("load failed");
        auto it = Libraries.find(Description.FileName);
        if (it == Libraries.end()) return nullptr;
        ++Opens;
        return &it->second;
    }
    void* EntryPoint(TLibraryHandle Handle, const char* Name) override
    {
        auto& lib = *static_cast<TLibraryEntries*>(Handle);
        auto it = lib.find(Name);
        return it == lib.end() ? nullptr : it->second;
    }
    bool Close(TLibraryHandle& Handle) override
    {
        ++Closes;
        Handle = nullptr;
        return true;
    }
};

} // namespace fc::test
