#pragma once
// Keeping shared libraries loaded for the process's life: graphics drivers are not made to be
// unloaded (Mesa's keep allocations until unload, and loading LLVM again costs each time).
#include <set>
#include <string>

// The paths of the shared objects loaded in the process now.
std::set<std::string> platformLoadedLibraries();

// Marks every shared object loaded now but not in `before` as never to be unloaded.
void platformPinLibrariesLoadedSince(const std::set<std::string>& before);
