#pragma once
// The Direct3D 11 conversion of one frame into the request's buffers, for a plan the dispatcher
// accepted: the video processor (bgra32, and yuv420p the other roads do not serve), the direct
// NV12 and P010 copies for same-size output, and the compute-shader downscale by 2 or 4. Each call
// leases a slot of the converter pool and holds the device lock around its device-context work.
#include "gpu/D3D11ConversionPlan.h"

struct D3D11PathOutcome {
    bool converted = false;
    // A path name when converted, else why not; a static text or the calling thread's reason buffer
    // (valid until its next conversion).
    const char* path = "cpu";
};

// Runs plan.kind (1 bgra32, 2 yuv420p, 3 yuv420p10u) with plan.color for the video processor; any
// other kind answers "cpu". Every failure is a path name and the CPU path follows; the slot is
// returned on every exit.
D3D11PathOutcome convertD3D11Frame(const D3D11ConversionPlan& plan, const AVFrame* frame, const FrameRequest& request);
