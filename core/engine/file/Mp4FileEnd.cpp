#include "engine/file/Mp4FileEnd.h"

#include <algorithm>

namespace {

// A writer leaves the media data's size 0 (in 32 bits, or in the 64 bits after a 32-bit 1) until it
// stops and knows it.
bool sizeStillToCome(const unsigned char* header) {
    const auto zero = [](const unsigned char* bytes, int count) {
        return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
    };
    const bool large = zero(header, 3) && header[3] == 1;
    return zero(header, 4) || (large && zero(header + 8, 8));
}

// The index's look gives up after this many boxes (a fragmented file, whose moov comes first, stops
// it at once).
constexpr int topLevelBoxesWalked = 4096;

// What one walk over the top-level boxes found.
struct Mp4Boxes {
    Mp4TopLevelWalk walk;
    bool wholeMovie = false;
    bool wholeFragment = false;
    // Where the last whole box that is not a moof ends (the boxes up to a moof's start stay whole
    // whatever follows); `from` when none is.
    std::int64_t wholeBoxesEnd = 0;
    Mp4IndexState index = Mp4IndexState::writtenOrNotMp4;
    bool indexKnown = false;
};

// What the box tells of the index, when it is the first to tell (the boxes before it told nothing).
bool tellsIndex(const Mp4TopLevelBox& box, Mp4IndexState& index) {
    if (box.index == 0 && !mp4FileStartsWith(box.type)) return true;
    if (box.type == mp4MediaDataBox && sizeStillToCome(box.header)) {
        index = Mp4IndexState::notWrittenYet;
        return true;
    }
    // A whole moov: the index is written. A box cut short (its size written) before any moov: a
    // file cut, not a recording's placeholder.
    if (box.type == mp4MovieBox || box.size <= 0) return true;
    if (!box.whole) {
        index = Mp4IndexState::cutBeforeIndex;
        return true;
    }
    return box.index + 1 >= topLevelBoxesWalked;
}

// The one walk every reading of an MP4 file's end takes: from the box at `from` to the file's end,
// or, `untilIndexKnown`, until a box tells of the index.
Mp4Boxes walkBoxes(const FileByteReader& read, std::int64_t from, std::int64_t size, bool untilIndexKnown) {
    Mp4Boxes boxes;
    boxes.wholeBoxesEnd = from;
    boxes.walk = walkMp4TopLevelBoxes(read, from, size, [&](const Mp4TopLevelBox& box) {
        boxes.wholeMovie = boxes.wholeMovie || (box.whole && box.type == mp4MovieBox);
        boxes.wholeFragment = boxes.wholeFragment || (box.whole && box.type == mp4MovieFragmentBox);
        if (box.whole && box.type != mp4MovieFragmentBox) boxes.wholeBoxesEnd = box.start + box.size;
        if (!boxes.indexKnown) boxes.indexKnown = tellsIndex(box, boxes.index);
        return !(untilIndexKnown && boxes.indexKnown);
    });
    return boxes;
}

}  // namespace

bool mp4FileHead(const FileByteReader& read, std::int64_t size) {
    unsigned char head[mp4BoxHeaderSize];
    std::uint32_t type = 0;
    return size >= static_cast<std::int64_t>(mp4BoxHeaderSize) && read(0, head, sizeof head) &&
           mp4BoxSize(head, type) > 0 && mp4FileStartsWith(type);
}

bool mp4EndsFinished(const FileByteReader& file, std::span<const unsigned char>, std::int64_t size) {
    const Mp4Boxes boxes = walkBoxes(file, 0, size, false);
    return boxes.walk.end == Mp4WalkEnd::fileEnd &&
           (boxes.walk.lastType == mp4FragmentRandomAccessBox || (boxes.wholeMovie && !boxes.wholeFragment));
}

Mp4IndexState mp4IndexStateOf(const FileByteReader& read, std::int64_t size) {
    return walkBoxes(read, 0, size, true).index;
}

Mp4TopLevelWalk Mp4GrowingEnd::walkOn(const FileByteReader& read, std::int64_t size) const {
    const std::int64_t from = std::min(wholeBoxesEnd_.load(), size);
    const Mp4Boxes boxes = walkBoxes(read, from, size, false);
    if (boxes.wholeBoxesEnd > from) wholeBoxesEnd_ = boxes.wholeBoxesEnd;
    return boxes.walk;
}

bool Mp4GrowingEnd::endsWithinBox(const FileByteReader& read, std::int64_t size) const {
    if (size <= 0) return false;
    const Mp4TopLevelWalk walk = walkOn(read, size);
    return walk.cut() || walk.lastType == mp4MovieFragmentBox;
}

std::int64_t Mp4GrowingEnd::cutWholeBoxesEnd(const FileByteReader& read, std::int64_t size) const {
    if (!mp4FileHead(read, size)) return -1;
    const Mp4TopLevelWalk walk = walkOn(read, size);
    // A box that runs to the end by its own word ends there; a header that is not a box's tells
    // nothing. A header cut short is a box cut short.
    const bool cut = walk.cut() || (walk.end == Mp4WalkEnd::fileEnd && walk.lastType == mp4MovieFragmentBox);
    const std::int64_t whole = cut ? std::min(wholeBoxesEnd_.load(), size) : size;
    return cut && whole > 0 ? whole : -1;
}
