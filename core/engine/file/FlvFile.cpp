/*
 * Judges an FLV file by the numbers in its onMetaData. The finished test compares the stated file
 * size with the real one and then has the last tag checked, while the signer blanks the numbers
 * that change at the stop before the head is hashed. Both find their fields through
 * flvMetadataNumbers.
 */
#include "engine/file/FlvFile.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/file/FlvMetadata.h"
#include "engine/file/FlvTags.h"
#include "engine/file/HeadSignature.h"

namespace {

// Clears the fields of an FLV head that a recorder rewrites at its stop. False when the head is not
// FLV.
bool clearFlvRewrites(std::vector<unsigned char>& head) {
    if (head.size() < flvFileHeaderSize || !std::equal(head.begin(), head.begin() + 4, "FLV\x01")) return false;
    // Only the 8 value bytes are zeroed, so the head keeps its length and every other byte still
    // counts.
    for (const FlvMetadataNumber& number : flvMetadataNumbers(head.data(), head.size()))
        if (number.named("duration") || number.named("filesize"))
            std::fill(head.begin() + static_cast<std::ptrdiff_t>(number.at),
                      head.begin() + static_cast<std::ptrdiff_t>(number.at + 8), 0);
    return true;
}

}  // namespace

std::int64_t flvMetadataFileSize(const unsigned char* head, std::size_t count) {
    for (const FlvMetadataNumber& number : flvMetadataNumbers(head, count)) {
        if (!number.named("filesize")) continue;
        const double value = flvMetadataNumberValue(head, number);
        // Casting a double outside the integer's range is undefined; 9.0e18 lies just below the
        // largest 64-bit value.
        if (!std::isfinite(value) || value < 0 || value > 9.0e18) return -1;
        return static_cast<std::int64_t>(value);
    }
    return -1;
}

bool flvEndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size) {
    // A missing size gives -1, which no real size equals, and the tail is then not read.
    return flvMetadataFileSize(head.data(), head.size()) == size && flvLastWholeTagStart(file, size) >= 0;
}

bool signFlvHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signHeadCleared(hash, bytes, count, clearFlvRewrites);
}
