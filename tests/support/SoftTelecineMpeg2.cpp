/*
 * Rewrites header bits of an MPEG-2 stream in place, so its length and the positions of its start
 * codes stay the same. One scan goes from start code to start code. Group and picture headers
 * update the display position, which the picture coding extension after them turns into field
 * flags.
 */
#include "support/SoftTelecineMpeg2.h"

#include <cstddef>
#include <cstdint>

namespace zeltest {

namespace {

constexpr unsigned char pictureStart = 0x00;
constexpr unsigned char groupStart = 0xB8;
constexpr unsigned char sequenceHeader = 0xB3;
constexpr unsigned char extensionStart = 0xB5;
constexpr unsigned char sequenceExtension = 1;
constexpr unsigned char pictureCodingExtension = 8;
constexpr unsigned char rate30000Over1001 = 4;

void setBit(std::string& bytes, std::size_t at, unsigned char mask, bool on) {
    auto byte = static_cast<unsigned char>(bytes[at]);
    byte = on ? static_cast<unsigned char>(byte | mask) : static_cast<unsigned char>(byte & ~mask);
    bytes[at] = static_cast<char>(byte);
}

}  // namespace

std::string withRepeatedFields(std::string bytes) {
    // A picture's place in display order: the pictures of the groups before its own, plus its
    // temporal_reference within its group.
    std::size_t groupBase = 0, inGroup = 0, temporalReference = 0;
    // The branches touch bytes up to at + 8, so a start code with fewer than nine bytes left ends
    // the scan.
    for (std::size_t at = bytes.find(std::string("\0\0\1", 3)); at != std::string::npos && at + 9 <= bytes.size();
         at = bytes.find(std::string("\0\0\1", 3), at + 3)) {
        const auto code = static_cast<unsigned char>(bytes[at + 3]);
        if (code == groupStart) {
            // Temporal references start again at 0 in each group, so the pictures counted so far
            // become the base.
            groupBase += inGroup;
            inGroup = 0;
        } else if (code == pictureStart) {
            // Ten bits, eight from the first byte and two from the next: 0x01 0x40 gives 5.
            temporalReference = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 4])) << 2) |
                                (static_cast<unsigned char>(bytes[at + 5]) >> 6);
            ++inGroup;
        } else if (code == sequenceHeader) {
            // frame_rate_code: the low four bits of the header's fourth byte.
            bytes[at + 7] = static_cast<char>((static_cast<unsigned char>(bytes[at + 7]) & 0xF0) | rate30000Over1001);
        } else if (code == extensionStart) {
            const unsigned id = static_cast<unsigned char>(bytes[at + 4]) >> 4;
            if (id == sequenceExtension) {
                // With progressive_sequence 1, repeat_first_field would repeat whole frames
                // instead of one field.
                setBit(bytes, at + 5, 0x08, false);  // progressive_sequence
            } else if (id == pictureCodingExtension) {
                // Byte 7: top_field_first (0x80) ... repeat_first_field (0x02); byte 8:
                // progressive_frame (0x40).
                const std::size_t phase = (groupBase + temporalReference) % 4;
                // Three fields flip the parity the next picture starts on, two keep it. Base 12
                // and reference 2 give phase 2: bottom first, three fields. Four pictures fill 3 +
                // 2 + 3 + 2 = 10 fields, or five frames.
                setBit(bytes, at + 7, 0x80, phase == 0 || phase == 3);
                setBit(bytes, at + 7, 0x02, phase == 0 || phase == 2);
                setBit(bytes, at + 8, 0x40, true);
            }
        }
    }
    return bytes;
}

}  // namespace zeltest
