#pragma once
// Free space available to the caller on the volume that holds a path.
#include <cstdint>
#include <filesystem>

// Bytes available to the caller on the volume of the path, asked of the path itself (here a
// volume is any mounted file system, not a drive root; tests replace the query through
// platform/DiskSpace.h). Throws std::filesystem::filesystem_error carrying the system's error when
// the space cannot be read; -1 when it cannot be read and no error is known.
std::int64_t getAvailableDiskSpace(std::filesystem::path path);
