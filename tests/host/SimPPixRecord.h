#pragma once
// The simulated host's frame buffer (private to the simulated host).
#include "host/SimHost.h"

#include <cstddef>
#include <memory>

struct HostPPixRecord {
    simhost::BufferView view;        // plane pointers into storage
    std::unique_ptr<uint8_t[]> storage;
    size_t storageSize = 0;          // the size the host reports (bytes from plane 0)
    uint8_t* base = nullptr;         // 64-byte aligned start inside storage
    bool reportZeroRowBytes = false;
};

namespace simhost {

inline constexpr uint8_t kCanaryByte = 0xA5;

// A new buffer of the format's layout, every byte the canary. Null for a format the host cannot make.
HostPPixRecord* makeBuffer(uint32_t pixelFormat, int32_t width, int32_t height);
// Refills every byte outside the picture (row padding, spare rows) with the canary.
void restoreCanaryOutsidePicture(HostPPixRecord& record);
bool isTwoPlaneTenBit(uint32_t pixelFormat);
bool isThreePlaneEightBit(uint32_t pixelFormat);

}  // namespace simhost
