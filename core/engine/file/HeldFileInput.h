#pragma once
// The engine's own byte input for a demuxer of the held file: reads the file by a descriptor of its
// own, and serves the bytes of the MP4 boxes already known (Mp4KnownBoxes.h) from memory. Every
// seek reaches it (FFmpeg's input reads on through a short gap instead, which would read each
// media data box the demuxer skips); the demuxer's reads are answered as asked, no further.
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

#include "engine/file/Mp4KnownBoxes.h"

class HeldFileInput {
public:
    // An input over the file `reopenPath` opens anew (the held file's), read as if it ended at
    // `end` when `end` is 0 or more. Check `ok()`.
    HeldFileInput(const std::string& reopenPath, std::shared_ptr<const Mp4KnownBoxes> known, std::int64_t end);
    ~HeldFileInput();
    HeldFileInput(const HeldFileInput&) = delete;
    HeldFileInput& operator=(const HeldFileInput&) = delete;

    // Whether the file opened and the byte context was made; its error code when not.
    bool ok() const { return context_ != nullptr; }
    int error() const { return error_; }
    // The byte context a demuxer reads through (owned here: it outlives the demuxer).
    AVIOContext* context() const { return context_; }
    // The bytes read from the file so far (not those served from memory).
    std::int64_t bytesReadFromFile() const { return fromFile_; }

private:
    static int readPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    // The input's size: the file's now, or the end it is read to.
    std::int64_t size() const;

    int descriptor_ = -1;
    int error_ = 0;
    std::shared_ptr<const Mp4KnownBoxes> known_;
    std::int64_t end_ = -1;
    std::int64_t position_ = 0;
    std::int64_t fromFile_ = 0;
    AVIOContext* context_ = nullptr;
};
