#pragma once
// Stand-in for the logical drive list and their sizes: the mount points of local disk file
// systems (one per device, the first mounted), never a network, FUSE or memory file system, whose
// size query could hang or means nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The local drives from /proc/self/mountinfo, at most 64.
std::vector<std::string> platformLocalDrives();
// Parses mountinfo text; exposed for tests.
std::vector<std::string> parseLocalDrives(const std::string& mountinfo);

struct DriveSizeAnswer {
    bool ok = false;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;  // free in total, including what only root may use
};
using DriveSizeQuery = std::function<DriveSizeAnswer(const std::string& mountPoint)>;
DriveSizeAnswer platformDriveSize(const std::string& mountPoint);
