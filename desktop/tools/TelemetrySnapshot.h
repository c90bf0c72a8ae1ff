#pragma once
// The snapshot of the support frame telemetry that goes into the log export: the newest whole
// lines of the telemetry files, newest files first, 60 MiB at most in all.
#include <cstdint>
#include <string>

inline constexpr std::uint64_t kTelemetrySnapshotBudget = 62914560;

// Copies the telemetry files of source into destination (removed first). True when the snapshot
// was made or there was nothing to copy; false on empty arguments or a file-system failure.
bool createSupportFrameTelemetryBundleSnapshot(const std::string& source, const std::string& destination);
// Removes the folder with everything in it (links inside are removed, never followed).
void removeSupportFrameTelemetryBundleSnapshot(const std::string& folder);
// Copies the last whole lines of source that fit in budget bytes to destination; the bytes written.
std::uint64_t copyFileTailLines(const std::string& source, const std::string& destination, std::uint64_t budget);
