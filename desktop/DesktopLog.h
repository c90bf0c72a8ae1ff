#pragma once
// The desktop program's log: "Zelkor Desktop.log" in the user data folder's Logs folder, written
// through the process logger with the common line format. Set up once by the pop-up handler.

// The host version numbers the log's start-up lines name; the pop-up handler passes 0, 0, 0.
struct DesktopLogHostVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Creates the desktop log once; without a Logs folder the program logs nothing.
void InitializeLogger(const DesktopLogHostVersion& hostVersion);
