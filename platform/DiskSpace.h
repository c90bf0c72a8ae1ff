#pragma once
// Free space of the volume that holds a folder, behind a seam that tests can replace.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

struct DiskSpaceAnswer {
    bool ok = false;
    std::int64_t availableBytes = 0;  // bytes available to this user; valid when ok
    std::error_code error;             // why the query failed; set when not ok
};

// Asks std::filesystem::space about the folder itself (not its drive root), or the test seam.
DiskSpaceAnswer platformAvailableDiskSpace(const std::filesystem::path& folder);

using DiskSpaceQuery = std::function<DiskSpaceAnswer(const std::filesystem::path&)>;
// Replaces the query for tests; an empty function restores the real one.
void setDiskSpaceQueryForTesting(DiskSpaceQuery query);
