#pragma once
// Watching the desktop's opener from a window without holding the window up: the opener is given
// a short look on the spot, so that an opener that fails at once is told in the order of the
// user's clicks; one still running after that is polled by a timer on the window's thread until
// it ends or its watch is over, and a late failure is told then.
#include <functional>
#include <string>

#include "platform/ShellLauncher.h"

// Tells `tell` why nothing was opened when the opener fails; nothing when it works. `tell` runs
// on the GUI thread, either before this returns or later from the event loop: it must not hold on
// to a window that may be gone by then.
void tellIfOpenerFails(OpenerWatch watch, std::function<void(const std::string& problem)> tell);
