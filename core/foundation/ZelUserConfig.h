#pragma once
// The user's settings as one record that mirrors Config.toml, its two enumerations, and the load
// status with the texts shown to the user.
#include <cstdint>
#include <string>
#include <vector>

enum class GpuDecodeMode : std::int32_t { recommended = 0, maximum = 1, disabled = 2 };

enum class ThumbnailTimecodeMode : std::int32_t { always_show = 0, hide_when_zero = 1, always_hide = 2 };

// Outcome of loading Config.toml; 2 and above mean the defaults are used because of a failure.
enum ConfigLoadStatus : std::uint32_t {
    ConfigLoaded = 0,         // loaded (also: the file is empty)
    ConfigFileMissing = 1,    // there is no such file
    ConfigNoUserFolder = 2,   // there is no user data folder
    ConfigMalformed = 3,      // the file is not valid TOML
    ConfigReadFailed = 4,     // another error while reading
    ConfigUnreadable = 5,     // the file exists but cannot be read: kept as it is, never written back
};

// The int mode argument of loadZelUserConfig: when the file is written back after loading.
enum ConfigWriteBack : int {
    ConfigWriteBackNever = 0,
    ConfigWriteBackOnFailure = 1,  // only when the status is not ConfigLoaded
    ConfigWriteBackAlways = 2,     // always: normalises the file
};

struct ZelUserConfig {
    bool disable = false;
    bool overrideAdobe = false;
    bool debugLogs = false;
    GpuDecodeMode gpuDecodeMode = GpuDecodeMode::recommended;
    bool disableMultithreading = false;
    bool disableThumbnailCache = false;
    bool disableFrameCache = false;
    bool reduceWarnings = false;
    bool disableSeekingTable = false;
    bool disableAutomaticOverride = false;
    std::uint32_t maxFrameCacheSize = 10;
    std::uint32_t maxPercentUsageAvailableMemory = 50;
    std::int32_t maxLogFileSizeMB = 50;
    ThumbnailTimecodeMode thumbnailTimecode = ThumbnailTimecodeMode::always_show;
    std::vector<std::string> overrideExtensions;  // lower case, no leading dot

    ZelUserConfig() = default;
    ZelUserConfig(const ZelUserConfig&) = default;
    ZelUserConfig& operator=(const ZelUserConfig&) = default;
    // Moves the extension list (the source's list is left empty) and copies every other field.
    ZelUserConfig(ZelUserConfig&& other) noexcept;
    ZelUserConfig& operator=(ZelUserConfig&& other) noexcept;

    bool operator==(const ZelUserConfig&) const = default;
};

// The Config.toml texts of the two enumerations, indexed by value.
extern const char* const gpuDecodeModeTexts[3];
extern const char* const thumbnailTimecodeTexts[3];

// The text of a mode; a value outside the table gives the text of the default (value 0).
const char* gpuDecodeModeText(GpuDecodeMode mode) noexcept;
const char* thumbnailTimecodeText(ThumbnailTimecodeMode mode) noexcept;

// The user text for a load status: empty for ConfigLoaded and for every unknown value. The text of
// ConfigUnreadable names the file and the reason that the latest load on this thread found; it
// stays valid until the next such load on this thread.
const char* configLoadStatusMessage(ConfigLoadStatus status) noexcept;

// A Config.toml that exists but cannot be read: its path and why (the system's error text).
struct UnreadableConfigFile {
    std::string path;
    std::string reason;
};
// Recorded by the loader for this thread, read back after a load that gave ConfigUnreadable.
void recordUnreadableConfigFile(UnreadableConfigFile file);
const UnreadableConfigFile& lastUnreadableConfigFile() noexcept;
