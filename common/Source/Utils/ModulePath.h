#pragma once
// Where the module holding this code lies: the core library's own file (the program's file when
// this code is linked into a program), and the file name of any loaded module.
#include <string>

#include "Utils/OperationResult.h"
#include "platform/ModuleFiles.h"

// On success out holds the full UTF-8 path of the module that contains this code. A file name
// that cannot be read gives an empty out with success: callers test out for emptiness. Fails
// only when the module itself cannot be found; out is then unchanged.
OperationResult GetDynamicLibPath(std::string& out);

// The full UTF-8 file name of a loaded module; empty on failure.
std::string getModuleFileNameUtf8(ModuleHandle module);
