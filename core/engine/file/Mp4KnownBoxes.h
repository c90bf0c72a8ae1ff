#pragma once
// The top-level boxes of an MP4 recording that every demuxer opened anew on it reads again, kept in
// memory once read: each whole box but the media data (the file's head with its movie box, every
// fragment's moof) and the header of each media data box. FFmpeg's MP4 demuxer reads every moof of
// a fragmented file when it opens; served from here, a demuxer opened after the file grew reads
// from the file only the boxes written since. A recording's writer appends: the boxes it has
// written whole stay as they are (a file whose first bytes change is refused anyway, HeldMediaFile.h).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/file/FileByteReader.h"

class Mp4KnownBoxes {
public:
    // Walks the whole top-level boxes of a file `size` bytes long past those known, reading what it
    // keeps with `read`, until a box that is not whole (the walk goes on from it next time). A box
    // larger than `keptBoxCap` (the movie box of a long file that is not fragmented) is not kept,
    // nor anything past `keptBytesCap` bytes in all: what is not kept is read from the file.
    void learn(const FileByteReader& read, std::int64_t size);

    // Copies the known bytes at `offset` into `bytes`, no more than `length` and no further than
    // the known run holding `offset` goes: how many. None when the byte at `offset` is not known;
    // `unknownUntil` is then where the next known byte is (INT64_MAX when none is).
    std::size_t copy(std::int64_t offset, unsigned char* bytes, std::size_t length, std::int64_t& unknownUntil) const;

    // The bytes kept (memory counts).
    std::size_t keptBytes() const;

    static constexpr std::int64_t keptBoxCap = 1 << 20;
    static constexpr std::size_t keptBytesCap = 64u << 20;

private:
    // A run of the file's bytes [start, start + length) kept at `at` in `bytes_`.
    struct Run {
        std::int64_t start = 0;
        std::int64_t length = 0;
        std::size_t at = 0;
    };
    // Keeps the file's bytes [start, start + length), read with `read`; false when they cannot be read.
    bool keep(const FileByteReader& read, std::int64_t start, std::int64_t length);

    mutable std::mutex mutex_;
    std::vector<Run> runs_;  // by start, none overlapping
    std::vector<unsigned char> bytes_;
    // Where the next walk starts: the end of the last whole box walked.
    std::int64_t walkedEnd_ = 0;
};
