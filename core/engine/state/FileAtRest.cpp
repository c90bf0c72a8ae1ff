/*
 * Combines the held file's settled state with the end its container finished, and the demuxer's
 * end with an mp4 cut within a box.
 */
#include "engine/state/FileAtRest.h"

#include "engine/file/WrittenEnd.h"

bool fileAtRest(const nr_file& file) { return file.heldFile.atRest(file.container.finishedEnd); }

bool endMetIsWrittenEnd(const nr_file& file, const AVFormatContext* demuxer) {
    return demuxerReachedFileEnd(demuxer) ||
           (file.container.is(ContainerKind::mp4) && file.heldFile.mp4EndsWithinBox());
}
