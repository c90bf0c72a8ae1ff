#include "foundation/ThumbnailCache.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "foundation/ThumbnailDatabase.h"

namespace {

std::int64_t nowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The frame must be bgra32 with a first plane that holds at least 4 bytes per pixel in each row;
// bytes is the plane's size, height x row stride.
NrResult checkFrame(const FrameImage& frame, std::int32_t& bytes) {
    if (frame.format != ZelPixelFormat::BGRA_32)
        return thumbnailCacheError("Failed condition frame.format == ZelPixelFormat::BGRA_32");
    if (frame.planes == nullptr || frame.planes[0] == nullptr || frame.strides == nullptr)
        return thumbnailCacheError("Failed condition frame.planes[0] != nullptr && frame.strides != nullptr");
    if (frame.width <= 0 || frame.height <= 0)
        return thumbnailCacheError("Failed condition frame.width > 0 && frame.height > 0");
    const std::int64_t stride = frame.strides[0];
    if (stride <= 0 || stride < 4 * static_cast<std::int64_t>(frame.width))
        return thumbnailCacheError("Failed condition frame.strides[0] >= 4 * frame.width");
    const std::int64_t size = stride * frame.height;
    if (size > std::numeric_limits<std::int32_t>::max())
        return thumbnailCacheError("Failed condition frame.height * frame.strides[0] <= INT32_MAX");
    bytes = static_cast<std::int32_t>(size);
    return NrResult{};
}

}  // namespace

NrResult storeThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const FrameImage& frame,
                             int frameNumber) {
    bool dbOpen = false;
    bool diskAlmostFull = false;
    NrResult result = database.init(dbOpen, diskAlmostFull);
    if (!result.ok()) return result;
    if (!dbOpen || diskAlmostFull) return NrResult{};
    std::int32_t bytes = 0;
    result = checkFrame(frame, bytes);
    if (!result.ok()) return result;
    return database.addThumbnail(path, frame.width, frame.height, frameNumber, nowUnixMs(), frame.planes[0], bytes);
}

NrResult lookupThumbnailFrame(ThumbnailDatabase& database, const std::string& path, FrameImage& frame,
                              int /*frameNumber*/, bool* found) {
    bool dbOpen = false;
    bool diskAlmostFull = false;
    NrResult result = database.init(dbOpen, diskAlmostFull);
    if (!result.ok()) return result;
    if (!dbOpen) return NrResult{};
    std::int32_t bytes = 0;
    result = checkFrame(frame, bytes);
    if (!result.ok()) return result;

    std::int64_t modified = 0;
    try {
        using namespace std::chrono;
        const auto written = std::filesystem::last_write_time(std::filesystem::path(path));
        // Whole seconds, as the file systems of the hosts report them.
        const auto seconds = floor<std::chrono::seconds>(file_clock::to_sys(written));
        modified = duration_cast<milliseconds>(seconds.time_since_epoch()).count();
    } catch (const std::exception& e) {
        return thumbnailCacheError(fmt::format("Failed to get last modified date: {}", e.what()));
    }
    bool hit = false;
    result = database.getThumbnail(path, frame.width, frame.height, modified, frame.planes[0], bytes, hit);
    if (hit && found) *found = true;
    return result;
}

NrResult storeThumbnailFrame(std::string path, const FrameImage& frame, int frameNumber) {
    return storeThumbnailFrame(ThumbnailDatabase::instance(), path, frame, frameNumber);
}

NrResult lookupThumbnailFrame(std::string path, FrameImage& frame, int frameNumber, bool* found) {
    return lookupThumbnailFrame(ThumbnailDatabase::instance(), path, frame, frameNumber, found);
}
