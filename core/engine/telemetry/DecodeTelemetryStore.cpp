#include "engine/telemetry/DecodeTelemetryStore.h"

#include <mutex>
#include <unordered_map>

namespace {

// Built on first use and never destroyed (threads may still publish or collect records while the
// process exits); records nobody takes stay until then.
struct DecodeTelemetryStore {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, ZelkorFrameDecodeTelemetry> records;
};

DecodeTelemetryStore& telemetryStore() {
    static DecodeTelemetryStore* const store = new DecodeTelemetryStore();
    return *store;
}

}  // namespace

void storeDecodeTelemetry(const ZelkorFrameDecodeTelemetry& record) {
    if (record.request_id == 0) return;
    DecodeTelemetryStore& store = telemetryStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.records[record.request_id] = record;
}

bool takeDecodeTelemetry(std::uint64_t requestId, ZelkorFrameDecodeTelemetry* out) {
    DecodeTelemetryStore& store = telemetryStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    const auto found = store.records.find(requestId);
    if (found == store.records.end()) return false;
    if (out != nullptr) *out = found->second;
    store.records.erase(found);
    return true;
}
