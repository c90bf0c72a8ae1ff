#pragma once
// Keeps the owner application's window directly under the pop-up while the pop-up runs.
#include <atomic>
#include <cstdint>

#include "platform/HostWindows.h"

struct OwnerWindowWatch {
    WindowHandle owner = 0;           // written before the watcher starts
    std::uint32_t ownerProcessId = 0; // written by the watcher alone
    std::atomic<bool> stop{false};    // set by the main thread when the pop-up has closed
};

// Body of the watcher thread: returns when the stop flag is set or when there is no owner.
void watchOwnerWindow(OwnerWindowWatch& watch);
