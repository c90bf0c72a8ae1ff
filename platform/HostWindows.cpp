/*
 * Answers window searches with an empty list or 0 and ignores the requested actions; no state is
 * kept, so calls may come in any order.
 */
#include "platform/HostWindows.h"

std::vector<WindowHandle> platformProcessTopLevelWindows(std::uint32_t) { return {}; }
WindowHandle platformFirstVisibleWindow(std::uint32_t) { return 0; }
WindowHandle platformFindChildDialog(std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t platformForegroundWindowProcessId() { return 0; }
void platformSetForegroundWindow(WindowHandle) {}
void platformBlockWindowTree(WindowHandle) {}
void platformRestoreWindowTree(WindowHandle) {}
void platformRestoreAndRaiseWindow(WindowHandle) {}
