#include "engine/state/FileAtRest.h"

#include <algorithm>

#include "engine/file/Mp4TopLevelBoxes.h"
#include "engine/file/WrittenEnd.h"

namespace {

// Whether the file holds bytes past the whole top-level boxes its demuxer indexed: its end lies
// within a box, or is a fragment's moof without its media data.
bool endsWithinBox(const nr_file& file) {
    const std::int64_t size = file.heldFile.sizeNow();
    HeldBytes bytes(file.heldFile);
    if (size <= 0 || bytes.open(file.path, 4096) < 0) return false;
    const Mp4TopLevelWalk walk = walkMp4TopLevelBoxes(byteContextReader(bytes.get()), 0, size);
    return walk.cut() || walk.lastType == mp4MovieFragmentBox;
}

}  // namespace

bool fileAtRest(const nr_file& file) { return file.heldFile.atRest(file.container.finishedEnd); }

bool endMetIsWrittenEnd(const nr_file& file, const AVFormatContext* demuxer) {
    return demuxerReachedFileEnd(demuxer) || (file.container.indexedWhenOpened && endsWithinBox(file));
}
