/*
 * Loads shared libraries from a path built under a base folder, falling back to the given name. It
 * also reads, masks or restores the x87 control word, where restoring uses the word captured at
 * static initialisation.
 */
#include "UDllLoader.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace fc {
namespace {

constexpr uint16_t kMaskedControlWord = 0x133F;

String NormalizeDelimiters(String Name)
{
    for (auto& c : Name)
        if (c == '\\') c = '/';
    return Name;
}

String WithTrailingDelimiter(String Dir)
{
    if (Dir.empty() || Dir.back() != '/') Dir += '/';
    return Dir;
}

#if defined(__i386__) || defined(__x86_64__)
uint16_t ReadControlWord()
{
    uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

void WriteControlWord(uint16_t cw)
{
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}
#else
// Without an x87 unit, reads give 0 and writes do nothing.
uint16_t ReadControlWord() { return 0; }
void WriteControlWord(uint16_t) {}
#endif

// Taken before anything in the process could have changed it.
const uint16_t kDefaultControlWord = ReadControlWord();

} // namespace

String GetApplicationDir()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the program's path can't be read, the current directory is answered.
    if (ec) return "./";
    return WithTrailingDelimiter(exe.parent_path().string());
}

TLibraryHandle LoadDllFromDir(const String& BaseDir, const String& Name)
{
    const String name = NormalizeDelimiters(Name);
    const auto slash = name.rfind('/');
    // The name is split at its last slash: plugins\x.so under base /opt/app becomes folder
    // plugins/ and file x.so, tried as /opt/app/plugins/x.so.
    const String folder = slash == String::npos ? String() : name.substr(0, slash + 1);
    const String file = slash == String::npos ? name : name.substr(slash + 1);
    // A name ending in a delimiter has no file part and fails at once.
    if (file.empty()) return nullptr;

    // An absolute path keeps the current directory untouched; RTLD_NOW makes a library with unresolved
    // symbols fail here instead of at its first call.
    const String dir = WithTrailingDelimiter(WithTrailingDelimiter(BaseDir) + folder);
    if (TLibraryHandle h = dlopen((dir + file).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    // The fallback uses the normalised name, folder included.
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

TLibraryHandle LoadDllFromAppDir(const String& Name)
{
    return LoadDllFromDir(GetApplicationDir(), Name);
}

bool FreeDll(TLibraryHandle& Handle)
{
    if (!Handle || dlclose(Handle) != 0) return false;
    // On failure the handle is left as it was.
    Handle = nullptr;
    return true;
}

void* GetDllEntryPoint(TLibraryHandle Handle, const char* Name)
{
    return Handle ? dlsym(Handle, Name) : nullptr;
}

void MaskFPUExceptions()
{
    WriteControlWord(kMaskedControlWord);
}

void RestoreFPUControlWord()
{
    WriteControlWord(kDefaultControlWord);
}

uint16_t GetFPUControlWord()
{
    return ReadControlWord();
}

} // namespace fc
