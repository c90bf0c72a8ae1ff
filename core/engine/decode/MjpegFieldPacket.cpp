/*
 * Walks the marker segments of a JPEG packet up to the first start-of-frame header and judges by
 * its height, without decoding.
 */
#include "engine/decode/MjpegFieldPacket.h"

bool isMjpegFieldPacket(const std::uint8_t* data, int size, int codedHeight) {
    if (data == nullptr || size <= 3 || codedHeight <= 0 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::int64_t p = 2;
    while (size - p >= 4) {
        if (data[p] != 0xFF) return false;
        const std::uint8_t marker = data[p + 1];
        if (marker == 0xFF) {
            p += 1;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        const int length = (data[p + 2] << 8) | data[p + 3];
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (size - p < 7 || length < 5) return false;
            const int height = (data[p + 5] << 8) | data[p + 6];
            // With a coded height of 1080 the limit is 810: a 540-line field gives true, a
            // 1080-line picture false.
            return height != 0 && height < codedHeight * 3 / 4;
        }
        if (length < 2) return false;
        // The length counts its own two bytes but not the marker's two.
        p += length + 2;
    }
    return false;
}
