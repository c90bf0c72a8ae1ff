#pragma once
// The seek points a reference decode remembers: frames it numbered by counting, each with its time
// stamp, kept sorted and unique by frame number. A frame is taken only when its time stamp differs
// from both neighbours', so that a seek back to it can be synchronised without ambiguity.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct AVFrame;

struct ReferenceAnchor {
    std::int32_t frame = 0;
    std::int64_t pts = 0;
    // The decode time of the key packet the decode that counted the frame had fed last before it
    // (by presentation time): where a seek by decode time lands for a clean decode reaching the
    // frame. None when not known.
    std::optional<std::int64_t> keyDecodeTime;
};

// Every 48th frame and every key frame are anchor candidates.
inline constexpr std::int32_t referenceAnchorSpacing = 48;

class ReferenceAnchorList {
public:
    // A decoded frame the caller dropped without a number: only its time stamp is remembered as the
    // neighbour of the next frame.
    void notePassing(std::int64_t pts);
    // A counted frame, in output order, with the decode time of its key packet where known. A
    // candidate is confirmed when the next frame arrives with another time stamp.
    void observe(std::int32_t frame, std::int64_t pts, bool candidate,
                 std::optional<std::int64_t> keyDecodeTime = std::nullopt);
    // The decode restarts elsewhere (open or seek): no neighbour is known and a pending candidate is
    // dropped.
    void restart();
    void clear();

    // The anchor with the largest frame number not above target; null when there is none.
    const ReferenceAnchor* nearestAtOrBefore(std::int32_t target) const;
    std::size_t size() const { return anchors_.size(); }
    const std::vector<ReferenceAnchor>& items() const { return anchors_; }

private:
    void insert(const ReferenceAnchor& anchor);

    std::vector<ReferenceAnchor> anchors_;
    std::optional<ReferenceAnchor> pending_;
    std::optional<std::int64_t> previousPts_;  // the time stamp of the frame seen last
};

// True for a key frame: the frame flag where FFmpeg has it, else key_frame.
bool referenceFrameIsKey(const AVFrame* frame);
