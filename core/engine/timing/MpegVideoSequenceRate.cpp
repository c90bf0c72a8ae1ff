/*
 * Scans a video stream's extradata once, front to back, for the stated frame rate. The first
 * sequence header picks a base rate from the table, and a sequence extension after it scales that
 * rate and ends the scan. Without one the base rate is returned as it is.
 */
#include "engine/timing/MpegVideoSequenceRate.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint8_t sequenceHeaderCode = 0xB3;
constexpr std::uint8_t extensionStartCode = 0xB5;
constexpr std::uint8_t sequenceExtensionId = 1;

// frame_rate_code 1 to 8.
constexpr AVRational rateCodes[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                    {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};

bool startCodeAt(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint8_t code) {
    return at + 4 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && data[at + 3] == code;
}

}  // namespace

AVRational mpegVideoSequenceRate(const AVCodecParameters* parameters) {
    const AVRational none{0, 1};
    if (parameters == nullptr || parameters->extradata == nullptr || parameters->extradata_size < 8 ||
        (parameters->codec_id != AV_CODEC_ID_MPEG1VIDEO && parameters->codec_id != AV_CODEC_ID_MPEG2VIDEO))
        return none;
    const std::uint8_t* data = parameters->extradata;
    const auto size = static_cast<std::size_t>(parameters->extradata_size);
    AVRational rate = none;
    // Ten bytes reach data[at + 9], the furthest byte either branch reads.
    for (std::size_t at = 0; at + 10 <= size; ++at) {
        // rate.num doubles as the state: while it is 0 extensions are ignored, and once set later
        // headers are.
        if (rate.num == 0 && startCodeAt(data, size, at, sequenceHeaderCode)) {
            const unsigned code = data[at + 7] & 0x0F;
            if (code < 1 || code > 8) return none;
            rate = rateCodes[code - 1];
        } else if (rate.num != 0 && startCodeAt(data, size, at, extensionStartCode) &&
                   (data[at + 4] >> 4) == sequenceExtensionId) {
            // frame_rate_extension_n (2 bits) and _d (5 bits) close the extension's sixth byte.
            const int n = (data[at + 9] >> 5) & 0x03, d = data[at + 9] & 0x1F;
            // Both fields are stored less one: code 3 with n = 1 and d = 0 gives 25 * 2/1 = 50.
            return av_mul_q(rate, AVRational{n + 1, d + 1});
        }
    }
    return rate;
}
