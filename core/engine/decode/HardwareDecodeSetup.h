#pragma once
// Hardware decode set-up of a video decoder: the decode policy gate, the process-wide admission of
// GPU decode sessions, device creation through the device cache, and the decoder's get_format
// callback that picks the hardware pixel format or falls back to software and records why.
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
    std::string admissionResult = "not_attempted";
    std::string admissionReason = "none";
    std::string fallbackReason = "none";
    std::string fallbackDetail;
};

struct GpuDecodeAdmission {
    bool admitted = false;
    std::int32_t activeSessions = 0;
    std::int32_t maxSessions = 0;
    std::string reason;
};

// The selected decode policy's allowHardwareDecode for a minimal context; true when left open.
bool isHardwareDecodeAllowedByPolicy(const NrOpenOptions& options);
// ZELKOR_GPU_DECODE_MAX_STREAMS read once: 4 when unset or empty, values below 1 give 0.
std::int32_t gpuDecodeMaxStreams();
GpuDecodeAdmission admitGpuDecodeSession(std::int32_t fileId);
// Removes the file id from the set of files decoding on the GPU; nothing when absent.
void releaseGpuDecodeSession(std::int32_t fileId);
// Files currently admitted (for diagnostics and tests).
std::int32_t gpuDecodeSessionCount();

// Tries to set up hardware decode of the candidate on a fresh codec context; false with the
// status's fallback reason and detail on every refusal.
bool tryEnableHardwareDecode(nr_file* file, AVCodecContext* context, const AVCodec* decoder, AVHWDeviceType deviceType,
                             const std::string& candidate, HardwareDecodeSetupStatus* status);
// The success step of the set-up: takes ownership of the device reference, installs it and the
// get_format callback on the context and records the hardware state in the file.
void attachHardwareDevice(nr_file* file, AVCodecContext* context, AVBufferRef* device, AVHWDeviceType deviceType,
                          AVPixelFormat hardwareFormat);

// The hardware set-up the stream opening calls. Tests may install their own; null restores
// tryEnableHardwareDecode. Returns the previous function.
using HardwareDecodeSetupFunction = bool (*)(nr_file*, AVCodecContext*, const AVCodec*, AVHWDeviceType,
                                             const std::string&, HardwareDecodeSetupStatus*);
HardwareDecodeSetupFunction setHardwareDecodeSetupFunction(HardwareDecodeSetupFunction function);
HardwareDecodeSetupFunction hardwareDecodeSetupFunction();

// The decoder's get_format callback (its opaque pointer is the nr_file, or null).
AVPixelFormat getHardwareFormat(AVCodecContext* context, const AVPixelFormat* offered);

void logCodecHardwareConfigs(nr_file* file, const AVCodec* decoder);
void logDecoderCandidates(std::int32_t codecId);
void logGpuRuntimeVersionOnce(AVHWDeviceType deviceType);
