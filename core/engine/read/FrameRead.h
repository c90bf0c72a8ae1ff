#pragma once
// The engine's entry points for one video frame: find the frame by number and convert it into the
// request's planes, or hand back references to the decoded frame for a later conversion. The
// caller serialises all requests on one nr_file; no lock is taken here.
#include <cstdint>
#include <functional>

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

struct ZelkorFrameDecodeTelemetry;

NrResult& readNrVideoFrame(NrResult& out, nr_file* file, FrameRequest* request, int frameIndex);
// outFrame is required; outHardwareFrame and outTelemetry may be null.
NrResult& readNrVideoFrameDecodedImpl(NrResult& out, nr_file* file, FrameRequest* request, int frameIndex,
                                      AVFrame* outFrame, AVFrame* outHardwareFrame,
                                      ZelkorFrameDecodeTelemetry* outTelemetry);

// The strategy choice of a request, run again by the software retry.
using FrameStrategyDispatch = std::function<void(NrResult&)>;

// One retry in software after a lookup failed (code 1 or 4) while hardware decode was in use.
NrResult retryWithSoftwareDecodeAfterRuntimeHardwareFailure(NrResult& out, nr_file* file, DecodePosition* position,
                                                            NrResult&& previous, bool hardwareInUse,
                                                            std::int64_t targetTimestamp, int frameIndex,
                                                            const FrameStrategyDispatch& dispatch,
                                                            AVFrame* outFrame = nullptr,
                                                            AVFrame* outHardwareFrame = nullptr);

// The per-file moving averages of the cost of one decoded frame and of one seek, in ms.
void updateDecodeCostAverages(VideoDecoderState& state, int requestStrategy, int resultCode);
