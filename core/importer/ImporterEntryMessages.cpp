// Messages around a request: the start-up notices and the once-per-process CUDA warning.
#include <mutex>
#include <string>

#include "gpu/HardwareDeviceCache.h"
#include "importer/ImporterEntry.h"
#include "importer/StartupEnvironment.h"

namespace {
constexpr int kSelectorInit = 0;
constexpr int kSelectorImportAudio7 = 25;
constexpr int kSelectorGetSourceVideo = 47;
}  // namespace

// Runs before routing on every request, so the finished state is checked without the lock. Once
// the shown flag is set it is never cleared here, and later calls return at the first test.
void handleStartupMessages(ZelStartupEnv& env, int selector, const imStdParms* stdParms, bool highPriority) {
    // Only three selectors ever touch the queue; every other request skips the mutex.
    const bool generates = selector == kSelectorInit && !highPriority;
    const bool shows = selector == kSelectorGetSourceVideo || selector == kSelectorImportAudio7;
    if ((!generates && !shows) || env.startupMessagesShown.load(std::memory_order_acquire)) return;
    std::lock_guard lock(env.messageMutex);
    // Another thread may have shown the messages while this one waited for the mutex; without this
    // second check the work could be repeated.
    if (env.startupMessagesShown.load(std::memory_order_relaxed)) return;
    if (generates && !env.startupMessagesGenerated) {
        env.generateStartupMessages(stdParms);
        // Set after the call, so a generation that throws is tried again at the next imInit.
        env.startupMessagesGenerated = true;
        // Nothing to show counts as shown, which lets later video and audio requests skip the
        // mutex. A showing request that comes before generation finds an empty queue too, but
        // leaves the flag alone so that messages generated later still appear.
        if (env.messageQueue.empty()) env.startupMessagesShown.store(true, std::memory_order_release);
    } else if (shows && !env.messageQueue.empty()) {
        for (const StartupMessage& message : env.messageQueue) {
            showMessage(stdParms, static_cast<std::uint32_t>(message.eventType), message.title.c_str(),
                        message.text.c_str());
        }
        env.messageQueue.clear();
        env.startupMessagesShown.store(true, std::memory_order_release);
    }
}

// Cause and advice carry no final full stop because the text adds it. An unlisted code, including
// an empty one, gets the last branch. A detail "x" with gpu_driver_not_ready reads "because the
// NVIDIA graphics driver is not ready (x). Your media still imports".
StartupMessage buildCudaUnavailableMessage(const HwaccelFailureReason& reason) {
    static constexpr const char kDriverPage[] = "https://www.nvidia.com/Download/index.aspx";
    std::string cause;
    std::string advice;
    if (reason.code == "gpu_driver_unavailable") {
        cause = "no NVIDIA graphics driver was found";
        advice = std::string("If this computer has an NVIDIA GPU, install the latest NVIDIA driver from ") + kDriverPage;
    } else if (reason.code == "gpu_driver_incompatible") {
        cause = "the NVIDIA graphics driver is too old or does not match the installed GPU";
        advice = std::string("Update the NVIDIA driver from ") + kDriverPage + ", then restart your Adobe application";
    } else if (reason.code == "gpu_driver_not_ready") {
        cause = "the NVIDIA graphics driver is not ready";
        advice = "Restart the computer. If this message comes back, reinstall the NVIDIA driver";
    } else {
        cause = "no compatible NVIDIA GPU was found";
        advice = "Zelkor V2 GPU decoding on Windows needs an NVIDIA GPU";
    }
    const std::string detail = reason.detail.empty() ? std::string() : " (" + reason.detail + ")";
    StartupMessage message;
    message.eventType = static_cast<std::int32_t>(kMessageWarning);
    message.title = "Zelkor: NVIDIA GPU decoding is not available on this computer";
    message.text = "Zelkor could not use NVIDIA GPU decoding (CUDA) because " + cause + detail +
                   ". Your media still imports and is decoded on the CPU, like in Zelkor 1.7. " + advice +
                   ". To stop this message, choose \"GPU disabled\" in the Settings tab of Zelkor Settings. This "
                   "message is shown once per session.";
    return message;
}

void showPendingCudaWarning(const imStdParms* stdParms, bool highPriority) {
    // Tested before the warning is taken, so a call that cannot show it leaves it pending for one
    // that can.
    if (highPriority || !stdParms) return;
    HwaccelFailureReason reason;
    if (!takeCudaUnavailableUserWarning(&reason)) return;
    const StartupMessage message = buildCudaUnavailableMessage(reason);
    showMessage(stdParms, kMessageWarning, message.title.c_str(), message.text.c_str());
}
