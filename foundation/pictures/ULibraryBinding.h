// One binding of an optional native library: load it, resolve its named entry points, check what it must
// offer, and release it when the check fails (its feature then stays off, as if the library were missing).
#pragma once

#include "UBaseTypes.h"
#include "UDllLoader.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace fc {

struct TLibraryDescription;
class TLibraryBinding;

// Where a binding finds its library: files on disk, our own stand-ins, or a fake in tests.
class TLibrarySource {
public:
    virtual ~TLibrarySource() = default;
    virtual TLibraryHandle Open(const TLibraryDescription& Description) = 0;
    virtual void* EntryPoint(TLibraryHandle Handle, const char* Name) = 0;
    virtual bool Close(TLibraryHandle& Handle) = 0;
};

// Libraries on disk, by dlopen.
class TDllLibrarySource : public TLibrarySource {
public:
    TLibraryHandle Open(const TLibraryDescription& Description) override;
    void* EntryPoint(TLibraryHandle Handle, const char* Name) override;
    bool Close(TLibraryHandle& Handle) override;
};

// Our own code standing in for a library: the entry points come from a table.
class TBuiltInLibrarySource : public TLibrarySource {
public:
    explicit TBuiltInLibrarySource(std::vector<std::pair<String, void*>> EntryPoints);
    TLibraryHandle Open(const TLibraryDescription& Description) override;
    void* EntryPoint(TLibraryHandle Handle, const char* Name) override;
    bool Close(TLibraryHandle& Handle) override;

private:
    std::vector<std::pair<String, void*>> FEntryPoints;
};

// The process-wide source of the libraries on disk.
TLibrarySource& DllLibrarySource();

// What a loaded library must offer to be kept; an empty check keeps it always.
using TLibraryCheck = std::function<bool(const TLibraryBinding&)>;

// GetMajorVersion answers Major and GetMinorVersion at least Minor (both must exist).
TLibraryCheck VersionCheck(int32_t Major, int32_t Minor);
// The same, but a library without GetMajorVersion is kept.
TLibraryCheck VersionCheckWhenPresent(int32_t Major, int32_t Minor);
// Every entry point of the description was found.
TLibraryCheck AllEntryPointsCheck();
// The named entry points exist.
TLibraryCheck EntryPointsCheck(std::vector<String> Names);

// How a library is found and what it must offer.
struct TLibraryDescription {
    String FileName;                 // file name, optionally below a folder of the program folder
    std::vector<String> EntryPoints; // names resolved, in order
    TLibraryCheck Check;             // empty: always kept
    bool FromAppDir = true;          // false: by name through the system's search only
    bool MaskFPU = false;            // load with the x87 exceptions masked
};

// The family libraries' version entry points, resolved by the bindings that test versions.
inline constexpr const char* kVersionEntryPoints[] = {"GetMajorVersion", "GetMinorVersion", "GetBugfixVersion"};
using TVersionFunc = int32_t (*)();

class TLibraryBinding {
public:
    TLibraryBinding() = default;
    ~TLibraryBinding();
    TLibraryBinding(const TLibraryBinding&) = delete;
    TLibraryBinding& operator=(const TLibraryBinding&) = delete;

    // Loads, resolves and checks; answers whether the library is kept. A bound library is released first.
    bool Bind(const TLibraryDescription& Description, TLibrarySource& Source);
    // Releases the library and forgets its entry points.
    void Release();

    bool Loaded() const { return FHandle != nullptr; }
    // The file name of the last bind (also when it failed).
    const String& FileName() const { return FFileName; }
    // The entry point, or nullptr when the library lacks it or is not loaded.
    void* EntryPoint(std::string_view Name) const;
    template <class F>
    F EntryPointAs(std::string_view Name) const
    {
        return reinterpret_cast<F>(EntryPoint(Name));
    }
    const std::vector<std::pair<String, void*>>& EntryPoints() const { return FEntryPoints; }

private:
    TLibrarySource* FSource = nullptr;
    TLibraryHandle FHandle = nullptr;
    String FFileName;
    std::vector<std::pair<String, void*>> FEntryPoints;
};

} // namespace fc
