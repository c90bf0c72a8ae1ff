#include "engine/file/WaveFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/file/HeadSignature.h"

namespace {

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool fourCc(const unsigned char* bytes, const char* code) { return std::equal(code, code + 4, bytes); }

// Clears the fields of a WAV head that a recorder rewrites at its stop. False when the head is not
// WAV.
bool clearWaveRewrites(std::vector<unsigned char>& head) {
    const std::size_t count = head.size();
    unsigned char* bytes = head.data();
    if (count < 12 || !(fourCc(bytes, "RIFF") || fourCc(bytes, "RF64")) || !fourCc(bytes + 8, "WAVE")) return false;
    std::fill(bytes, bytes + 8, 0);
    for (std::size_t at = 12; at + 8 <= count;) {
        unsigned char* chunk = bytes + at;
        const std::uint64_t size = littleEndian32(chunk + 4);
        if (fourCc(chunk, "data")) {
            std::fill(chunk + 4, chunk + 8, 0);  // the sound runs on to the end
            break;
        }
        const std::size_t body = at + 8;
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(count, body + size));
        if (fourCc(chunk, "fact")) std::fill(bytes + body, bytes + std::min(end, body + 4), 0);
        if (fourCc(chunk, "JUNK") || fourCc(chunk, "ds64")) {
            std::fill(chunk, chunk + 4, 0);
            std::fill(bytes + body, bytes + end, 0);
        }
        if (body + size + (size & 1) > count) break;
        at = body + static_cast<std::size_t>(size + (size & 1));
    }
    return true;
}

// The size a WAV head (at least 12 bytes) gives the whole file by its RIFF size; -1 when the head
// is not a WAV file's.
std::int64_t waveStatedFileSize(std::span<const unsigned char> head) {
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return -1;
    return static_cast<std::int64_t>(littleEndian32(head.data() + 4)) + 8;
}

}  // namespace

bool waveEndsFinished(const FileByteReader&, std::span<const unsigned char> head, std::int64_t size) {
    return waveStatedFileSize(head) == size;
}

bool signWaveHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signHeadCleared(hash, bytes, count, clearWaveRewrites);
}
