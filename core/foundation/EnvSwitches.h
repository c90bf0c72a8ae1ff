#pragma once
// Readers of environment variables, and the process-wide switches read once per process.
// Nothing here is read while the library loads.
#include <string>

// The variable's value, or "" when it is not set. Read on every call.
std::string getEnvString(const char* name);

// True only when the variable is set and its lower-cased value is exactly "1", "true", "yes" or
// "on". Read on every call.
bool envFlagEnabled(const char* name);

// defaultValue when the variable is unset or empty; false for "0" and for "false", "no" or "off"
// in any letter case; true for any other value. Read on every call.
bool envFlag(const char* name, bool defaultValue);

// Read once per process:
// PERF_VERBOSE through envFlagEnabled; gates the detailed "[PERF]" lines.
bool perfVerboseEnabled();
// ZELKOR_GPU_CONVERT when set and not empty, else ZELKOR_GPU_BGRA when set and not empty (both
// through envFlagEnabled), else true.
bool gpuConvertEnabled();
// True when ZELKOR_ADOBE_PPIX_CACHE is unset or empty, else envFlagEnabled of it.
bool adobePpixCacheEnabled();
// ZELKOR_HW_EXTRA_FRAMES through atoi with a negative result taken as 0; 16 when unset or empty.
int hwExtraFrames();
// ZELKOR_HWACCEL lower-cased; "" when unset.
std::string requestedHwaccelMode();
