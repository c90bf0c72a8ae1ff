/*
 * Checks frames and file identities and turns the database's results into what the importer gets.
 * Both directions first call init on the database and treat an unavailable cache as plain success,
 * then check the frame, then store or fetch the blob of its first plane. The overloads differ only
 * in where the database and the source come from: the process-wide instance or a given one, and a
 * given identity or the file the path names now.
 */
#include "foundation/ThumbnailCache.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <cstdint>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "foundation/ThumbnailDatabase.h"
#include "foundation/UnixClock.h"

namespace {

// The frame must be bgra32 with a first plane that holds at least 4 bytes per pixel in each row;
// bytes is the plane's size, height x row stride.
NrResult checkFrame(const FrameImage& frame, std::int32_t& bytes) {
    if (frame.format != ZelPixelFormat::BGRA_32)
        return thumbnailCacheError("Failed condition frame.format == ZelPixelFormat::BGRA_32");
    if (frame.planes == nullptr || frame.planes[0] == nullptr || frame.strides == nullptr)
        return thumbnailCacheError("Failed condition frame.planes[0] != nullptr && frame.strides != nullptr");
    if (frame.width <= 0 || frame.height <= 0)
        return thumbnailCacheError("Failed condition frame.width > 0 && frame.height > 0");
    // Widened to 64 bits before the multiplication so that the size cannot overflow ahead of the
    // limit test. A 1920 x 1080 frame with a stride of 7680 gives 8,294,400 bytes; a negative
    // stride is refused.
    const std::int64_t stride = frame.strides[0];
    if (stride <= 0 || stride < 4 * static_cast<std::int64_t>(frame.width))
        return thumbnailCacheError("Failed condition frame.strides[0] >= 4 * frame.width");
    const std::int64_t size = stride * frame.height;
    if (size > std::numeric_limits<std::int32_t>::max())
        return thumbnailCacheError("Failed condition frame.height * frame.strides[0] <= INT32_MAX");
    bytes = static_cast<std::int32_t>(size);
    return NrResult{};
}

// The text of the source column: device, inode, size and modification time in nanoseconds.
std::string sourceText(const ThumbnailSource& source) {
    // Compared as text, so a change of this format makes all rows stored earlier mismatch; they
    // are then deleted as their keys are looked up.
    return fmt::format("{}:{}:{}:{}", source.device, source.inode, source.size, source.modifiedNs);
}

// The last write time in whole seconds, as milliseconds since 1970, as the file systems of the
// hosts report it.
std::int64_t modifiedWholeSecondsMs(const ThumbnailSource& source) {
    // Division truncates towards zero, so negative times are corrected to round down:
    // -1,500,000,000 ns gives -1, then -2, and so -2000 ms. A positive time needs no correction:
    // 1,999,999,999 ns gives 1000 ms.
    std::int64_t seconds = source.modifiedNs / 1'000'000'000;
    if (source.modifiedNs < 0 && source.modifiedNs % 1'000'000'000 != 0) --seconds;
    return seconds * 1000;
}

NrResult sourceOfPath(const std::string& path, ThumbnailSource& source) {
    if (pathFileIdentity(path, source)) return NrResult{};
    // errno is read straight after the failed call, before another call can overwrite it.
    const std::error_code error(errno, std::generic_category());
    return thumbnailCacheError(fmt::format("Failed to get last modified date: {}: {}", error.message(), path));
}

// The one report that the cache cannot be written, with its path and what the user can do; every
// other result as it is.
NrResult withUnwritableAdvice(ThumbnailDatabase& database, NrResult result) {
    // Only the call that finds the cache unwritable returns this title; later init calls succeed
    // with the cache closed, so the advice appears once. The queries below lock the database's
    // mutex, so this must run after the database call has returned.
    if (result.ok() || result.message != ThumbnailDatabase::unwritableTitle) return result;
    const std::filesystem::path file = database.unwritableFile();
    if (database.unwritableForLackOfSpace()) {
        result.details += fmt::format(
            "\n\nThe disk that holds the thumbnail cache {} is full, so thumbnails are made without it until the "
            "host application is restarted. Free some space on the disk of {}, then restart the host application.",
            file.string(), file.parent_path().string());
        return result;
    }
    result.details += fmt::format(
        "\n\nThe thumbnail cache {} cannot be written, so thumbnails are made without it until the host "
        "application is restarted. Make sure your user account may write to this file and to its folder {} (or "
        "delete the file), then restart the host application.",
        file.string(), file.parent_path().string());
    return result;
}

}  // namespace

NrResult storeThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const ThumbnailSource& source,
                             const FrameImage& frame, int frameNumber) {
    bool dbOpen = false;
    bool diskAlmostFull = false;
    NrResult result = database.init(dbOpen, diskAlmostFull);
    if (!result.ok()) return withUnwritableAdvice(database, std::move(result));
    // Checked before the frame, so without a usable cache a bad frame raises no error. The init
    // call that discovers the nearly full disk returns its notice as a failed result above; later
    // calls stop quietly here.
    if (!dbOpen || diskAlmostFull) return NrResult{};
    std::int32_t bytes = 0;
    result = checkFrame(frame, bytes);
    if (!result.ok()) return result;
    return withUnwritableAdvice(database, database.addThumbnail(path, frame.width, frame.height, frameNumber,
                                                                nowUnixMs(), frame.planes[0], bytes,
                                                                sourceText(source)));
}

NrResult lookupThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const ThumbnailSource& source,
                              FrameImage& frame, int /*frameNumber*/, bool* found) {
    bool dbOpen = false;
    bool diskAlmostFull = false;
    NrResult result = database.init(dbOpen, diskAlmostFull);
    if (!result.ok()) return withUnwritableAdvice(database, std::move(result));
    // Only a closed cache ends the lookup: with a nearly full disk, frames already stored still
    // answer.
    if (!dbOpen) return NrResult{};
    std::int32_t bytes = 0;
    result = checkFrame(frame, bytes);
    if (!result.ok()) return result;
    bool hit = false;
    result = database.getThumbnail(path, frame.width, frame.height, modifiedWholeSecondsMs(source), sourceText(source),
                                   frame.planes[0], bytes, hit);
    if (hit && found) *found = true;
    return withUnwritableAdvice(database, std::move(result));
}

NrResult storeThumbnailFrame(ThumbnailDatabase& database, const std::string& path, const FrameImage& frame,
                             int frameNumber) {
    // A frame whose file cannot be found is stored under no file and never answers.
    ThumbnailSource source;
    if (!pathFileIdentity(path, source)) source = ThumbnailSource{};
    return storeThumbnailFrame(database, path, source, frame, frameNumber);
}

NrResult lookupThumbnailFrame(ThumbnailDatabase& database, const std::string& path, FrameImage& frame,
                              int frameNumber, bool* found) {
    ThumbnailSource source;
    NrResult result = sourceOfPath(path, source);
    // Unlike the store above, a lookup without a file identity fails, because there is nothing to
    // match a row against.
    if (!result.ok()) return result;
    return lookupThumbnailFrame(database, path, source, frame, frameNumber, found);
}

NrResult storeThumbnailFrame(std::string path, const ThumbnailSource& source, const FrameImage& frame,
                             int frameNumber) {
    return storeThumbnailFrame(ThumbnailDatabase::instance(), path, source, frame, frameNumber);
}

NrResult lookupThumbnailFrame(std::string path, const ThumbnailSource& source, FrameImage& frame, int frameNumber,
                              bool* found) {
    return lookupThumbnailFrame(ThumbnailDatabase::instance(), path, source, frame, frameNumber, found);
}
