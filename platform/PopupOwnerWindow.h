#pragma once
// Stand-in for the window calls with which the desktop program's pop-up keeps the host's window
// directly under it (IsWindow, GetWindowThreadProcessId, the z-order walk from the foreground
// window, ShowWindow and SetForegroundWindow). No host windows exist here: an owner handle never
// names a window, so the watcher ends at once, and a keeping round does nothing.
#include <cstdint>

#include "platform/HostWindows.h"

// The process that owns the window; 0 when the handle names no window.
std::uint32_t platformOwnerWindowProcessId(WindowHandle owner);

// One round of keeping the owner under the pop-up: when the foreground window belongs to this
// process, the first ordinary window of another process below it is restored when minimised, and
// the owner is brought forward when that window is not the owner's process's.
void platformKeepOwnerUnderForeground(WindowHandle owner, std::uint32_t ownerProcessId);
