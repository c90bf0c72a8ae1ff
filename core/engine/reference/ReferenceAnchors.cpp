/*
 * Builds the sorted anchor list in two steps: observe holds a candidate as pending, and the
 * following frame's time stamp either confirms it into the list or discards it. The last time
 * stamp seen links the calls, so frames must be reported in output order.
 */
#include "engine/reference/ReferenceAnchors.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

void ReferenceAnchorList::notePassing(std::int64_t pts) {
    if (pending_ && pts == pending_->pts) pending_.reset();
    previousPts_ = pts;
}

void ReferenceAnchorList::observe(std::int32_t frame, std::int64_t pts, bool candidate,
                                  std::optional<std::int64_t> keyDecodeTime) {
    if (pending_) {
        if (pts != pending_->pts) insert(*pending_);
        pending_.reset();
    }
    const bool sharedWithPrevious = previousPts_ && *previousPts_ == pts;
    // After a restart there is no previous time stamp, so the first frame passes this test.
    if (candidate && pts != AV_NOPTS_VALUE && !sharedWithPrevious)
        pending_ = ReferenceAnchor{frame, pts, keyDecodeTime};
    previousPts_ = pts;
}

void ReferenceAnchorList::restart() {
    pending_.reset();
    previousPts_.reset();
}

void ReferenceAnchorList::clear() {
    anchors_.clear();
    restart();
}

const ReferenceAnchor* ReferenceAnchorList::nearestAtOrBefore(std::int32_t target) const {
    // With anchors 0, 48 and 96, target 60 finds 96 as the first above it and returns 48. The
    // pointer refers into the vector, so a later insert or clear can invalidate it.
    auto after = std::upper_bound(anchors_.begin(), anchors_.end(), target,
                                  [](std::int32_t t, const ReferenceAnchor& a) { return t < a.frame; });
    return after == anchors_.begin() ? nullptr : &*(after - 1);
}

void ReferenceAnchorList::insert(const ReferenceAnchor& anchor) {
    auto at = std::lower_bound(anchors_.begin(), anchors_.end(), anchor.frame,
                               [](const ReferenceAnchor& a, std::int32_t f) { return a.frame < f; });
    // A frame counted again after a seek keeps its first anchor.
    if (at != anchors_.end() && at->frame == anchor.frame) return;
    anchors_.insert(at, anchor);
}

bool referenceFrameIsKey(const AVFrame* frame) {
#if ZELKOR_HAVE_FRAME_FLAG_KEY
    return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return frame->key_frame != 0;
#endif
}
