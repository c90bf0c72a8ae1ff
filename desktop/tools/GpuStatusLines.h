#pragma once
// The lines of the GPU status view: one per open media file of every running host, the newest
// status winning when one process has the same file open twice, sorted by host, process and path.
#include <string>
#include <vector>

#include "foundation/GpuDecodeStatus.h"

inline constexpr const char* kNoVideosLoaded = "No videos loaded.";

// Records with equal process id, host name and file path share one row, the one with the greatest
// updated-at time (the later one on a tie).
std::vector<GpuDecodeStatusRecord> mergeGpuStatusRows(const std::vector<GpuDecodeStatusRecord>& records);
// Host name, then process id, then file path, strings compared bytewise.
void sortGpuStatusRows(std::vector<GpuDecodeStatusRecord>& rows);
// "Premiere Pro — a.mkv — GPU active (D3D11VA)", UTF-8.
std::string formatGpuStatusLine(const GpuDecodeStatusRecord& row);
// The display name of a back-end ("d3d11va" gives "D3D11VA"); unknown names unchanged.
std::string backendDisplayName(const std::string& backend);
// Merged, sorted and formatted lines; the single line "No videos loaded." without rows.
std::vector<std::string> buildGpuStatusLines(const std::vector<GpuDecodeStatusRecord>& records);
