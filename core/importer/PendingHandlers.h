#pragma once
// Temporary declarations of functions other parts provide, for as long as they are not in the
// library. Their stand-ins are weak definitions in PendingHandlers.cpp (which also stands in for
// declared functions whose definitions are not in yet).
#include <string>

#include "Adobe/cvHost.h"

// Settings pop-up client: starts the desktop program with -popup and waits until it closes.
void launchHostSettingsPopup(HostKind hostKind, const std::string& startupConfigToml);
