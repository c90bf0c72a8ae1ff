#include "engine/state/FileAtRest.h"

#include <algorithm>

#include "engine/file/Mp4TopLevelBoxes.h"
#include "engine/file/WrittenEnd.h"

namespace {

// Whether the file holds bytes past the whole top-level boxes its demuxer indexed: its end lies
// within a box, or is a fragment's moof without its media data.
bool endsWithinBox(const nr_file& file) {
    const std::int64_t size = file.heldFile.sizeNow();
    AVIOContext* bytes = nullptr;
    if (size <= 0 || file.heldFile.openBytes(&bytes, file.path, 4096) < 0) return false;
    bool cut = false;
    std::uint32_t lastType = 0;
    unsigned char header[mp4BoxHeaderSize];
    for (std::int64_t at = 0; at < size;) {
        const int wanted = static_cast<int>(std::min<std::int64_t>(size - at, mp4BoxHeaderSize));
        if (avio_seek(bytes, at, SEEK_SET) < 0 || avio_read(bytes, header, wanted) != wanted || wanted < 8) {
            cut = true;
            break;
        }
        std::fill(header + wanted, header + mp4BoxHeaderSize, 0);
        const std::int64_t boxSize = mp4BoxSize(header, lastType);
        if (boxSize <= 0) break;
        if (boxSize > size - at) {
            cut = true;
            break;
        }
        at += boxSize;
    }
    avio_closep(&bytes);
    return cut || lastType == mp4MovieFragmentBox;
}

}  // namespace

bool fileAtRest(const nr_file& file) { return file.heldFile.atRest(file.container.finishedEnd); }

bool endMetIsWrittenEnd(const nr_file& file, const AVFormatContext* demuxer) {
    return demuxerReachedFileEnd(demuxer) || (file.container.indexedWhenOpened && endsWithinBox(file));
}
