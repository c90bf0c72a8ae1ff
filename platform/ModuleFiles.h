#pragma once
// Stand-in for GetModuleHandleExW (from an address) and GetModuleFileNameW. A module handle is the
// base address of a loaded module (the program or a shared object). A module's file name is the
// real path of its file, resolved when it is first asked for; the module holding this code
// resolves its own at load, so a relative dlopen path or a later chdir does not change it.
#include <string>

using ModuleHandle = const void*;

// The module that contains the address; null when none does.
ModuleHandle moduleHandleFromAddress(const void* address);

// The full UTF-8 path of the module's file (/proc/self/exe for the program); empty on failure.
std::string moduleFileName(ModuleHandle module);
