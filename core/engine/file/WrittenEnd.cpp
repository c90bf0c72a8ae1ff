#include "engine/file/WrittenEnd.h"

bool demuxerReachedFileEnd(const AVFormatContext* demuxer) {
    return demuxer != nullptr && demuxer->pb != nullptr && demuxer->pb->eof_reached != 0;
}

NrResult notYetWrittenResult() { return NrResult(nrSkipped, "", ""); }

bool isNotYetWritten(const NrResult& result) {
    return result.code == nrSkipped && result.message.empty() && result.details.empty();
}
