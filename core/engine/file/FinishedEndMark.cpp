#include "engine/file/FinishedEndMark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/file/FlvMetadata.h"
#include "engine/file/FlvTags.h"
#include "engine/file/HeadSignature.h"
#include "engine/file/Mp4TopLevelBoxes.h"

bool fileEndsFinished(FinishedEndTest test, const FileByteReader& file, std::int64_t size) {
    if (test == nullptr || size <= 0) return false;
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::int64_t>(size, finishedEndHeadBytes)));
    return file(0, head.data(), head.size()) && test(file, head, size);
}

std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count) {
    for (const FlvMetadataNumber& number : flvMetadataNumbers(head, count)) {
        if (!number.named("filesize")) continue;
        const double value = flvMetadataNumberValue(head, number);
        if (!std::isfinite(value) || value < 0 || value > 9.0e18) return -1;
        return static_cast<std::int64_t>(value);
    }
    return -1;
}

namespace {

std::int64_t littleEndian32(const unsigned char* bytes) {
    return static_cast<std::int64_t>(bytes[0]) | static_cast<std::int64_t>(bytes[1]) << 8 |
           static_cast<std::int64_t>(bytes[2]) << 16 | static_cast<std::int64_t>(bytes[3]) << 24;
}

// The size a WAV head (at least 12 bytes) gives the whole file by its RIFF size; -1 when the head
// is not a WAV file's.
std::int64_t waveStatedFileSize(std::span<const unsigned char> head) {
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return -1;
    return littleEndian32(head.data() + 4) + 8;
}

// A partition pack's key up to its kind byte (02 header, 04 footer) and status byte (04 closed
// and complete).
constexpr unsigned char mxfPartitionKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                             0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr unsigned char mxfHeaderPartition = 0x02, mxfFooterPartition = 0x04, mxfClosedComplete = 0x04;
// The header partition pack's FooterPartition: after the 16-byte key, a 4-byte BER length
// (FFmpeg's and most writers': 0x83 and three bytes), the versions, KAG size, this and the previous
// partition's places.
constexpr std::size_t mxfFooterPartitionAt = 16 + 4 + 24;
// A footer partition pack's key and the first byte of its length.
constexpr std::int64_t mxfPackStartBytes = 17;

// The place of the footer partition that the closed and complete header partition of an MXF head
// names; -1 when the head is not MXF's, is still open or incomplete, or names none.
std::int64_t mxfClosedHeaderFooterAt(std::span<const unsigned char> head) {
    if (head.size() < mxfFooterPartitionAt + 8 ||
        !std::equal(std::begin(mxfPartitionKey), std::end(mxfPartitionKey), head.begin()) ||
        head[13] != mxfHeaderPartition || head[14] != mxfClosedComplete || head[16] != 0x83)
        return -1;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < 8; ++i) at = (at << 8) | head[mxfFooterPartitionAt + i];
    return at > 0 && at < static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(at) : -1;
}

// Whether the bytes (at least 16) are the key of an MXF footer partition pack.
bool mxfFooterPartitionKey(const unsigned char* bytes) {
    return std::equal(std::begin(mxfPartitionKey), std::end(mxfPartitionKey), bytes) &&
           bytes[13] == mxfFooterPartition;
}

// Whether the file holds the whole pack of the MXF footer partition at `footerAt`: its key and a
// length (BER, up to 8 bytes) that the file holds.
bool mxfFooterHeld(const FileByteReader& file, std::int64_t footerAt, std::int64_t size) {
    unsigned char pack[mxfPackStartBytes];
    if (footerAt <= 0 || footerAt > size - mxfPackStartBytes || !file(footerAt, pack, sizeof pack) ||
        !mxfFooterPartitionKey(pack))
        return false;
    std::uint64_t length = pack[16];
    std::int64_t at = footerAt + mxfPackStartBytes;
    if (length >= 0x80) {
        const std::size_t lengthBytes = length & 0x7F;
        unsigned char bytes[8];
        if (lengthBytes == 0 || lengthBytes > sizeof bytes || !file(at, bytes, lengthBytes)) return false;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | bytes[i];
        at += static_cast<std::int64_t>(lengthBytes);
    }
    return length <= static_cast<std::uint64_t>(size - at);
}

}  // namespace

bool matroskaEndsFinished(const FileByteReader&, std::span<const unsigned char> head, std::int64_t size) {
    return matroskaSegmentClosed(head.data(), head.size(), static_cast<std::uint64_t>(size));
}

bool flvEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size) {
    return flvMetadataFileSize(head.data(), head.size()) == size && flvLastWholeTagStart(file, size) >= 0;
}

bool waveEndsFinished(const FileByteReader&, std::span<const unsigned char> head, std::int64_t size) {
    return waveStatedFileSize(head) == size;
}

bool mp4EndsFinished(const FileByteReader& file, std::span<const unsigned char>, std::int64_t size) {
    bool movie = false, fragments = false;
    const Mp4TopLevelWalk walk = walkMp4TopLevelBoxes(file, 0, size, [&](const Mp4TopLevelBox& box) {
        movie = movie || (box.whole && box.type == mp4MovieBox);
        fragments = fragments || (box.whole && box.type == mp4MovieFragmentBox);
        return true;
    });
    return walk.end == Mp4WalkEnd::fileEnd &&
           (walk.lastType == mp4FragmentRandomAccessBox || (movie && !fragments));
}

bool aviEndsFinished(const FileByteReader& file, std::span<const unsigned char>, std::int64_t size) {
    // A recorder writes each RIFF chunk's size when it closes it (FFmpeg's muxer leaves the
    // first one's at its placeholder until it stops).
    constexpr int riffChunksWalked = 1024;
    unsigned char header[12];
    std::int64_t at = 0;
    for (int chunk = 0; chunk < riffChunksWalked && at < size; ++chunk) {
        if (!file(at, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
            std::memcmp(header + 8, chunk == 0 ? "AVI " : "AVIX", 4) != 0)
            return false;
        const std::int64_t length = littleEndian32(header + 4);
        at += 8 + length + (length & 1);
    }
    return at == size;
}

bool mxfEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size) {
    return mxfFooterHeld(file, mxfClosedHeaderFooterAt(head), size);
}
