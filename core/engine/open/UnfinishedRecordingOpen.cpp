#include "engine/open/UnfinishedRecordingOpen.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

#include "engine/file/HeldMediaFile.h"
#include "engine/file/Mp4TopLevelBoxes.h"
#include "engine/state/FileAtRest.h"

namespace {

constexpr std::uint32_t boxType(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// The boxes an MP4 or QuickTime file starts with, as their writers lay them out.
bool startsMp4(std::uint32_t type) {
    return type == mp4FileTypeBox || type == boxType("wide") || type == boxType("free") || type == boxType("mdat");
}

// A writer leaves the media data's size 0 (in 32 bits, or in the 64 bits after a 32-bit 1) until it
// stops and knows it.
bool sizeStillToCome(const unsigned char* header) {
    const auto zero = [](const unsigned char* bytes, int count) {
        return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
    };
    const bool large = zero(header, 3) && header[3] == 1;
    return zero(header, 4) || (large && zero(header + 8, 8));
}

// The walk gives up after this many boxes (a fragmented file, whose moov comes first, stops it at once).
constexpr int topLevelBoxesWalked = 4096;

// The failures the container or the libraries give a file they cannot read, not a system error, a
// changed file or a refused option.
bool containerFailure(const NrResult& failure) {
    return failure.details == unsupportedFileAdvice || failure.message.rfind(kUnexpectedIssueTitle, 0) == 0;
}

}  // namespace

bool mp4IndexNotWrittenYet(const nr_file* file) {
    AVIOContext* input = nullptr;
    if (!file->heldFile.held() || file->heldFile.openBytes(&input, file->path, 4096) < 0) return false;
    const std::int64_t size = avio_size(input);
    bool unfinished = false;
    std::int64_t at = 0;
    for (int box = 0; box < topLevelBoxesWalked && at < size; ++box) {
        unsigned char header[mp4BoxHeaderSize] = {};
        if (avio_seek(input, at, SEEK_SET) < 0 || avio_read(input, header, static_cast<int>(sizeof header)) < 8) break;
        std::uint32_t type = 0;
        const std::int64_t boxSize = mp4BoxSize(header, type);
        if (box == 0 && !startsMp4(type)) break;
        if (type == boxType("mdat") && sizeStillToCome(header)) {
            unfinished = true;
            break;
        }
        // A whole moov: the index is written. A box cut short (its size written): a file cut, not
        // a recording's placeholder.
        if (boxSize <= 0 || boxSize > size - at || type == boxType("moov")) break;
        at += boxSize;
    }
    avio_closep(&input);
    return unfinished;
}

NrResult unfinishedRecordingOr(const nr_file* file, NrResult failure) {
    if (file == nullptr || failure.ok() || !containerFailure(failure)) return failure;
    HeldFileIdentity now;
    if (!file->heldFile.identityNow(now)) return failure;
    const bool indexMissing = mp4IndexNotWrittenYet(file);
    if (!indexMissing && fileAtRest(*file)) return failure;
    const char* shown = stripExtendedPathPrefix(file->path);
    const char* why = indexMissing ? "its recorder writes the index of its pictures only when the recording stops"
                                   : "it was written moments ago, and its recorder has not yet written what is "
                                     "needed to read it";
    return nrResultMessage(nrError, fmt::format("Failed to open file {}", shown),
                           fmt::format("{} is a recording that is not finished: {}. Import it again once the "
                                       "recording has stopped. A recording cut short by a crash lacks that for "
                                       "good: have it repaired first.",
                                       shown, why));
}
