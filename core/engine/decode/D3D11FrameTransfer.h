#pragma once
// Moves a hardware frame to system memory. FFmpeg's transfer cannot run on the Direct3D 11 frames
// contexts built outside FFmpeg here; those go through the device stand-in's own copy, every other
// frame through av_hwframe_transfer_data.
struct AVFrame;

// As av_hwframe_transfer_data(destination, source, 0).
int transferHardwareFrameData(AVFrame* destination, const AVFrame* source);
