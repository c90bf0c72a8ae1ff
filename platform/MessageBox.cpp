/*
 * Passes each box to the installed sink, then appends it to a record that is emptied when read.
 * The sink pointer is atomic and a mutex guards the record, so several threads may show boxes.
 */
#include "platform/MessageBox.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<MessageBoxSink> boxSink{nullptr};
std::mutex shownMutex;

std::vector<MessageBoxRecord>& shownBoxes() {
    // Never destroyed: host threads may still show messages while exit-time destructors run.
    static std::vector<MessageBoxRecord>& boxes = *new std::vector<MessageBoxRecord>;
    return boxes;
}

}  // namespace

void platformShowMessageBox(WindowHandle owner, MessageBoxIcon icon, const std::string& title, const std::string& text) {
    MessageBoxRecord box{owner, icon, title, text};
    // Called before the lock is taken, so a sink that shows another box does not deadlock.
    if (const MessageBoxSink sink = boxSink.load()) sink(box);
    std::lock_guard lock(shownMutex);
    shownBoxes().push_back(std::move(box));
}

void setMessageBoxSink(MessageBoxSink sink) { boxSink.store(sink); }

std::vector<MessageBoxRecord> takeShownMessageBoxes() {
    std::lock_guard lock(shownMutex);
    std::vector<MessageBoxRecord> taken;
    taken.swap(shownBoxes());
    return taken;
}
