#pragma once
// How an MP4 / QuickTime file ends, as one walk over its top-level boxes (Mp4TopLevelBoxes.h) reads
// it: whether the file starts as such a file, whether its writer finished it (the mark of its row
// in the containers' table), whether it ends within a box (a fragment or media data still being
// written) and where its whole boxes end, and whether its index (moov) is written. Every reader of
// an MP4 file's end asks here; no other file knows the boxes' structure.
#include <atomic>
#include <cstdint>
#include <span>

#include "engine/file/FileByteReader.h"
#include "engine/file/Mp4TopLevelBoxes.h"

// Whether a file of `size` bytes starts as an MP4 or QuickTime file does: its first top-level
// header is whole and a box's, of a type such a file starts with (mp4FileStartsWith).
bool mp4FileHead(const FileByteReader& read, std::int64_t size);

// MP4/QuickTime: whole top-level boxes, with the movie's index and no fragment after it, or ending
// with a fragmented file's random access box. A box that runs to the end by its own word (a
// writer's media data not closed yet), or one cut short, leaves the file open.
bool mp4EndsFinished(const FileByteReader& file, std::span<const unsigned char> head, std::int64_t size);

// What the top level of a file tells of its index (moov), when it is an MP4 or QuickTime file:
// `notWrittenYet` when it reaches, before any moov, media data whose size is still the writer's
// placeholder (0): a recording whose recorder has not written its index yet (or never will, cut short
// by a crash); `cutBeforeIndex` when a box whose size was written runs past the file's end before
// any moov (a copy or download that stopped, or a recording cut after its sizes were written);
// `writtenOrNotMp4` otherwise.
enum class Mp4IndexState { writtenOrNotMp4, notWrittenYet, cutBeforeIndex };
Mp4IndexState mp4IndexStateOf(const FileByteReader& read, std::int64_t size);

// The end of one MP4 file as it grows: its walks go on from where the top-level boxes found whole
// so far end (the boxes before it are not walked again; bytes first seen that change are refused
// anyway). Safe to ask from several threads.
class Mp4GrowingEnd {
public:
    // Whether the file, `size` bytes long now, ends within a top-level box or with a moof without
    // its media data (a fragment written in part).
    bool endsWithinBox(const FileByteReader& read, std::int64_t size) const;
    // When the file, `size` bytes long now, starts as an MP4 file does and ends within a top-level
    // box or with a moof without its media data: where the whole boxes before that one end; -1
    // otherwise (or when no box before it is whole).
    std::int64_t cutWholeBoxesEnd(const FileByteReader& read, std::int64_t size) const;

private:
    Mp4TopLevelWalk walkOn(const FileByteReader& read, std::int64_t size) const;

    mutable std::atomic<std::int64_t> wholeBoxesEnd_{0};
};
