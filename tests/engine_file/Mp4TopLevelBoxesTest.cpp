// The walk over an MP4 file's top-level boxes: how it ends for each way a file can end (64-bit
// sizes whole and cut, a box running to the end, a header cut short, a header that is no box's),
// and the boxes it passes on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/file/Mp4TopLevelBoxes.h"

namespace {

// Writes `value` as `bytes` bytes, highest first, the byte order of MP4 headers: boxBytes(20, 4)
// gives 00 00 00 14. The box builders below use it for sizes, and boxTypeName uses it to turn a
// type number back into text.
std::string boxBytes(std::uint64_t value, int bytes) {
    std::string out;
    for (int n = bytes - 1; n >= 0; --n) out += static_cast<char>((value >> (8 * n)) & 0xff);
    return out;
}

// The size field counts the 8 header bytes too, so a payload of 12 states 20. `type` must be four
// characters, or the stated size no longer matches the bytes.
std::string mp4Box(const std::string& type, std::size_t payload) {
    return boxBytes(8 + payload, 4) + type + std::string(payload, 'p');
}

// A box with a 64-bit size: a 32-bit size of 1, the type, then the size; `statedSize` may differ
// from the bytes given.
std::string largeBox(const std::string& type, std::size_t payload, std::uint64_t statedSize) {
    return boxBytes(1, 4) + type + boxBytes(statedSize, 8) + std::string(payload, 'p');
}

// The reader keeps a reference to `file`, so the string must outlive it. A range that is only
// partly inside the file fails as a whole and copies nothing. The negative offset is tested first
// because the cast to an unsigned size would wrap it.
FileByteReader boxFileReader(const std::string& file) {
    return [&file](std::int64_t offset, unsigned char* bytes, std::size_t length) {
        if (offset < 0 || static_cast<std::size_t>(offset) + length > file.size()) return false;
        std::memcpy(bytes, file.data() + offset, length);
        return true;
    };
}

std::string boxTypeName(std::uint32_t type) { return boxBytes(type, 4); }

}  // namespace

TEST(Mp4TopLevelBoxes, AWalkEndsAtTheFileEndOrAtTheFirstBoxThatIsNotWhole) {
    const std::string ftyp = mp4Box("ftyp", 12);
    struct Case {
        const char* name;
        std::string file;
        std::int64_t from;
        Mp4WalkEnd end;
        const char* lastType;
        const char* wholeTypes;  // the boxes passed, in order
    };
    // A largeBox header takes 16 bytes, so with a payload of 40 a stated 56 is exact, 57 runs one
    // byte past the end and 15 is less than the header itself. Where the header is cut after 7 of
    // its 8 bytes, the last type stays that of the box before it. The start at 20 skips ftyp (8 +
    // 12).
    const Case cases[] = {
        {"whole boxes", ftyp + mp4Box("moov", 20) + mp4Box("mdat", 3), 0, Mp4WalkEnd::fileEnd, "mdat", "ftyp moov mdat "},
        {"a 64-bit size, whole", ftyp + largeBox("mdat", 40, 56) + mp4Box("moov", 4), 0, Mp4WalkEnd::fileEnd, "moov",
         "ftyp mdat moov "},
        {"a 64-bit size past the end", ftyp + largeBox("mdat", 40, 57), 0, Mp4WalkEnd::boxCut, "mdat", "ftyp "},
        {"a 64-bit size below its own header", ftyp + largeBox("mdat", 40, 15), 0, Mp4WalkEnd::notABox, "mdat",
         "ftyp "},
        {"a size below 8", ftyp + boxBytes(7, 4) + "free", 0, Mp4WalkEnd::notABox, "free", "ftyp "},
        {"a 32-bit size past the end", ftyp + mp4Box("moof", 30).substr(0, 20), 0, Mp4WalkEnd::boxCut, "moof", "ftyp "},
        {"a size of 0: to the end", ftyp + boxBytes(0, 4) + "mdat" + "data", 0, Mp4WalkEnd::toFileEnd, "mdat",
         "ftyp "},
        {"a header cut before its type", ftyp + mp4Box("moof", 30).substr(0, 7), 0, Mp4WalkEnd::headerCut, "ftyp",
         "ftyp "},
        {"a last box of just a header", ftyp + mp4Box("free", 0), 0, Mp4WalkEnd::fileEnd, "free", "ftyp free "},
        {"from the second box", ftyp + mp4Box("moov", 20) + mp4Box("moof", 2), 20, Mp4WalkEnd::fileEnd, "moof",
         "moov moof "},
        {"an empty file", "", 0, Mp4WalkEnd::fileEnd, "\0\0\0\0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whole;
        const Mp4TopLevelWalk walk = walkMp4TopLevelBoxes(
            boxFileReader(c.file), c.from, static_cast<std::int64_t>(c.file.size()), [&](const Mp4TopLevelBox& box) {
                // Only whole boxes are noted, so a cut box or one that runs to the file's end may
                // be the last type yet missing from this list.
                if (box.whole) whole += boxTypeName(box.type) + " ";
                return true;
            });
        EXPECT_EQ(walk.end, c.end);
        // The explicit length of 4 keeps the NUL characters expected for an empty file, where the
        // last type is 0; a plain C string would end at the first one.
        EXPECT_EQ(boxTypeName(walk.lastType), std::string(c.lastType, 4));
        EXPECT_EQ(whole, c.wholeTypes);
        EXPECT_EQ(walk.cut(), c.end == Mp4WalkEnd::boxCut || c.end == Mp4WalkEnd::headerCut);
    }
}

TEST(Mp4TopLevelBoxes, TheVisitorSeesEachHeaderWithWhereItStartsAndCanStopTheWalk) {
    // The stated sizes put the boxes at 0, 20, 40 and 56: mdat has 16 header bytes and 4 of
    // payload, which makes its 64-bit size of 20 exact.
    const std::string file = mp4Box("ftyp", 12) + largeBox("mdat", 4, 20) + mp4Box("moov", 8) + mp4Box("moof", 8);
    std::string seen;
    const Mp4TopLevelWalk walk =
        walkMp4TopLevelBoxes(boxFileReader(file), 0, static_cast<std::int64_t>(file.size()), [&](const Mp4TopLevelBox& box) {
            seen += boxTypeName(box.type) + "@" + std::to_string(box.start) + "+" + std::to_string(box.size) + "#" +
                    std::to_string(box.index) + " ";
            // Returning false at moov ends the walk there: moov is still seen and is the last
            // type, while moof is never visited.
            return box.type != mp4MovieBox;
        });
    EXPECT_EQ(walk.end, Mp4WalkEnd::stopped);
    EXPECT_EQ(walk.lastType, mp4MovieBox);
    EXPECT_EQ(seen, "ftyp@0+20#0 mdat@20+20#1 moov@40+16#2 ");
}
