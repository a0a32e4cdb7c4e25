// Loading of optional native libraries: from the program folder (or a folder below it), else by name.
// The current directory of the process is never changed.
#pragma once

#include "UBaseTypes.h"

namespace fc {

using TLibraryHandle = void*;

// The folder of the program file, with a trailing '/'.
String GetApplicationDir();

// Loads Name (a file name, optionally preceded by a folder relative to the program folder, with '/' or '\'
// as delimiter) from that folder; when that fails, loads Name through the system's search order.
TLibraryHandle LoadDllFromAppDir(const String& Name);
// The same with another base folder in place of the program folder.
TLibraryHandle LoadDllFromDir(const String& BaseDir, const String& Name);

// Releases the library; on success the handle becomes nullptr. Answers whether it succeeded.
bool FreeDll(TLibraryHandle& Handle);

// The entry point Name of a loaded library, or nullptr.
void* GetDllEntryPoint(TLibraryHandle Handle, const char* Name);

// Some vendor libraries need the x87 exceptions masked while they load: $133F (all masked, 64-bit precision,
// round to nearest). Restore puts back the control word the process started with.
void MaskFPUExceptions();
void RestoreFPUControlWord();
// The current x87 control word (0 where there is no x87 unit).
uint16_t GetFPUControlWord();

} // namespace fc
