#pragma once
// Decoded hardware frames: moving them to system memory where the conversion stage needs it, and
// describing the last decoded frame (surface kind, formats, device) for the telemetry.
#include <string>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// The surface kind of a frame ("cuda_deviceptr", "d3d11_texture2d", "vulkan_frame",
// "videotoolbox_cvpixelbuffer", "generic_hw_frames_ctx", "missing" or "none").
std::string backendSurfaceKind(const AVFrame* frame);

// When the frame is the decoder's hardware format and no GPU converter takes it as it is, moves it
// to system memory: the frame then holds the system picture and hardwareFrameHolder the hardware
// one. transferred tells whether that happened.
NrResult transferHardwareFrameIfNeeded(nr_file* file, AVFrame* frame, bool* transferred);

// Writes the hardware description fields of the video state for the delivered frame.
void describeDecodedFrame(VideoDecoderState& state, const AVFrame* delivered, bool transferred);
