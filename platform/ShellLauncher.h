#pragma once
// Stand-in for ShellExecuteW with explorer.exe or the default browser: starts `xdg-open` (found on
// PATH) with the folder, file or web address as its single argument, never through a shell. The
// opener is given a moment to fail: one that cannot be started, or that ends with an error in
// that time, is reported; one still running then is taken as working (it may run as long as the
// program it started) and is reaped in the background.
#include <string>

// What came of one request to open something.
struct OpenerOutcome {
    bool opened = false;
    std::string problem;  // why nothing was opened, for the user; empty when opened
    explicit operator bool() const { return opened; }
};

// Opens a local folder or file with the desktop's opener.
OpenerOutcome launchDesktopOpener(const std::string& nativePathOrAddress);

// Opens a web address in the default browser; only http and https addresses are launched.
OpenerOutcome openWebAddress(const std::string& address);
