#pragma once
// Hardware device creation through one process-wide cache per back-end. A cache never holds a
// device: it remembers permanent failures (no driver, no device, no back-end) so that they are
// tried once per process; transient failures are tried again at the next creation.
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

#include "gpu/HwaccelFailureReason.h"

// Creates a device context of the type, owned by the caller on success (>= 0). On failure returns
// the negative FFmpeg error and fills the reason.
int createHardwareDevice(AVBufferRef** device, AVHWDeviceType type, HwaccelFailureReason* reason);

// The reason for an FFmpeg error of a back-end: its own code for the errors that have one (out of
// memory, no back-end, no device, busy), else defaultCode; the detail names the back-end.
HwaccelFailureReason hwaccelFailureReasonFor(const std::string& typeName, int averror, const std::string& defaultCode);
// "CUDA", "D3D11VA", "Vulkan", "DXVA2", "VideoToolbox"; "GPU" for an empty name; else the name.
std::string hardwareBackendDisplayName(const std::string& typeName);
// The display name, then ": " and FFmpeg's text of a negative error.
std::string describeHwaccelError(const std::string& typeName, int averror);

// Why the NVIDIA driver cannot serve CUDA decoding; an empty code when it could be loaded and
// initialised (or failed in a way without its own code).
HwaccelFailureReason diagnoseCudaDriver();

// Device creations that reached FFmpeg (not answered from a cache), for the whole process.
std::int64_t hardwareDeviceCreationAttemptCount();

// True once per process after a counted CUDA failure; copies the stored reason when given one.
bool takeCudaUnavailableUserWarning(HwaccelFailureReason* reason);
