#include "engine/timing/Mp3EncoderPadding.h"

#include <array>
#include <cstring>

#include "engine/file/BigEndian.h"

namespace {

// The decoder's own delay, which the padding the tag states includes (FFmpeg's 528 + 1).
constexpr std::int64_t decoderDelaySamples = 529;
// How far past an ID3v2 tag the first frame is looked for.
constexpr std::int64_t searchBytes = 64 * 1024;

enum XingFlag : std::uint32_t { framesFlag = 1, bytesFlag = 2, tocFlag = 4, qualityFlag = 8 };

// Where the first frame may start: past an ID3v2 tag (its size is syncsafe; a footer adds 10).
std::int64_t pastId3v2(const FileByteReader& read) {
    std::array<unsigned char, 10> tag{};
    if (!read(0, tag.data(), tag.size()) || std::memcmp(tag.data(), "ID3", 3) != 0) return 0;
    const std::int64_t body = (std::int64_t{tag[6] & 0x7f} << 21) | (std::int64_t{tag[7] & 0x7f} << 14) |
                              (std::int64_t{tag[8] & 0x7f} << 7) | (tag[9] & 0x7f);
    return 10 + body + ((tag[5] & 0x10) ? 10 : 0);
}

// The offset of the Xing/Info header within a Layer III frame whose header is `frame`: after the
// side information, whose size depends on the MPEG version and on mono; -1 for anything else.
int xingOffset(const unsigned char* frame) {
    if (frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0 || (frame[2] >> 4) == 15 || ((frame[2] >> 2) & 3) == 3)
        return -1;
    const int version = (frame[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (frame[1] >> 1) & 3;    // 1: Layer III
    if (version == 1 || layer != 1) return -1;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    if (version == 3) return 4 + (mono ? 17 : 32);
    return 4 + (mono ? 9 : 17);
}

// The end padding the encoder tag after the Xing/Info header at `at` states; -1 without one.
std::int64_t statedEndPadding(const FileByteReader& read, std::int64_t at) {
    std::array<unsigned char, 8> head{};
    if (!read(at, head.data(), head.size())) return -1;
    if (std::memcmp(head.data(), "Xing", 4) != 0 && std::memcmp(head.data(), "Info", 4) != 0) return -1;
    const std::uint32_t flags = bigEndianNumber(head.data() + 4, 4);
    if (!(flags & framesFlag)) return -1;  // without frames FFmpeg drops nothing at the end
    std::int64_t tag = at + 8 + 4 + ((flags & bytesFlag) ? 4 : 0) + ((flags & tocFlag) ? 100 : 0) +
                       ((flags & qualityFlag) ? 4 : 0);
    std::array<unsigned char, 24> encoder{};
    if (!read(tag, encoder.data(), encoder.size())) return -1;
    if (std::memcmp(encoder.data(), "LAME", 4) != 0 && std::memcmp(encoder.data(), "Lavf", 4) != 0 &&
        std::memcmp(encoder.data(), "Lavc", 4) != 0)
        return -1;
    const std::uint32_t delays = (std::uint32_t{encoder[21]} << 16) | (std::uint32_t{encoder[22]} << 8) | encoder[23];
    return delays & 0xfff;
}

}  // namespace

std::int64_t mp3DroppedEndSamples(const FileByteReader& read, std::int64_t size) {
    const std::int64_t from = pastId3v2(read);
    std::array<unsigned char, 4> frame{};
    for (std::int64_t at = from; at + 4 <= size && at < from + searchBytes; ++at) {
        if (!read(at, frame.data(), frame.size())) return 0;
        const int offset = xingOffset(frame.data());
        if (offset < 0) continue;
        const std::int64_t padding = statedEndPadding(read, at + offset);
        return padding > decoderDelaySamples ? padding - decoderDelaySamples : 0;
    }
    return 0;
}
