#pragma once
// The desktop program's log: "Zelkor Desktop.log" in the user data folder's Logs folder.

// The host version numbers that the log's start-up line names (0, 0, 0 for the desktop program).
struct DesktopHostVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Creates the process logger once (debug level, 50 MiB per file, 2 files, and the debugger
// output) and writes the three start-up lines. Without a Logs folder nothing is logged.
void InitializeLogger(DesktopHostVersion version);
