#include "wxUI/WorkWhileAnswering.h"

#include <atomic>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>

namespace {

// How long one wait for an event lasts before the work is looked at again.
constexpr int kWaitMs = 50;

}  // namespace

void runWhileAnswering(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // the work reports its own failures; nothing may leave the thread
        }
        done = true;
        wxWakeUpIdle();  // ends the wait below at once
    });
    while (!done.load()) {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (!loop || !wxTheApp) {
            worker.join();
            return;
        }
        loop->DispatchTimeout(kWaitMs);
        wxTheApp->ProcessPendingEvents();
    }
    worker.join();
}
