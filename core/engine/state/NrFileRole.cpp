/*
 * Maps a role number to a string literal, which callers need not free; numbers outside the enum
 * reach the default.
 */
#include "engine/state/NrFileRole.h"

const char* nrFileRoleName(std::int32_t role) {
    switch (role) {
        case nrFileRolePlayback: return "playback";
        case nrFileRoleHighPriority: return "high_priority";
        case nrFileRoleAuxiliary: return "auxiliary";
        case nrFileRoleConversion: return "conversion";
        default: return "unknown";
    }
}
