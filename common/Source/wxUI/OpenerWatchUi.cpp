#include "wxUI/OpenerWatchUi.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <wx/app.h>
#include <wx/timer.h>

namespace {

// How long the opener is looked at before the click's handler returns: openers that fail (nothing
// to open it with, no such folder) do so within a few milliseconds, far below what a user notices.
constexpr auto kQuickLook = std::chrono::milliseconds(100);
constexpr auto kQuickLookStep = std::chrono::milliseconds(2);
constexpr int kPollMs = 20;

// Polls one opener from the event loop and deletes itself once its outcome is known.
class OpenerPoller : public wxTimer {
public:
    OpenerPoller(OpenerWatch watch, std::function<void(const std::string&)> tell)
        : watch_(std::move(watch)), tell_(std::move(tell)) {}

    void Notify() override {
        const std::optional<OpenerOutcome> outcome = watch_.poll();
        if (!outcome) return;
        Stop();
        // Deleted once this notification is over; the message below may run a modal loop first.
        if (wxTheApp) wxTheApp->CallAfter([this] { delete this; });
        if (!*outcome) tell_(outcome->problem);
    }

private:
    OpenerWatch watch_;
    std::function<void(const std::string&)> tell_;
};

}  // namespace

void tellIfOpenerFails(OpenerWatch watch, std::function<void(const std::string& problem)> tell) {
    const auto lookUntil = std::chrono::steady_clock::now() + kQuickLook;
    for (;;) {
        if (const std::optional<OpenerOutcome> outcome = watch.poll()) {
            if (!*outcome) tell(outcome->problem);
            return;
        }
        if (std::chrono::steady_clock::now() >= lookUntil) break;
        std::this_thread::sleep_for(kQuickLookStep);
    }
    // Without an application there is no event loop to poll from: the opener is left to run.
    if (!wxTheApp) return;
    auto* poller = new OpenerPoller(std::move(watch), std::move(tell));
    poller->Start(kPollMs);
}
