#pragma once
// The engine's entry points for one video frame: find the frame by number and convert it into the
// request's planes, or hand back references to the decoded frame for a later conversion. The
// caller serialises all requests on one nr_file; no lock is taken here.
#include <cstdint>

#include "engine/state/FrameRequest.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

struct ZelkorFrameDecodeTelemetry;

NrResult readNrVideoFrame(nr_file* file, FrameRequest* request, int frameIndex);
// outFrame is required; outHardwareFrame and outTelemetry may be null.
NrResult readNrVideoFrameDecodedImpl(nr_file* file, FrameRequest* request, int frameIndex, AVFrame* outFrame,
                                     AVFrame* outHardwareFrame, ZelkorFrameDecodeTelemetry* outTelemetry);

// The per-file moving averages of the cost of one decoded frame and of one seek, in ms.
void updateDecodeCostAverages(DecodeCostAverages& costs, const FrameRequestStatus& status, int requestStrategy,
                              int resultCode);
