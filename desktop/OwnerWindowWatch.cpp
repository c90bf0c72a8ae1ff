#include "OwnerWindowWatch.h"

#include <chrono>
#include <thread>

#include "platform/PopupOwnerWindow.h"

void watchOwnerWindow(OwnerWindowWatch& watch) {
    // A handle that names no window (0 included) has no process: nothing to keep.
    watch.ownerProcessId = platformOwnerWindowProcessId(watch.owner);
    if (watch.ownerProcessId == 0) return;
    while (!watch.stop.load()) {
        platformKeepOwnerUnderForeground(watch.owner, watch.ownerProcessId);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}
