#include "engine/file/WrittenEnd.h"

bool demuxerReachedFileEnd(const AVFormatContext* demuxer) {
    return demuxer != nullptr && demuxer->pb != nullptr && demuxer->pb->eof_reached != 0;
}

bool demuxerStoppedShortOfFile(const AVFormatContext* demuxer) {
    if (!demuxerReachedFileEnd(demuxer) || demuxer->pb->error != 0) return false;
    // The size the input sees now: the file's, or the part of it the input was opened on.
    const std::int64_t size = avio_size(demuxer->pb);
    return size > 0 && demuxer->pb->pos < size;
}

NrResult notYetWrittenResult() { return NrResult(nrSkipped, "", ""); }

bool isNotYetWritten(const NrResult& result) {
    return result.code == nrSkipped && result.message.empty() && result.details.empty();
}
