/*
 * Builds a folder of trimmed telemetry files under one shared byte budget. The old destination is
 * removed before anything else; then the source's telemetry files are sorted newest first and each
 * has its tail copied while budget remains, so the oldest files are the ones shortened or left
 * out. Removal reports trouble only to the log, while creation also turns exceptions into a false
 * result.
 */
#include "TelemetrySnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/Logger.h"

namespace {

// The modification time is stored with the path, so the sort compares fixed values even while a
// writer is still appending.
struct TelemetryFile {
    std::filesystem::path path;
    std::filesystem::file_time_type written;
};

// Loops because pread may return fewer bytes than asked. Reaching the end early, as when the file
// has shrunk, counts as failure, so a partly filled buffer is never used.
bool readAt(int fd, char* data, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, data, count, offset);
        if (got <= 0) return false;
        data += got;
        count -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

bool writeAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, data, count);
        if (put <= 0) return false;
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool isTelemetryFile(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    // symlink_status looks at the entry itself, so a link to a regular file is refused too.
    if (entry.symlink_status(error).type() != std::filesystem::file_type::regular) return false;
    const std::string name = entry.path().filename().string();
    return entry.path().extension() == ".ndjson" && name.size() >= 16 &&
           name.find(" Frame Telemetry") != std::string::npos;
}

}  // namespace

std::uint64_t copyFileTailLines(const std::string& source, const std::string& destination, std::uint64_t budget) {
    if (budget == 0) return 0;
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a FIFO,
    // which the regular-file test below then rejects.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return 0;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(in);
        return 0;
    }
    // The size is taken once: lines that a writer appends meanwhile are not part of the snapshot.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t count = std::min(size, budget);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    const bool read = readAt(in, bytes.data(), bytes.size(), static_cast<off_t>(size - count));
    ::close(in);
    if (!read) return 0;

    std::string_view text(bytes);
    if (count < size) {
        // A cut start may lie inside a line, so everything through the first feed goes. With
        // "ab\ncd\nef\n" (9 bytes) and a budget of 5, the read starts at offset 4 and gives
        // "d\nef\n"; "ef\n" is kept and 3 is returned.
        const auto firstFeed = text.find('\n');
        if (firstFeed == std::string_view::npos) return 0;
        text.remove_prefix(firstFeed + 1);
    }
    // Text after the last feed may be a line still being written, so it is dropped. Without a
    // whole line the destination is not even created.
    const auto lastFeed = text.rfind('\n');
    if (lastFeed == std::string_view::npos) return 0;
    text = text.substr(0, lastFeed + 1);
    if (text.empty()) return 0;

    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) return 0;
    bool ok = writeAll(out, text.data(), text.size());
    // The close comes first in the expression so that it also runs after a failed write; its own
    // error counts, since some write errors show only there.
    ok = ::close(out) == 0 && ok;
    return ok ? text.size() : 0;
}

void removeSupportFrameTelemetryBundleSnapshot(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code error;
    // Testing the link itself means that a dangling link still counts as present and is removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return;
    std::filesystem::remove_all(folder, error);
    if (error)
        ZEL_LOG_FN(zlog::warning, "removeSupportFrameTelemetryBundleSnapshot",
                   "[TELEMETRY] failed to remove support bundle snapshot: {}", error.message());
}

bool createSupportFrameTelemetryBundleSnapshot(const std::string& source, const std::string& destination) {
    removeSupportFrameTelemetryBundleSnapshot(destination);
    if (source.empty() || destination.empty()) return false;
    try {
        if (!std::filesystem::is_directory(source)) return true;
        std::vector<TelemetryFile> files;
        for (const auto& entry : std::filesystem::directory_iterator(source)) {
            if (isTelemetryFile(entry)) files.push_back({entry.path(), entry.last_write_time()});
        }
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.written > b.written; });
        if (files.empty()) return true;

        std::filesystem::create_directories(destination);
        std::uint64_t budget = kTelemetrySnapshotBudget;
        for (const TelemetryFile& file : files) {
            if (budget == 0) break;
            const std::uint64_t written = copyFileTailLines(
                file.path.string(), (std::filesystem::path(destination) / file.path.filename()).string(), budget);
            // Only bytes really written are charged: after a file of 50000000 bytes, 12914560
            // remain for the older ones. The min keeps the unsigned budget from wrapping below
            // zero.
            budget -= std::min(written, budget);
        }
        return true;
    } catch (const std::exception& e) {
        ZEL_LOG_FN(zlog::warning, "createSupportFrameTelemetryBundleSnapshot",
                   "[TELEMETRY] failed to prepare support bundle snapshot: {}", e.what());
        return false;
    }
}
