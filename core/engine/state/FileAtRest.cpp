#include "engine/state/FileAtRest.h"

#include "engine/file/WrittenEnd.h"

bool fileAtRest(const nr_file& file) { return file.heldFile.atRest(file.container.finishedEnd); }

bool endMetIsWrittenEnd(const nr_file& file, const AVFormatContext* demuxer) {
    return file.container.indexedWhenOpened || demuxerReachedFileEnd(demuxer);
}
