#pragma once
// The "HostSettings" pop-up: the host identity for the calling host, the desktop log, and the
// settings window run modally inside a GUI library started for it.
#include <string>

#include "Adobe/cvHost.h"
#include "PopupServer.h"

int hostSettingsPopupHandler(void* userData, PopupArgs& args);

// Starts the GUI library when needed, shows the settings window modally, shuts the library down
// and returns the window's modal code (5100 OK, 5101 otherwise; 5101 when no display can be used).
int runHostSettingsWindow(zelHostWX& host, int tab, const std::string& startupConfig);

// Ends the GUI library with its log output suppressed; always true.
bool shutdownWxApp();
