#pragma once
// Opening the FFmpeg decoder of one stream of an nr_file: the video decoder, with the hardware
// candidates tried first and software as the last attempt, or the audio decoder (software only).
// The outcome is logged as the "[DECODE]" line and published as the file's GPU decode status.
#include <cstdint>
#include <string>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "engine/decode/HardwareDecodeSetup.h"

using HardwareOpenStatus = HardwareDecodeSetupStatus;
// Picks the decoder thread count of a stream.
using DecoderThreadCountChooser = std::int32_t (*)(AVFormatContext* container, std::int32_t streamIndex);

// Opens the decoder of the container's stream into the file's video or audio state.
NrResult openStreamComponent(nr_file* file, AVFormatContext* container, std::int32_t streamIndex,
                             DecoderThreadCountChooser chooser);
// The decoder implementation for a codec: FFmpeg's native AV1 decoder for a hardware attempt,
// libvpx for VP8 and VP9 whose container announces alpha (only libvpx decodes it), else FFmpeg's default.
const AVCodec* selectPreferredCodec(std::int32_t codecId, const NrOpenOptions& options, bool softwareOpen,
                                    std::int32_t deviceType, bool alphaAnnounced);
// Whether the container announces a second picture of alpha beside each frame (its alpha_mode tag).
bool announcesAlpha(const AVStream* stream);
// Gives up the hardware objects of a failed candidate: the context's device and callback, the
// file's hardware state and its GPU decode session.
void resetHardwareDecodeState(nr_file* file, AVCodecContext* context);

// The kind of still picture a video stream holds ("attached_picture", "still_image", "image_file",
// "single_frame", "image_item"), or "" for moving video.
std::string stillImageKind(const ContainerTraits& traits, const AVStream* stream);
// The text that refuses CUDA decoding of an MJPEG stream NVDEC cannot decode; "" when it can.
std::string cudaMjpegDenial(const AVCodecParameters* parameters);
// The device type a candidate name stands for; AV_HWDEVICE_TYPE_NONE for other names.
AVHWDeviceType deviceTypeForCandidate(const std::string& candidate);
