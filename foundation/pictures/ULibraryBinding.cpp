/*
 * Loads an optional library through a replaceable source, resolves a fixed list of named entry
 * points into a per-binding table, and keeps the library only if the description's check accepts
 * the filled binding. TLibraryBinding::Bind releases any earlier library, opens the new one
 * (inside an FPU mask scope when asked), records every requested name with its address, then runs
 * the check, releasing again on refusal. The check factories build those predicates from the
 * binding's own lookups. The built-in source answers from an in-memory table and returns itself as
 * the handle, so a binding over it reports Loaded.
 */
#include "ULibraryBinding.h"

#include <dlfcn.h>

namespace fc {
namespace {

// Restores the x87 control word also when a load raises.
class TFPUMaskScope {
public:
    // An inactive scope touches the control word in neither direction, so descriptions without
    // MaskFPU leave it as it is.
    explicit TFPUMaskScope(bool Active) : FActive(Active)
    {
        if (FActive) MaskFPUExceptions();
    }
    ~TFPUMaskScope()
    {
        if (FActive) RestoreFPUControlWord();
    }
    TFPUMaskScope(const TFPUMaskScope&) = delete;
    TFPUMaskScope& operator=(const TFPUMaskScope&) = delete;

private:
    bool FActive;
};

// Both version entry points must resolve. Major must match exactly and minor may be higher: for
// (1, 1), a library reporting 1.2 passes, while 1.0 and 2.0 fail.
bool VersionAtLeast(const TLibraryBinding& B, int32_t Major, int32_t Minor)
{
    auto major = B.EntryPointAs<TVersionFunc>("GetMajorVersion");
    auto minor = B.EntryPointAs<TVersionFunc>("GetMinorVersion");
    return major && minor && major() == Major && minor() >= Minor;
}

} // namespace

TLibraryHandle TDllLibrarySource::Open(const TLibraryDescription& Description)
{
    // RTLD_NOW resolves all symbols at load, so unresolved dependencies fail here rather than at a
    // first call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    if (Description.FromAppDir) return LoadDllFromAppDir(Description.FileName);
    return dlopen(Description.FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* TDllLibrarySource::EntryPoint(TLibraryHandle Handle, const char* Name)
{
    return GetDllEntryPoint(Handle, Name);
}

bool TDllLibrarySource::Close(TLibraryHandle& Handle)
{
    return FreeDll(Handle);
}

TBuiltInLibrarySource::TBuiltInLibrarySource(std::vector<std::pair<String, void*>> EntryPoints)
    : FEntryPoints(std::move(EntryPoints))
{
}

TLibraryHandle TBuiltInLibrarySource::Open(const TLibraryDescription&)
{
    // The description is ignored; the non-null handle makes Bind treat this source as opened.
    return this;
}

void* TBuiltInLibrarySource::EntryPoint(TLibraryHandle, const char* Name)
{
    // The handle is ignored; a linear search answers the first entry with a matching name.
    for (const auto& [name, fn] : FEntryPoints)
        if (name == Name) return fn;
    return nullptr;
}

bool TBuiltInLibrarySource::Close(TLibraryHandle& Handle)
{
    // Nothing is unloaded; clearing the handle is all a close needs here.
    Handle = nullptr;
    return true;
}

TLibrarySource& DllLibrarySource()
{
    static TDllLibrarySource source;
    return source;
}

TLibraryCheck VersionCheck(int32_t Major, int32_t Minor)
{
    return [=](const TLibraryBinding& B) { return VersionAtLeast(B, Major, Minor); };
}

TLibraryCheck VersionCheckWhenPresent(int32_t Major, int32_t Minor)
{
    return [=](const TLibraryBinding& B) {
        // Presence is judged by GetMajorVersion alone, so a library with it but without
        // GetMinorVersion is refused.
        return !B.EntryPoint("GetMajorVersion") || VersionAtLeast(B, Major, Minor);
    };
}

TLibraryCheck AllEntryPointsCheck()
{
    return [](const TLibraryBinding& B) {
        // Walks the resolved table, so it covers exactly the description's names; an empty list
        // passes.
        for (const auto& [name, fn] : B.EntryPoints())
            if (!fn) return false;
        return true;
    };
}

TLibraryCheck EntryPointsCheck(std::vector<String> Names)
{
    // Looks names up in the binding, so a name missing from the description's list fails even if
    // the library exports it.
    return [names = std::move(Names)](const TLibraryBinding& B) {
        for (const auto& n : names)
            if (!B.EntryPoint(n)) return false;
        return true;
    };
}

TLibraryBinding::~TLibraryBinding()
{
    Release();
}

bool TLibraryBinding::Bind(const TLibraryDescription& Description, TLibrarySource& Source)
{
    // The file name is set before opening so FileName still reports a bind that failed.
    Release();
    FFileName = Description.FileName;
    {
        // The scope ends with Open, before entry points resolve or the check calls into the
        // library.
        TFPUMaskScope fpu(Description.MaskFPU);
        FHandle = Source.Open(Description);
    }
    if (!FHandle) return false;
    FSource = &Source;
    FEntryPoints.reserve(Description.EntryPoints.size());
    for (const auto& name : Description.EntryPoints)
        FEntryPoints.emplace_back(name, Source.EntryPoint(FHandle, name.c_str()));
    // The check sees the fully populated binding and may call its entry points; a refusal leaves
    // Loaded false but FileName kept.
    if (Description.Check && !Description.Check(*this)) {
        Release();
        return false;
    }
    return true;
}

void TLibraryBinding::Release()
{
    // Close's result is not used; the fields are reset here anyway.
    if (FHandle && FSource) FSource->Close(FHandle);
    FHandle = nullptr;
    FSource = nullptr;
    FEntryPoints.clear();
}

void* TLibraryBinding::EntryPoint(std::string_view Name) const
{
    if (!FHandle) return nullptr;
    for (const auto& [name, fn] : FEntryPoints)
        if (name == Name) return fn;
    return nullptr;
}

} // namespace fc
