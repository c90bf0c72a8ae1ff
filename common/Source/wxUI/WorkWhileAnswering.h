#pragma once
// Runs a long piece of work (a log export) on a thread of its own while the caller, a handler on
// the GUI thread, goes on dispatching the window's events: the window answers clicks, repaints and
// can be closed while the work runs, and the handler still returns only once the work is done, with
// its result at hand. The caller shows that it is busy and keeps the handler from being entered
// again meanwhile; the work must not touch any window.
#include <functional>

void runWhileAnswering(const std::function<void()>& work);
