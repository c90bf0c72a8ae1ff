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

#include "engine/state/HwaccelFailureReason.h"

// Creates a device context of the type, owned by the caller on success (>= 0). On failure returns
// the negative FFmpeg error and fills the reason.
int createHardwareDevice(AVBufferRef** device, AVHWDeviceType type, HwaccelFailureReason* reason);

// Why the NVIDIA driver cannot serve CUDA decoding; an empty code when it could be loaded and
// initialised (or failed in a way without its own code).
HwaccelFailureReason diagnoseCudaDriver();
// The reason for a non-zero cuInit result that has one of its own (no device, not ready,
// incompatible driver, out of memory); an empty code for every other result.
HwaccelFailureReason cudaInitFailureReason(int result, const char* errorName);

// Device creations that reached FFmpeg (not answered from a cache), for the whole process.
std::int64_t hardwareDeviceCreationAttemptCount();

// True once per process after a counted CUDA failure; copies the stored reason when given one.
bool takeCudaUnavailableUserWarning(HwaccelFailureReason* reason);
