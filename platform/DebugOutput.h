#pragma once
// Stand-in for the debugger output (OutputDebugStringW): standard error, only when the
// environment variable ZELKOR_DEBUG_OUTPUT is on ("1", "true", "yes" or "on" in any letter case;
// read once, at the first use).
#include <string_view>

bool debugOutputEnabled() noexcept;

// Writes the UTF-8 text to the debugger output in one piece; does nothing when it is off.
void outputDebugString(std::string_view text) noexcept;
