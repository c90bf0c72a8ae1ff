#pragma once
// Stand-in for ShellExecuteW with explorer.exe or the default browser: starts `xdg-open` (found on
// PATH) with the folder, file or web address as its single argument, never through a shell. The
// child is reaped in the background; its outcome is not reported.
#include <string>

// Opens a local folder or file with the desktop's opener; false when it could not be started.
bool launchDesktopOpener(const std::string& nativePathOrAddress);

// Opens a web address in the default browser; only http and https addresses are launched.
bool openWebAddress(const std::string& address);
