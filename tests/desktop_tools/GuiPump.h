#pragma once
// Runs the GUI library's pending work for a while: how the window tests let events happen.
#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>

inline void pumpGuiEvents(int milliseconds = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        while (loop && loop->Pending()) loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();  // deletes the windows that were destroyed
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

// Runs the GUI library's pending work until `holds()` is true; false if it never is. The limit
// only ends a hang: what takes milliseconds at rest can take seconds on a loaded machine.
template <typename Condition>
bool pumpGuiEventsUntil(Condition holds, std::chrono::steady_clock::duration limit = std::chrono::minutes(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pumpGuiEvents(10);
    }
    return true;
}
