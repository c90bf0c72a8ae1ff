// The FLV tag reader: the last whole tag found backwards from the file's end by its
// PreviousTagSize, and a tag boundary found in bytes taken from the middle of a file, for files cut
// within a tag's header, its data or its size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/file/FlvTags.h"

namespace {

// Writes the value most significant byte first, as FLV stores its numbers: 65 in 4 bytes gives 00
// 00 00 41. Higher bits that do not fit are dropped.
std::string flvBytes(std::uint64_t value, int bytes) {
    std::string out;
    for (int n = bytes - 1; n >= 0; --n) out += static_cast<char>((value >> (8 * n)) & 0xff);
    return out;
}

// 13 bytes: the 9-byte header, which states its own length, then the PreviousTagSize of 0 that
// precedes the first tag.
const std::string flvFileStart = std::string("FLV\x01\x05", 5) + flvBytes(9, 4) + flvBytes(0, 4);

// A tag with its PreviousTagSize; the type byte as written (a filtered tag sets 0x20).
std::string flvTag(unsigned char typeByte, std::size_t dataSize) {
    const std::string header = static_cast<char>(typeByte) + flvBytes(dataSize, 3) + flvBytes(40, 3) + '\0' +
                               flvBytes(0, 3);
    // The size counts the 11 header bytes and the data but not its own 4 bytes, so a whole tag
    // takes dataSize + 15 bytes.
    return header + std::string(dataSize, 'd') + flvBytes(11 + dataSize, 4);
}

// The reader keeps a reference, so the string must outlive it.
FileByteReader flvFileReader(const std::string& file) {
    return [&file](std::int64_t offset, unsigned char* bytes, std::size_t length) {
        // The sign is tested first: an offset of -4 with a length of 4 would wrap round to 0 and
        // pass the size test.
        if (offset < 0 || static_cast<std::size_t>(offset) + length > file.size()) return false;
        std::memcpy(bytes, file.data() + offset, length);
        return true;
    };
}

const unsigned char* flvBytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

TEST(FlvTags, TheLastWholeTagIsFoundBackwardsOnlyWhenTheFileEndsWithOne) {
    const std::string head = flvFileStart + flvTag(flvScriptTag, 30) + flvTag(flvVideoTag, 50);
    // The script tag takes 30 + 15 = 45 bytes, so the video tag starts at 13 + 45 = 58.
    const std::int64_t lastAt = static_cast<std::int64_t>(flvFileStart.size() + 45);
    struct Case {
        const char* name;
        std::string file;
        std::int64_t start;
    };
    // Cut within its data, the file ends in "dddd", which read as a size reaches far before its
    // start. The unknown type has a correct size, so only its type byte rules it out. The size of
    // 16 in a 25-byte file points to offset 5, inside the file header.
    const Case cases[] = {
        {"ends with a whole tag", head, lastAt},
        {"ends with a whole filtered tag", head + flvTag(flvAudioTag | 0x20, 7), lastAt + 65},
        {"cut within a tag's header", head + flvTag(flvAudioTag, 7).substr(0, 5), -1},
        {"cut within a tag's data", head + flvTag(flvAudioTag, 7).substr(0, 15), -1},
        {"cut within a PreviousTagSize", head.substr(0, head.size() - 2), -1},
        {"a tag of an unknown type", head + flvTag(7, 7), -1},
        {"a size leading into the file header", flvFileStart + flvBytes(0, 8) + flvBytes(16, 4), -1},
        {"no more than the file header", flvFileStart, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flvLastWholeTagStart(flvFileReader(c.file), static_cast<std::int64_t>(c.file.size())), c.start);
    }
}

TEST(FlvTags, ATagBoundaryInBytesFromTheMiddleIsATagThatAWholeTagOrTheFileEndFollows) {
    const std::string tags = flvTag(flvVideoTag, 20) + flvTag(flvAudioTag, 6) + flvTag(flvVideoTag, 9);
    const std::string window = tags.substr(7);  // starts within the first tag's header
    struct Case {
        const char* name;
        std::string bytes;
        bool toFileEnd;
        std::int64_t at;
    };
    // The tags take 35, 21 and 24 bytes, so with 7 dropped the second starts at 28. The last two
    // cases hold the same bytes: only toFileEnd decides whether the cut header may follow.
    const Case cases[] = {
        {"two whole tags follow the cut one", window, false, 35 - 7},
        {"the last tag alone, to the file's end", flvTag(flvVideoTag, 9), true, 0},
        {"the last tag alone, more to come", flvTag(flvVideoTag, 9), false, -1},
        {"a whole tag, then one cut in its header", flvTag(flvVideoTag, 9) + flvTag(flvAudioTag, 6).substr(0, 8), false,
         -1},
        {"a whole tag, then one cut in its header, to the file's end",
         flvTag(flvVideoTag, 9) + flvTag(flvAudioTag, 6).substr(0, 8), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flvFirstTagPair(flvBytesOf(c.bytes), c.bytes.size(), c.toFileEnd), c.at);
    }
}
