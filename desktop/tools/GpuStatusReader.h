#pragma once
// Reading the GPU decode status files that the core library of every running host writes into
// the user data folder's "Status" folder. Files of processes that ended (or whose id now belongs
// to another process) are deleted on the way. Nothing here logs or reports: a file that cannot be
// read is passed over until the next refresh.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/GpuDecodeStatus.h"

// Largest status file read.
inline constexpr std::uintmax_t kGpuStatusFileMaxBytes = 1048576;

// The records of the live status files of the user data folder's Status folder.
std::vector<GpuDecodeStatusRecord> listGpuDecodeStatuses();
// The same for a given folder.
std::vector<GpuDecodeStatusRecord> listGpuDecodeStatuses(const std::filesystem::path& folder);

// Reads one status file into the record (reset by the caller); true when it was accepted. The JSON
// is parsed without recursion, so nesting depth costs no stack.
bool parseGpuDecodeStatus(const std::filesystem::path& path, GpuDecodeStatusRecord& record);

// The member's string, or empty when it is missing or not a string.
std::string readJsonString(const rapidjson::Value& object, const char* key);

// The start time of a process in the units the status files carry; 0 when it cannot be read.
std::uint64_t processCreationTime(std::uint64_t processId);

// True for a status file name: "gpu-decode-" ... ".json", byte-exact.
bool isGpuStatusFileName(const std::string& name);
