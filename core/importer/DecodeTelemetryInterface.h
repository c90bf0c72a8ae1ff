#pragma once
// The decode telemetry interface exported to in-process callers (a host component or a test
// harness): tag the video requests of a thread with a request id, an intent and a wanted pixel
// format, then collect the frame's decode record under that id. The x-prefixed functions are the
// same operations under plain C names; the record layout is checked through the ABI version and
// size before anything is copied.
#include <cstdint>

#include "engine/telemetry/BenchmarkEvents.h"
#include "engine/telemetry/FrameDecodeTelemetry.h"
#include "foundation/PixelFormat.h"
#include "gpu/DecodePolicy.h"

#define ZELKOR_VHOST_EXPORT __attribute__((visibility("default")))

// Sets the calling thread's decode request to the four values.
ZELKOR_VHOST_EXPORT void ZelkorVHostBeginDecodeRequest(std::uint64_t requestId, bool allowAuxiliary,
                                                       DecodeRequestIntent intent, ZelPixelFormat pixelFormat);
// A copy of the calling thread's decode request.
ZELKOR_VHOST_EXPORT ZelkorVHostDecodeRequest ZelkorVHostCurrentDecodeRequest();
// Ends the thread's request: id 0, auxiliary allowed, intent 0, no pixel format.
ZELKOR_VHOST_EXPORT void ZelkorVHostEndDecodeRequest();
// Stores a copy of the record under its request_id (id 0 is ignored).
ZELKOR_VHOST_EXPORT void ZelkorVHostPublishDecodeMetadata(const ZelkorFrameDecodeTelemetry& record);
// Takes the record of the id out of the store into out (may be null); false for a wrong ABI
// version or size (the record stays) and for an id without a record.
ZELKOR_VHOST_EXPORT bool ZelkorVHostTakeDecodeMetadata(std::uint64_t requestId, ZelkorFrameDecodeTelemetry* out,
                                                       std::uint32_t abiVersion, std::uint64_t abiSize);
ZELKOR_VHOST_EXPORT std::uint32_t ZelkorVHostDecodeTelemetryAbiVersion();  // 11
ZELKOR_VHOST_EXPORT std::uint64_t ZelkorVHostDecodeTelemetryAbiSize();     // 688

extern "C" {
ZELKOR_VHOST_EXPORT void xZelkorVHostBeginDecodeRequest(std::uint64_t requestId, bool allowAuxiliary,
                                                        std::uint8_t intent, std::int32_t pixelFormat);
ZELKOR_VHOST_EXPORT void xZelkorVHostEndDecodeRequest();
// Never throws: a failure to copy answers false.
ZELKOR_VHOST_EXPORT bool xZelkorVHostTakeDecodeMetadata(std::uint64_t requestId, ZelkorFrameDecodeTelemetry* out,
                                                        std::uint32_t abiVersion, std::uint64_t abiSize);
ZELKOR_VHOST_EXPORT std::uint32_t xZelkorVHostDecodeTelemetryAbiVersion();
ZELKOR_VHOST_EXPORT std::uint64_t xZelkorVHostDecodeTelemetryAbiSize();
// Hardware devices are created by the engine's device cache; this build counts none here.
ZELKOR_VHOST_EXPORT std::uint64_t zelkorHwDeviceCreationAttemptCount();
}
