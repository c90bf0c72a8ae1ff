#pragma once
// The role of a decoding object within its clip; a conversion session names itself "conversion" in
// its log lines.
#include <cstdint>

enum NrFileRole : std::int32_t {
    nrFileRolePlayback = 0,
    nrFileRoleHighPriority = 1,
    nrFileRoleAuxiliary = 2,
    nrFileRoleConversion = 3,
};

// "playback", "high_priority", "auxiliary", "conversion", else "unknown".
const char* nrFileRoleName(std::int32_t role);
