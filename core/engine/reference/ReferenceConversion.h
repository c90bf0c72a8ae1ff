#pragma once
// Conversion of a frame of the reference decode into a request's planes, through the engine's CPU
// conversion with the session's own conversion state.
#include "engine/state/FrameRequest.h"
#include "foundation/NrResult.h"

struct AVFrame;
struct nr_file;
struct ReferenceDecodeSession;

// A request size below 1 is filled in from the frame (the request is written). Output formats
// without a scaler format (none, v210) are refused.
NrResult convertReferenceFrameToRequest(nr_file& file, FrameRequest* request, ReferenceDecodeSession& session,
                                        AVFrame* frame);
