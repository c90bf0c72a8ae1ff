#pragma once
// Serialises the writers of Config.toml in every process of the user (the settings window, host
// starts, clip loads): an advisory lock on the folder that holds the file. Readers take none, since
// the file is only ever replaced whole.
#include <filesystem>

class ConfigFolderLock {
public:
    // Waits for the lock. When the folder cannot be opened or locked, the writer goes on unlocked.
    explicit ConfigFolderLock(const std::filesystem::path& folder) noexcept;
    ~ConfigFolderLock();
    ConfigFolderLock(const ConfigFolderLock&) = delete;
    ConfigFolderLock& operator=(const ConfigFolderLock&) = delete;

private:
    int fd_ = -1;
};
