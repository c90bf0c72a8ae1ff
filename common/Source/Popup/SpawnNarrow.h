#pragma once
// The 8-bit front of process spawning used by the pop-up: the arguments are UTF-8, and the
// child's whole output is converted to UTF-8 once, after the child ended, so that a character
// split between two reads stays whole (invalid bytes become U+FFFD).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ProcessSpawn.h"

std::uint32_t SpawnNarrow(const std::vector<std::string>& argv, std::string& output, SpawnOptions& options);

// The child's raw output as UTF-8; NUL bytes are kept.
std::string consoleOutputToUtf8(const std::string& bytes);
