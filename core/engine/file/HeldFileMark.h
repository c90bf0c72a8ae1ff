#pragma once
// What is remembered of a media file as first seen: which file it is, its size, and the
// signatures of its first and last bytes. A later look at a file tells by it whether that is still
// the same file (HeldMediaFile::checkIsFile).
#include <cstdint>

#include "platform/HeldFiles.h"

struct HeldFileMark {
    HeldFileIdentity identity;    // size and modification time as first seen
    std::int64_t headLength = 0;  // [0, headLength) signed by headSignature
    std::int64_t tailStart = 0;   // [tailStart, identity.size) hashed byte for byte
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    bool known() const { return identity.size >= 0; }
};

// "Unchanged": the file's size and modification time are as a look at it found them (of one file:
// which file it is, is told by sameHeldFile).
inline bool fileStateUnchanged(const HeldFileIdentity& look, const HeldFileIdentity& now) {
    return now.size == look.size && now.modifiedNs == look.modifiedNs;
}
