/*
 * Turns raw GPU decode records into the text lines of a status list. buildGpuStatusLines runs the
 * whole path: it merges records of the same file in the same process, sorts what is left and
 * formats one line per row. The steps work on copies, so the caller's records stay as they were,
 * and no state is kept between calls.
 */
#include "GpuStatusLines.h"

#include <algorithm>

#include "foundation/GpuDecodeReasons.h"

namespace {

constexpr const char* separator = " \xE2\x80\x94 ";  // space, em dash, space

bool sameRow(const GpuDecodeStatusRecord& a, const GpuDecodeStatusRecord& b) {
    return a.processId == b.processId && a.hostName == b.hostName && a.filePath == b.filePath;
}

// Bytewise, as unsigned bytes; the shorter string first on a common prefix.
int compareBytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);  // char_traits<char>::compare works on unsigned char values
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Accepts both kinds of slash: "C:\v\a.mkv" and "/v/a.mkv" both give "a.mkv". A path that ends in
// a slash has no name after it and is returned whole, so the line never shows a blank name.
std::string fileNameOf(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return path;
    std::string name = path.substr(cut + 1);
    return name.empty() ? path : name;
}

const char* stateText(GpuDecodeState state) {
    switch (state) {
    case GpuDecodeState::gpu_active: return "GPU active";
    case GpuDecodeState::software: return "Software";
    case GpuDecodeState::fell_back_to_software: return "Fell back to software";
    // Covers pending and also any value outside the enum's named states.
    default: return "Pending";
    }
}

}  // namespace

std::vector<GpuDecodeStatusRecord> mergeGpuStatusRows(const std::vector<GpuDecodeStatusRecord>& records) {
    std::vector<GpuDecodeStatusRecord> rows;
    for (const GpuDecodeStatusRecord& record : records) {
        // A linear search keeps the rows in the order in which they were first seen. With times 5,
        // 9 and 7 for one file, 9 replaces 5 and 7 is dropped.
        auto same = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return sameRow(row, record); });
        if (same == rows.end()) rows.push_back(record);
        else if (record.updatedAtMs >= same->updatedAtMs) *same = record;
    }
    return rows;
}

void sortGpuStatusRows(std::vector<GpuDecodeStatusRecord>& rows) {
    // Process ids compare as numbers, so 9 comes before 10. After merging no two rows are equal in
    // all three keys, so the result does not depend on the input order.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (const int c = compareBytes(a.hostName, b.hostName)) return c < 0;
        if (a.processId != b.processId) return a.processId < b.processId;
        return compareBytes(a.filePath, b.filePath) < 0;
    });
}

std::string backendDisplayName(const std::string& backend) {
    if (backend == "videotoolbox") return "VideoToolbox";
    if (backend == "d3d11va") return "D3D11VA";
    if (backend == "dxva2") return "DXVA2";
    if (backend == "cuda") return "CUDA";
    if (backend == "vulkan") return "Vulkan";
    if (backend == "software") return "Software";
    return backend;
}

std::string formatGpuStatusLine(const GpuDecodeStatusRecord& row) {
    std::string line = row.hostName + separator + fileNameOf(row.filePath) + separator + stateText(row.state);
    // The two software states already say what is decoding, so a back-end is added only for the
    // other two. The back-end text "pending" is left out as well, which avoids "Pending
    // (pending)".
    const bool showsBackend = row.state == GpuDecodeState::pending || row.state == GpuDecodeState::gpu_active;
    if (showsBackend && !row.selectedBackend.empty() && row.selectedBackend != "pending")
        line += " (" + backendDisplayName(row.selectedBackend) + ")";
    const std::string reason = gpuDecodeReasonMessage(row.reasonCode, row.reasonDetail);
    if (!reason.empty()) line += separator + reason;
    return line;
}

std::vector<std::string> buildGpuStatusLines(const std::vector<GpuDecodeStatusRecord>& records) {
    std::vector<GpuDecodeStatusRecord> rows = mergeGpuStatusRows(records);
    sortGpuStatusRows(rows);
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back(formatGpuStatusLine(row));
    if (lines.empty()) lines.emplace_back(kNoVideosLoaded);
    return lines;
}
