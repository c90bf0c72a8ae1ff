/*
 * Reads whole top-level boxes into memory once and serves their bytes from there afterwards. The
 * walk in learn goes on from walkedEnd_ and hands each box to keep, which appends its bytes to one
 * buffer and records as runs where they lie in the file. A later copy finds the run by binary
 * search. One mutex guards this state, and learn holds it while it reads the file.
 */
#include "engine/file/Mp4KnownBoxes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/file/Mp4TopLevelBoxes.h"

bool Mp4KnownBoxes::keep(const FileByteReader& read, std::int64_t start, std::int64_t length) {
    // True here means passed over, not failed: learn moves on past the box, and copy treats its
    // bytes as unknown.
    if (length <= 0 || length > keptBoxCap || bytes_.size() + static_cast<std::size_t>(length) > keptBytesCap)
        return true;
    const std::size_t at = bytes_.size();
    bytes_.resize(at + static_cast<std::size_t>(length));
    if (!read(start, bytes_.data() + at, static_cast<std::size_t>(length))) {
        // Taking back the grown bytes keeps the buffer in step with the runs. The false stops the
        // walk before walkedEnd_ moves, so the next learn tries this box again.
        bytes_.resize(at);
        return false;
    }
    // A box that follows the last one kept extends its run.
    if (!runs_.empty() && runs_.back().start + runs_.back().length == start)
        runs_.back().length += length;
    else
        runs_.push_back(Run{start, length, at});
    return true;
}

void Mp4KnownBoxes::learn(const FileByteReader& read, std::int64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    walkMp4TopLevelBoxes(read, walkedEnd_, size, [&](const Mp4TopLevelBox& box) {
        if (!box.whole) return false;
        // The media data's header alone: the demuxer skips its body when it looks for the boxes.
        const std::int64_t kept = box.type == mp4MediaDataBox
                                      ? std::min<std::int64_t>(box.size, static_cast<std::int64_t>(mp4BoxHeaderSize))
                                      : box.size;
        // For 1000 bytes of media data at 500, bytes 500 to 515 are kept and the walk goes on at
        // 1500, so the next box kept starts a run of its own.
        if (!keep(read, box.start, kept)) return false;
        walkedEnd_ = box.start + box.size;
        return true;
    });
}

std::size_t Mp4KnownBoxes::copy(std::int64_t offset, unsigned char* bytes, std::size_t length,
                                std::int64_t& unknownUntil) const {
    std::lock_guard<std::mutex> lock(mutex_);
    unknownUntil = std::numeric_limits<std::int64_t>::max();
    // The last run starting at or before the offset, and the one after it.
    auto after = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                  [](std::int64_t at, const Run& run) { return at < run.start; });
    if (after != runs_.end()) unknownUntil = after->start;
    if (after == runs_.begin()) return 0;
    const Run& run = *(after - 1);
    if (offset >= run.start + run.length) return 0;
    const std::int64_t within = offset - run.start;
    // A run of 50 bytes at 100, asked for 40 bytes at 130, gives the 20 it has left.
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), run.length - within));
    std::memcpy(bytes, bytes_.data() + run.at + static_cast<std::size_t>(within), count);
    return count;
}

std::size_t Mp4KnownBoxes::keptBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}
