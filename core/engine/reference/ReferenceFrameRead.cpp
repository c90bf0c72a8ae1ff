#include "engine/reference/ReferenceFrameRead.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/file/FfmpegHelpers.h"
#include "engine/file/WrittenEnd.h"
#include "engine/state/NrFile.h"
#include "engine/reference/ReferenceConversion.h"
#include "engine/reference/ReferenceDecodeSession.h"
#include "engine/reference/ReferenceSessionRegistry.h"
#include "engine/state/TimestampRange.h"
#include "engine/state/WrittenEndRecord.h"
#include "foundation/Logger.h"

namespace {

constexpr const char* logFunction = "readNrVideoFrameReference";
// Earlier anchors tried when an anchor cannot be reached from a clean decode point.
constexpr int maxBackups = 3;

struct ReadCost {
    std::int32_t frame = 0;
    std::uint32_t decoded = 0;
    std::int64_t baseline() const { return std::int64_t(frame) + 1; }
    std::uint64_t saved() const { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, baseline() - decoded)); }
};

// One read of a locked session.
class ReferenceRead {
public:
    ReferenceRead(nr_file& file, FrameRequest* request, ReferenceDecodeSession& s, AVFrame* work, std::int32_t frame)
        : file_(file), request_(request), s_(s), work_(work), cost_{frame, 0} {}

    NrResult run(std::int32_t stream) {
        stream_ = stream;
        s_.counters.requests += 1;
        // The file has grown past the end the session met: what it decoded there goes with it. An
        // unfinished end whose file has kept its size and come to rest since is finished.
        if (followEndMet(s_.writtenEnd, file_) == EndMetNow::grownPast) ReferenceDecodeSession::close(s_);
        if (!s_.isOpen()) {
            NrResult opened = ReferenceDecodeSession::open(file_, s_, stream);
            if (!opened.ok()) return opened;
        }
        const std::int32_t frame = cost_.frame;
        if (frame < s_.nextFrame) {
            seekToAnchorAtOrBefore(frame);
            if (anchor_ < 0) return replay("replay");
        }
        return forward();
    }

private:
    // Seeks to the nearest anchor at or before the frame (frame 0 is left to a replay); anchor_
    // stays -1 when there is none or the seek failed.
    void seekToAnchorAtOrBefore(std::int32_t frame) {
        anchor_ = -1;
        const ReferenceAnchor* anchor = s_.anchors.nearestAtOrBefore(frame);
        if (anchor == nullptr || anchor->frame <= 0) return;
        s_.counters.anchorAttempts += 1;
        const ReferenceAnchor chosen = *anchor;
        if (ReferenceDecodeSession::seekToAnchor(file_, s_, chosen).ok()) {
            anchor_ = chosen.frame;
            s_.counters.anchorHits += 1;
        }
    }

    NrResult forward() {
        int backups = 0;
        for (;;) {
            std::int32_t number = -1;
            NrResult decoded = ReferenceDecodeSession::decodeOneFrame(file_, s_, work_, &number, &cost_.decoded);
            if (decoded.code == nrEof && reopenPastIndex()) continue;
            if (decoded.code == nrEof && streamEndUnfinished()) return notYetWritten();
            if (!decoded.ok()) {
                // Damage met after a seek, in this read or in the decode an earlier read left off.
                if (s_.damagedAfterSeek) {
                    s_.counters.anchorFallbacks += 1;
                    return replay("anchor_fallback_replay");
                }
                if (anchor_ < 0) return decoded;
                s_.counters.anchorFallbacks += 1;
                // The anchor lay before the first clean decode point the seek reached: back up to
                // an earlier anchor, a few times, before decoding from the start.
                if (s_.syncMissedCleanPoint && backups < maxBackups) {
                    ++backups;
                    seekToAnchorAtOrBefore(anchor_ - 1);
                    if (anchor_ >= 0) continue;
                }
                return replay("anchor_fallback_replay");
            }
            if (number == cost_.frame) {
                if (beyondWrittenEnd()) {
                    // The end of an index behind the file: read on from a new one, as past its end.
                    if (reopenPastIndex()) continue;
                    return notYetWritten();
                }
                // After a seek the frame may be built on a damaged picture the decoder still holds.
                if (!ReferenceDecodeSession::takePendingPictures(file_, s_, &cost_.decoded).ok()) {
                    s_.counters.anchorFallbacks += 1;
                    return replay("anchor_fallback_replay");
                }
                s_.counters.cumulativeSaved += cost_.saved();
                logForward();
                return convertReferenceFrameToRequest(file_, request_, s_, work_);
            }
            if (number > cost_.frame) {
                if (anchor_ < 0)
                    return nrUnknownError(&file_, "Reference decode overshot requested frame {}", cost_.frame);
                s_.counters.anchorFallbacks += 1;
                return replay("anchor_fallback_replay");
            }
        }
    }

    // The stream ended where the demuxer's index of the file ended, or the frame lies at that end,
    // and the file has grown since (a fragmented MP4 written on): a session opened anew on what the
    // file holds now goes on from the nearest anchor found so far (the same bytes give the same
    // frames), or from the start. Once per read.
    bool reopenPastIndex() {
        if (reopenedPastIndex_ || !s_.isOpen() || !indexBehindFile(s_.writtenEnd, file_)) return false;
        reopenedPastIndex_ = true;
        const ReferenceAnchorList anchors = s_.anchors;
        const std::int32_t stream = s_.requestedStream >= 0 ? s_.requestedStream : stream_;
        if (!ReferenceDecodeSession::open(file_, s_, stream).ok()) return false;
        ZEL_LOG_FN(zlog::info, logFunction,
                   "[FILE] nr_file#{} '{}' grew past what the reference decode's demuxer indexed; reading on from a "
                   "new index",
                   file_.id, stripExtendedPathPrefix(file_.path));
        s_.anchors = anchors;
        seekToAnchorAtOrBefore(cost_.frame);
        return true;
    }

    NrResult replay(const char* mode) {
        NrResult replayed = ReferenceDecodeSession::replayToFrame(file_, s_, cost_.frame, work_, &cost_.decoded);
        if (replayed.code == nrEof && streamEndUnfinished()) return notYetWritten();
        if (!replayed.ok()) return replayed;
        if (beyondWrittenEnd()) return notYetWritten();
        s_.counters.replays += 1;
        s_.counters.cumulativeSaved += cost_.saved();
        logReplay(mode);
        return convertReferenceFrameToRequest(file_, request_, s_, work_);
    }

    // The picture decoded may be cut short, or stand in for pictures not written yet: the file is
    // still being written where the session met its end (a picture without a time included).
    bool beyondWrittenEnd() const {
        return !mayAnswer(s_.writtenEnd, frameTimestampWithSource(work_).timestamp);
    }

    // The stream ended at an end the file's writer may not have got past yet.
    bool streamEndUnfinished() const { return !mayAnswer(s_.writtenEnd, AV_NOPTS_VALUE); }

    // A picture the file may not completely hold yet: not answered, without a message; the host
    // asks again later. The session keeps its place: a later read seeks back to an anchor.
    NrResult notYetWritten() const {
        ZEL_LOG_FN(zlog::debug, logFunction,
                   "[FILE] nr_file#{} frame {} lies at the end of '{}' that is still being written; not answered",
                   file_.id, cost_.frame, stripExtendedPathPrefix(file_.path));
        av_frame_unref(work_);
        return notYetWrittenResult();
    }

    void logForward() const {
        if (!referenceAnchorLogEnabled()) return;
        const ReferenceDecodeCounters& c = s_.counters;
        ZEL_LOG_FN(zlog::info, logFunction,
                   "REF_ANCHOR req={} frame={} mode={} anchor_frame={} anchors={} decoded={} baseline={} saved={} "
                   "cum_saved={} anchor_hit_rate={}/{} fallbacks={}",
                   c.requests, cost_.frame, anchor_ >= 0 ? "anchor" : "forward", anchor_, s_.anchors.size(),
                   cost_.decoded, cost_.baseline(), cost_.saved(), c.cumulativeSaved, c.anchorHits, c.anchorAttempts,
                   c.anchorFallbacks);
    }

    void logReplay(const char* mode) const {
        if (!referenceAnchorLogEnabled()) return;
        const ReferenceDecodeCounters& c = s_.counters;
        if (std::string_view(mode) == "replay") {
            ZEL_LOG_FN(zlog::info, logFunction,
                       "REF_ANCHOR req={} frame={} mode=replay anchors={} decoded={} baseline={} saved={} cum_saved={} "
                       "anchor_hit_rate={}/{}",
                       c.requests, cost_.frame, s_.anchors.size(), cost_.decoded, cost_.baseline(), cost_.saved(),
                       c.cumulativeSaved, c.anchorHits, c.anchorAttempts);
            return;
        }
        ZEL_LOG_FN(zlog::info, logFunction,
                   "REF_ANCHOR req={} frame={} mode=anchor_fallback_replay anchor_frame={} anchors={} decoded={} "
                   "baseline={} saved={} cum_saved={} anchor_hit_rate={}/{} fallbacks={} replays= {}",
                   c.requests, cost_.frame, anchor_, s_.anchors.size(), cost_.decoded, cost_.baseline(), cost_.saved(),
                   c.cumulativeSaved, c.anchorHits, c.anchorAttempts, c.anchorFallbacks, c.replays);
    }

    nr_file& file_;
    FrameRequest* request_;
    ReferenceDecodeSession& s_;
    AVFrame* work_;
    ReadCost cost_;
    std::int32_t anchor_ = -1;
    std::int32_t stream_ = -1;
    bool reopenedPastIndex_ = false;
};

}  // namespace

bool referenceAnchorLogEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZELKOR_REF_ANCHOR_LOG");
        return value != nullptr && std::string_view(value) != "0";
    }();
    return enabled;
}

NrResult readNrVideoFrameReference(nr_file& file, FrameRequest* request, int frame) {
    if (request == nullptr) return nrUnknownError(&file, "{}", "Reference decode got null frame opts");
    frame = std::max(frame, 0);
    const std::int32_t opened = file.nr_video_stream.handles.streamIndex;
    const std::int32_t stream = opened >= 0 ? opened : file.header.videoStream;
    ReferenceDecodeSession* session = referenceDecodeSessions(file, stream);
    std::unique_ptr<AVFrame, AVFrameDeleter> work(av_frame_alloc());
    if (session == nullptr || work == nullptr) return NrResult(nrOutOfMemory, "", "");
    std::lock_guard<std::mutex> lock(session->lock);
    return ReferenceRead(file, request, *session, work.get(), frame).run(stream);
}
