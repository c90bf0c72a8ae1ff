#pragma once
// Stand-in for the host's windows as the settings pop-up treats them: finding the process's
// top-level windows, subclassing them so they only paint and move, raising a window to the
// front. No host windows exist here, so every search finds nothing and every action does
// nothing; the calling sequence stays the caller's.
#include <cstdint>
#include <vector>

using WindowHandle = std::uintptr_t;  // 0: no window

// Top-level windows of the process, the visible ones first; none here.
std::vector<WindowHandle> platformProcessTopLevelWindows(std::uint32_t processId);
// The first visible top-level window of the process; 0 when there is none.
WindowHandle platformFirstVisibleWindow(std::uint32_t processId);
// The visible captioned dialog of the child's main thread; 0 when there is none.
WindowHandle platformFindChildDialog(std::uint32_t processId, std::uint32_t threadId);
// The process that owns the foreground window; 0 when none or unknown.
std::uint32_t platformForegroundWindowProcessId();
void platformSetForegroundWindow(WindowHandle window);
// Subclasses the window and its descendants so that they only paint, activate and move.
void platformBlockWindowTree(WindowHandle window);
// Puts back the window procedures of the window and its descendants.
void platformRestoreWindowTree(WindowHandle window);
// Restores the window when minimised and brings it to the front.
void platformRestoreAndRaiseWindow(WindowHandle window);
