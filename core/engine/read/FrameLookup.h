#pragma once
// The three ways of finding the decoded frame for a target timestamp: accurate (the frame must
// present the target, verified), fast (a frame close to the target is good enough) and image
// (the one picture of a still). Each comes in two forms: converted into the request's planes,
// or handed out as references to the decoded frame and its hardware sidecar.
#include <cstdint>

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

NrResult findFrameAccurateStrategy(nr_file* file, FrameRequest* request, int frameIndex);
NrResult findFrameAccurateStrategyDecoded(nr_file* file, int frameIndex, AVFrame* outFrame, AVFrame* outHardwareFrame);
NrResult findFrameFastStrategy(nr_file* file, FrameRequest* request, int frameIndex);
NrResult findFrameFastStrategyDecoded(nr_file* file, int frameIndex, AVFrame* outFrame, AVFrame* outHardwareFrame);
NrResult findFrameImageStrategy(nr_file* file, FrameRequest* request);
NrResult findDecodedFrameImageStrategy(nr_file* file, AVFrame* outFrame, AVFrame* outHardwareFrame);

// Validates and converts a frame that must present the target.
NrResult finalizeFrame(nr_file* file, FrameRequest* request, const AVFrame* frame, const AVFrame* sidecar,
                       std::int64_t targetTs, const TimestampRange& accurate, bool verified, bool forward);
// Converts a frame near the target without validation.
NrResult finalizeFrameInaccurate(nr_file* file, FrameRequest* request, const AVFrame* frame, const AVFrame* sidecar,
                                 std::int64_t targetTs);
NrResult finalizeDecodedFrame(nr_file* file, const DecodedFrameSlot& slot, std::int64_t targetTs, AVFrame* outFrame,
                              AVFrame* outHardwareFrame);
NrResult finalizeDecodedFrameInaccurate(nr_file* file, const DecodedFrameSlot& slot, std::int64_t targetTs,
                                        AVFrame* outFrame, AVFrame* outHardwareFrame);
// New references to the slot's frame (and sidecar, when asked for and present).
NrResult refSlotFramesToOutput(const DecodedFrameSlot& slot, AVFrame* outFrame, AVFrame* outHardwareFrame);
NrResult noDecodableFramesResult(const nr_file* file);
// Best effort timestamp, else pts, else 0 (also for an empty slot).
std::int64_t presentationTimestampOf(const DecodedFrameSlot& slot);
