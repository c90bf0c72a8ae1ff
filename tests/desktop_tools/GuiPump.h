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
