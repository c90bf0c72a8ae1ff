/*
 * Names no owner process and moves no window, whatever handle arrives.
 */
#include "platform/PopupOwnerWindow.h"

std::uint32_t platformOwnerWindowProcessId(WindowHandle) { return 0; }

void platformKeepOwnerUnderForeground(WindowHandle, std::uint32_t) {}
