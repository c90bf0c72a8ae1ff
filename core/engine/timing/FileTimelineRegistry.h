#pragma once
// The timelines of the files this process has examined, one per file content, so that every
// decoding object of a file (video, audio, thumbnails) shares the one examination instead of
// reading the file again. A file is known by where it lives (device and inode), its size, its
// modification time and a fingerprint of its bytes: a file written over or grown is a new file.
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/state/TimelineSegments.h"

struct FileTimelineKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    std::uint64_t fingerprint = 0;

    auto operator<=>(const FileTimelineKey&) const = default;
};

// The file's timeline; `examine` works it out on the first call for the key. Callers that ask for
// the same file at the same time wait for that one examination. The latest files are kept.
std::shared_ptr<const FileTimeline> sharedFileTimeline(const FileTimelineKey& key,
                                                       const std::function<FileTimeline()>& examine);
