/*
 * Moves settings records, turns modes and load statuses into text, and remembers for each thread
 * which Config.toml could not be read. The loader records the path and reason first;
 * configLoadStatusMessage then builds the text on demand from that record and hands out a pointer
 * into the thread's own state.
 */
#include "foundation/ZelUserConfig.h"

#include <utility>

#include <fmt/format.h>

ZelUserConfig::ZelUserConfig(ZelUserConfig&& other) noexcept
    : disable(other.disable),
      overrideAdobe(other.overrideAdobe),
      debugLogs(other.debugLogs),
      gpuDecodeMode(other.gpuDecodeMode),
      disableMultithreading(other.disableMultithreading),
      disableThumbnailCache(other.disableThumbnailCache),
      disableFrameCache(other.disableFrameCache),
      reduceWarnings(other.reduceWarnings),
      disableSeekingTable(other.disableSeekingTable),
      disableAutomaticOverride(other.disableAutomaticOverride),
      maxFrameCacheSize(other.maxFrameCacheSize),
      maxPercentUsageAvailableMemory(other.maxPercentUsageAvailableMemory),
      maxLogFileSizeMB(other.maxLogFileSizeMB),
      thumbnailTimecode(other.thumbnailTimecode),
      overrideExtensions(std::move(other.overrideExtensions)) {
    other.overrideExtensions.clear();
}

ZelUserConfig& ZelUserConfig::operator=(ZelUserConfig&& other) noexcept {
    if (this == &other) return *this;
    // The list waits in a local because the assignment below replaces overrideExtensions with the
    // source's emptied list. That assignment is the copy one: other has a name, so it is an lvalue
    // and the call does not recurse.
    std::vector<std::string> list = std::move(other.overrideExtensions);
    other.overrideExtensions.clear();
    *this = other;  // every other field; the source's list is empty now, so nothing is allocated
    overrideExtensions = std::move(list);
    return *this;
}

// The position in each table is the enumerator's value, so a new or reordered mode needs the same
// change here, in the declared sizes and in the bound of modeText.
const char* const gpuDecodeModeTexts[3] = {"recommended", "maximum", "disabled"};
const char* const thumbnailTimecodeTexts[3] = {"always_show", "hide_when_zero", "always_hide"};

namespace {
template <typename Mode>
const char* modeText(Mode mode, const char* const (&texts)[3]) noexcept {
    // The unsigned cast lets one comparison catch negative values too: -1 becomes 4294967295 and
    // gives the first text.
    const auto index = static_cast<std::uint32_t>(mode);
    return index < 3 ? texts[index] : texts[0];
}
}  // namespace

const char* gpuDecodeModeText(GpuDecodeMode mode) noexcept { return modeText(mode, gpuDecodeModeTexts); }

const char* thumbnailTimecodeText(ThumbnailTimecodeMode mode) noexcept {
    return modeText(mode, thumbnailTimecodeTexts);
}

namespace {

// Per thread, because host threads load Config.toml concurrently and each shows its own outcome.
struct UnreadableConfigState {
    UnreadableConfigFile file;
    std::string message;
};

UnreadableConfigState& unreadableConfigState() noexcept {
    thread_local UnreadableConfigState state;
    return state;
}

// Formats the text on the first request after a record and keeps it, so the returned characters
// stay put. If formatting throws, the message stays empty and the next request tries again.
const std::string& unreadableConfigMessage() noexcept {
    UnreadableConfigState& state = unreadableConfigState();
    if (state.message.empty()) {
        try {
            state.message = fmt::format(
                "Config.toml cannot be read: {} ({}). It was left as it is, and default values are used until it "
                "can be read. Make the file readable for your user account, or delete it to start again from the "
                "default values.",
                state.file.path.empty() ? std::string("the file in the Zelkor user data folder") : state.file.path,
                state.file.reason.empty() ? std::string("reason unknown") : state.file.reason);
        } catch (...) {
        }
    }
    return state.message;
}

}  // namespace

void recordUnreadableConfigFile(UnreadableConfigFile file) {
    UnreadableConfigState& state = unreadableConfigState();
    state.file = std::move(file);
    // An empty message marks the text as outdated; without this the previous file's path and
    // reason would still be shown.
    state.message.clear();
}

const UnreadableConfigFile& lastUnreadableConfigFile() noexcept { return unreadableConfigState().file; }

const char* configLoadStatusMessage(ConfigLoadStatus status) noexcept {
    switch (status) {
        case ConfigFileMissing: return "File doesn't exist, a new one was created with default values.";
        case ConfigNoUserFolder: return "Failed to open Zelkor configuration file. Temporarily using default values.";
        case ConfigMalformed:
            return "File has been reset to default values because it was malformed. Check Zelkor log file for more "
                   "details.";
        case ConfigReadFailed: return "File has been reset to default values. Check Zelkor log file for more details.";
        case ConfigUnreadable: return unreadableConfigMessage().c_str();
        default: return "";
    }
}
