#pragma once
// The hardware device types whose format negotiation failed for one file; a type listed here is
// not tried again for that file.
#include <cstdint>

struct FailedHardwarePixelFormats {
    std::uint8_t pending = 0;
    std::int32_t pendingDeviceType = 0;  // AVHWDeviceType
    std::int32_t deviceTypes[8] = {};
    std::int64_t count = 0;
};

bool containsFailedHardwarePixelFormat(const FailedHardwarePixelFormats& record, std::int32_t deviceType);
// Moves the pending type into the list (no duplicate, at most 8) and clears the pending type;
// false when nothing was pending, or the list is full (the type then stays pending).
bool recordFailedHardwarePixelFormat(FailedHardwarePixelFormats& record);
