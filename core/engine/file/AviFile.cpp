#include "engine/file/AviFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/file/HeadSignature.h"

namespace {

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool fourCc(const unsigned char* bytes, const char* code) { return std::equal(code, code + 4, bytes); }

void clearLittleEndian32(unsigned char* bytes, std::size_t at, std::size_t end) {
    if (at + 4 <= end) std::fill(bytes + at, bytes + at + 4, 0);
}

// Clears the rewritten fields of the chunks from `at` to `end`, into the lists of headers.
void clearAviChunks(unsigned char* bytes, std::size_t at, std::size_t end, int depth) {
    while (at + 8 <= end) {
        unsigned char* chunk = bytes + at;
        const std::uint64_t size = littleEndian32(chunk + 4);
        const std::size_t body = at + 8;
        const std::size_t chunkEnd = static_cast<std::size_t>(std::min<std::uint64_t>(end, body + size));
        if (fourCc(chunk, "LIST") && body + 4 <= end) {
            if (fourCc(bytes + body, "movi")) {
                std::fill(chunk + 4, chunk + 8, 0);  // the pictures and sound run on to the end
                return;
            }
            if (depth < 3) clearAviChunks(bytes, body + 4, chunkEnd, depth + 1);
        } else if (fourCc(chunk, "avih")) {
            clearLittleEndian32(bytes, body + 16, chunkEnd);  // dwTotalFrames
        } else if (fourCc(chunk, "strh")) {
            clearLittleEndian32(bytes, body + 32, chunkEnd);  // dwLength
            clearLittleEndian32(bytes, body + 36, chunkEnd);  // dwSuggestedBufferSize
        } else if (fourCc(chunk, "dmlh")) {
            clearLittleEndian32(bytes, body, chunkEnd);  // dwTotalFrames
        } else if (fourCc(chunk, "JUNK") || fourCc(chunk, "indx")) {
            std::fill(chunk, chunk + 4, 0);
            std::fill(bytes + body, bytes + chunkEnd, 0);
        }
        if (body + size + (size & 1) > end) return;
        at = body + static_cast<std::size_t>(size + (size & 1));
    }
}

// Clears the fields of an AVI head that a recorder rewrites at its stop. False when the head is not
// AVI.
bool clearAviRewrites(std::vector<unsigned char>& head) {
    const std::size_t count = head.size();
    unsigned char* bytes = head.data();
    if (count < 12 || !fourCc(bytes, "RIFF") || !fourCc(bytes + 8, "AVI ")) return false;
    std::fill(bytes + 4, bytes + 8, 0);
    clearAviChunks(bytes, 12, count, 0);
    return true;
}

}  // namespace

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

bool signAviHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signHeadCleared(hash, bytes, count, clearAviRewrites);
}
