// A library source in which no library is found, so every binding made from it stays unbound.
#pragma once

#include "ULibraryBinding.h"

namespace fc::test {

class TNoLibrarySource : public TLibrarySource {
public:
    TLibraryHandle Open(const TLibraryDescription&) override { return nullptr; }
    void* EntryPoint(TLibraryHandle, const char*) override { return nullptr; }
    bool Close(TLibraryHandle& Handle) override
    {
        Handle = nullptr;
        return true;
    }
};

} // namespace fc::test
