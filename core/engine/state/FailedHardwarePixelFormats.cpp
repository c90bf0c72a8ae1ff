/*
 * Remembers up to eight distinct device types that failed, moving the pending one into the list.
 */
#include "engine/state/FailedHardwarePixelFormats.h"

bool containsFailedHardwarePixelFormat(const FailedHardwarePixelFormats& record, std::int32_t deviceType) {
    for (std::int64_t i = 0; i < record.count && i < 8; ++i)
        if (record.deviceTypes[i] == deviceType) return true;
    return false;
}

bool recordFailedHardwarePixelFormat(FailedHardwarePixelFormats& record) {
    // Device type 0 counts as nothing pending.
    if (!record.pending || record.pendingDeviceType == 0) return false;
    const std::int32_t type = record.pendingDeviceType;
    // A type already listed is not added again, but its pending mark is still cleared and the
    // result is true.
    if (!containsFailedHardwarePixelFormat(record, type)) {
        if (record.count >= 8) return false;  // stays pending
        record.deviceTypes[record.count++] = type;
    }
    record.pending = 0;
    record.pendingDeviceType = 0;
    return true;
}
