/*
 * Scans a packet's bytes for the first start code in the slice range.
 */
#include "engine/timing/MpegPictureSlices.h"

namespace {

constexpr std::uint8_t firstSliceCode = 0x01;
constexpr std::uint8_t lastSliceCode = 0xAF;

}  // namespace

bool mpegVideoBytesHoldSlice(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return false;
    // The bound keeps the code byte readable; sizes under 4 never enter the loop.
    for (std::size_t at = 0; at + 3 < size; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) continue;
        const std::uint8_t code = data[at + 3];
        if (code >= firstSliceCode && code <= lastSliceCode) return true;
    }
    return false;
}
