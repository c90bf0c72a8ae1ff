#pragma once
// Process identity: whether a process is alive, and when it started. The start time tells a
// running process from an earlier one that had the same id.
#include <cstdint>
#include <string>

// The calling process's id.
std::uint64_t platformCurrentProcessId();

// True when a process with this id exists (kill(pid, 0) succeeds or is refused for permission).
// Ids of 0 or below, or beyond the range of pid_t, are never alive.
bool platformProcessAlive(std::int64_t pid);

// Start time of the process in clock ticks since boot (field 22 of /proc/<pid>/stat); 0 when
// the process does not exist or the field cannot be read.
std::uint64_t platformProcessStartTime(std::int64_t pid);

// Parses the start time out of the text of a /proc/<pid>/stat file; 0 when malformed. The
// command name (field 2) may itself hold blanks and parentheses, so fields are counted after
// the last ')'.
std::uint64_t parseProcessStartTime(const std::string& statText);
