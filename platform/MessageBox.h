#pragma once
// Stand-in for a modal message box shown by library code: there is no window to show it in, so
// the box is handed to a sink (the core library logs it at error level) and kept in a record
// that tests read.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/HostWindows.h"

enum class MessageBoxIcon : int { Information = 1, Warning = 2, Error = 3 };

struct MessageBoxRecord {
    WindowHandle owner = 0;
    MessageBoxIcon icon = MessageBoxIcon::Error;
    std::string title;  // UTF-8
    std::string text;   // UTF-8
};

void platformShowMessageBox(WindowHandle owner, MessageBoxIcon icon, const std::string& title, const std::string& text);

using MessageBoxSink = void (*)(const MessageBoxRecord& box);
// Installs where message boxes go besides the record (null: nowhere).
void setMessageBoxSink(MessageBoxSink sink);

// The boxes shown since the last call, oldest first.
std::vector<MessageBoxRecord> takeShownMessageBoxes();
