#pragma once
// Hardware decode set-up of a video decoder. This build decodes in software only: the calls keep
// their final signatures and refuse every hardware candidate with a reason.
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

struct nr_file;
struct NrOpenOptions;

// The status of one stream opening, reported in the [DECODE] line.
struct HardwareDecodeSetupStatus {
    std::string requestedBackend = "none";
    std::string admissionResult = "not_requested";
    std::string admissionReason;
    std::string fallbackReason = "none";
    std::string fallbackDetail;
};

// The selected decode policy's allowHardwareDecode for a minimal context; true when left open.
bool isHardwareDecodeAllowedByPolicy(const NrOpenOptions& options);
bool tryEnableHardwareDecode(nr_file* file, AVCodecContext* context, const AVCodec* decoder, AVHWDeviceType deviceType,
                             const std::string& candidate, HardwareDecodeSetupStatus* status);
// The decoder's get_format callback.
AVPixelFormat getHardwareFormat(AVCodecContext* context, const AVPixelFormat* offered);
// Removes the file id from the set of files decoding on the GPU; nothing when absent.
void releaseGpuDecodeSession(std::int32_t fileId);
void logCodecHardwareConfigs(nr_file* file, const AVCodec* decoder);
void logDecoderCandidates(std::int32_t codecId);
void logGpuRuntimeVersionOnce(AVHWDeviceType deviceType);
