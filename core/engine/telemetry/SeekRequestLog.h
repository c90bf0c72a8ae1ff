#pragma once
// The support logs of frame requests: one "[SEEK]" summary per distinct kind of request and file
// (at most 32 kinds, then one suppression line), and the line of an accurate lookup that took a
// second or more.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/state/DecodePosition.h"

struct nr_file;
struct VideoDecoderState;

inline constexpr std::size_t seekLogSignatureLimit = 32;

void logSeekRequestSummary(nr_file* file, VideoDecoderState& state, const std::vector<SeekEvent>& events,
                           int frameIndex, std::int64_t requestedTs, int strategy, int resultCode);

// Logs on destruction when the lookup took 1000 ms or more; never throws.
class ScopedSlowAccurateFrameLog {
public:
    ScopedSlowAccurateFrameLog(const std::string& path, std::int32_t fileId, std::int32_t streamIndex,
                               std::int32_t requestedFrame, const char* outputKind,
                               std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
    ~ScopedSlowAccurateFrameLog();
    ScopedSlowAccurateFrameLog(const ScopedSlowAccurateFrameLog&) = delete;
    ScopedSlowAccurateFrameLog& operator=(const ScopedSlowAccurateFrameLog&) = delete;

private:
    const std::string& path_;
    std::int32_t fileId_;
    std::int32_t streamIndex_;
    std::int32_t requestedFrame_;
    const char* outputKind_;
    std::chrono::steady_clock::time_point start_;
};
