/*
 * Connects callers to a per-thread decode request and to a store of frame records keyed by request
 * id. A caller begins a request, reads video on the same thread, then takes the record. Taking
 * uses the id it is given, not the thread's request, so it also works after the request has ended.
 */
#include "importer/DecodeTelemetryInterface.h"

#include "engine/telemetry/DecodeTelemetryStore.h"

void ZelkorVHostBeginDecodeRequest(std::uint64_t requestId, bool allowAuxiliary, DecodeRequestIntent intent,
                                   ZelPixelFormat pixelFormat) {
    // This is the thread's own record, changed in place. Requests do not nest: a second begin
    // replaces the first, and an end restores the defaults, not the earlier request.
    ZelkorVHostDecodeRequest& request = currentThreadDecodeRequest();
    request.requestId = requestId;
    request.allowAuxiliary = allowAuxiliary ? 1 : 0;
    request.intent = static_cast<std::uint8_t>(intent);
    request.pixelFormat = static_cast<std::uint32_t>(pixelFormat);
}

ZelkorVHostDecodeRequest ZelkorVHostCurrentDecodeRequest() { return currentThreadDecodeRequest(); }

void ZelkorVHostEndDecodeRequest() {
    ZelkorVHostDecodeRequest& request = currentThreadDecodeRequest();
    request.requestId = 0;
    request.allowAuxiliary = 1;
    request.intent = 0;
    request.pixelFormat = 0;
}

void ZelkorVHostPublishDecodeMetadata(const ZelkorFrameDecodeTelemetry& record) { storeDecodeTelemetry(record); }

bool ZelkorVHostTakeDecodeMetadata(std::uint64_t requestId, ZelkorFrameDecodeTelemetry* out,
                                   std::uint32_t abiVersion, std::uint64_t abiSize) {
    // Checked before the take, because copying a record into a buffer of another layout could
    // write past its end.
    if (abiVersion != frameDecodeTelemetryAbiVersion || abiSize != frameDecodeTelemetryAbiSize) return false;
    return takeDecodeTelemetry(requestId, out);
}

std::uint32_t ZelkorVHostDecodeTelemetryAbiVersion() { return frameDecodeTelemetryAbiVersion; }

std::uint64_t ZelkorVHostDecodeTelemetryAbiSize() { return frameDecodeTelemetryAbiSize; }

extern "C" {

void xZelkorVHostBeginDecodeRequest(std::uint64_t requestId, bool allowAuxiliary, std::uint8_t intent,
                                    std::int32_t pixelFormat) {
    // The casts accept any number, so callers must pass values of the two enums.
    ZelkorVHostBeginDecodeRequest(requestId, allowAuxiliary, static_cast<DecodeRequestIntent>(intent),
                                  static_cast<ZelPixelFormat>(pixelFormat));
}

void xZelkorVHostEndDecodeRequest() { ZelkorVHostEndDecodeRequest(); }

bool xZelkorVHostTakeDecodeMetadata(std::uint64_t requestId, ZelkorFrameDecodeTelemetry* out,
                                    std::uint32_t abiVersion, std::uint64_t abiSize) {
    // An exception must not cross into a caller that uses the plain C interface.
    try {
        return ZelkorVHostTakeDecodeMetadata(requestId, out, abiVersion, abiSize);
    } catch (...) {
        return false;
    }
}

std::uint32_t xZelkorVHostDecodeTelemetryAbiVersion() { return ZelkorVHostDecodeTelemetryAbiVersion(); }

std::uint64_t xZelkorVHostDecodeTelemetryAbiSize() { return ZelkorVHostDecodeTelemetryAbiSize(); }

std::uint64_t zelkorHwDeviceCreationAttemptCount() { return 0; }

}
