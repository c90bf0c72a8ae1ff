// In the core library a message box is logged at error level (there is no window to show it in).
#include "foundation/Logger.h"
#include "platform/MessageBox.h"

namespace {

void logMessageBox(const MessageBoxRecord& box) {
    ZEL_LOG_FN(zlog::error, "MessageBox", "{}: {}", box.title, box.text);
}

[[maybe_unused]] const bool messageBoxLogInstalled = (setMessageBoxSink(&logMessageBox), true);

}  // namespace
