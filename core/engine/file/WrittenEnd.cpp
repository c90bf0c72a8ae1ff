#include "engine/file/WrittenEnd.h"

bool FileRestWatch::atRest(const HeldFileIdentity& now) const {
    return atRest(now, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
}

bool FileRestWatch::atRest(const HeldFileIdentity& now, std::chrono::system_clock::time_point wallNow,
                           std::chrono::steady_clock::time_point steadyNow) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (now.size != size_ || now.modifiedNs != modifiedNs_) {
        size_ = now.size;
        modifiedNs_ = now.modifiedNs;
        since_ = steadyNow;
    }
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(now.modifiedNs)));
    if (modified <= wallNow) return wallNow - modified >= unfinishedEndSettleTime;
    return steadyNow - since_ >= unfinishedEndSettleTime;
}

bool demuxerReachedFileEnd(const AVFormatContext* demuxer) {
    return demuxer != nullptr && demuxer->pb != nullptr && demuxer->pb->eof_reached != 0;
}

NrResult notYetWrittenResult() { return NrResult(nrSkipped, "", ""); }

bool isNotYetWritten(const NrResult& result) {
    return result.code == nrSkipped && result.message.empty() && result.details.empty();
}
