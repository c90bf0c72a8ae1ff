/*
 * Holds telemetry records by request id in one mutex-guarded map until they are taken.
 */
#include "engine/DecodeTelemetryStore.h"

#include <mutex>
#include <unordered_map>

namespace {

// Built while the library loads and destroyed at unload; records nobody takes stay until then.
struct DecodeTelemetryStore {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, ZelkorFrameDecodeTelemetry> records;
};

DecodeTelemetryStore store;

}  // namespace

void storeDecodeTelemetry(const ZelkorFrameDecodeTelemetry& record) {
    // Id 0 is never stored, so taking it returns false.
    if (record.request_id == 0) return;
    std::lock_guard<std::mutex> lock(store.mutex);
    // A later record with the same id replaces the earlier one.
    store.records[record.request_id] = record;
}

bool takeDecodeTelemetry(std::uint64_t requestId, ZelkorFrameDecodeTelemetry* out) {
    std::lock_guard<std::mutex> lock(store.mutex);
    const auto found = store.records.find(requestId);
    if (found == store.records.end()) return false;
    // With a null out the record is still removed.
    if (out != nullptr) *out = found->second;
    store.records.erase(found);
    return true;
}
