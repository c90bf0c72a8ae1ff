/*
 * Wraps a byte context as a reader that borrows it, so the context must outlive the reader, and
 * each read moves its position.
 */
#include "engine/file/FileByteReader.h"

#include <climits>

FileByteReader byteContextReader(AVIOContext* input) {
    return [input](std::int64_t offset, unsigned char* bytes, std::size_t length) {
        // avio_read takes an int, so a longer request is refused before the cast.
        if (length > static_cast<std::size_t>(INT_MAX)) return false;
        const int wanted = static_cast<int>(length);
        return avio_seek(input, offset, SEEK_SET) >= 0 && avio_read(input, bytes, wanted) == wanted;
    };
}
