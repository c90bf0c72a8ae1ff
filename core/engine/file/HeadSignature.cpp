#include "engine/file/HeadSignature.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/file/ContainerWriters.h"
#include "engine/file/FlvMetadata.h"
#include "engine/file/FlvTags.h"

namespace {

constexpr std::uint32_t ebmlHeaderId = 0x1A45DFA3;
constexpr std::uint32_t segmentId = 0x18538067;
constexpr std::uint32_t seekHeadId = 0x114D9B74;
constexpr std::uint32_t voidId = 0xEC;
constexpr std::uint32_t crc32Id = 0xBF;
constexpr std::uint32_t cuesId = 0x1C53BB6B;
constexpr std::uint32_t tagsId = 0x1254C367;
constexpr std::uint32_t infoId = 0x1549A966;
constexpr std::uint32_t tracksId = 0x1654AE6B;
constexpr std::uint32_t durationId = 0x4489;
constexpr std::uint32_t trackEntryId = 0xAE;
constexpr std::uint32_t codecId = 0x86;
constexpr std::uint32_t codecPrivateId = 0x63A2;
constexpr std::uint32_t audioId = 0xE1;
constexpr std::uint32_t samplingFrequencyId = 0xB5;
constexpr std::uint32_t outputSamplingFrequencyId = 0x78B5;

// A FLAC track's CodecPrivate: "fLaC", the STREAMINFO block's header, then STREAMINFO. At stop a
// recorder writes there what the encoder learned by the end: the smallest and largest frame
// sizes (STREAMINFO bytes 4 to 9), the total samples (the low 4 bits of byte 13, bytes 14 to 17)
// and the MD5 of the audio (bytes 18 to 33). Block sizes, rate, channels and sample depth stay.
constexpr std::size_t flacStreamInfoAt = 8;
constexpr std::size_t flacStreamInfoLength = 34;

struct Element {
    std::uint32_t id = 0;
    std::size_t start = 0;
    std::size_t body = 0;  // first byte of the content
    std::size_t end = 0;   // past the content, at most the bytes seen
    bool unknownSize = false;
};

// One EBML variable-length number at `at`: the ID keeps its length marker, a size loses it. False
// when the bytes end first or the number is not valid.
bool readNumber(const unsigned char* bytes, std::size_t count, std::size_t at, bool keepMarker, std::uint64_t& value,
                std::size_t& length, std::size_t maxLength) {
    if (at >= count || bytes[at] == 0) return false;
    length = 1;
    for (unsigned char mask = 0x80; (bytes[at] & mask) == 0; mask >>= 1) ++length;
    if (length > maxLength || at + length > count) return false;
    value = keepMarker ? bytes[at] : bytes[at] & (0xFF >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 8) | bytes[at + i];
    return true;
}

bool readElement(const unsigned char* bytes, std::size_t count, std::size_t at, std::size_t limit, Element& element) {
    std::uint64_t id = 0, size = 0;
    std::size_t idLength = 0, sizeLength = 0;
    if (!readNumber(bytes, count, at, true, id, idLength, 4)) return false;
    if (!readNumber(bytes, count, at + idLength, false, size, sizeLength, 8)) return false;
    element.id = static_cast<std::uint32_t>(id);
    element.start = at;
    element.body = at + idLength + sizeLength;
    element.unknownSize = size == (std::uint64_t{1} << (7 * sizeLength)) - 1;
    element.end = element.unknownSize || size > limit - element.body ? limit : element.body + size;
    return true;
}

void mixValue(std::uint64_t& hash, std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    mixSignatureBytes(hash, bytes, sizeof bytes);
}

// Where the element is and its bytes.
void mixWhole(std::uint64_t& hash, const unsigned char* bytes, const Element& element) {
    mixValue(hash, element.start);
    mixSignatureBytes(hash, bytes + element.start, element.end - element.start);
}

// The children of a master from `at` to its end, each with where it is, but those `rewritten` says
// a recorder writes when it stops.
template <typename Rewritten>
void mixChildrenBut(std::uint64_t& hash, const unsigned char* bytes, const Element& master, Rewritten rewritten) {
    for (std::size_t at = master.body; at < master.end;) {
        Element child;
        if (!readElement(bytes, master.end, at, master.end, child)) {
            mixValue(hash, at);
            mixSignatureBytes(hash, bytes + at, master.end - at);
            return;
        }
        if (!rewritten(child)) mixWhole(hash, bytes, child);
        at = child.end;
    }
}

// An AAC track whose packets came without its configuration (copied from ADTS: a transport
// stream, a raw .aac) gets its CodecPrivate when the recorder stops, in the Void it reserved for
// it, and the sampling frequencies of its Audio as that configuration gives them. The entry is
// signed without those; every other field in place.
void mixAacTrackEntry(std::uint64_t& hash, const unsigned char* bytes, const Element& entry) {
    mixValue(hash, entry.start);
    mixValue(hash, entry.id);
    mixChildrenBut(hash, bytes, entry, [&](const Element& child) {
        if (child.id == audioId) {
            mixValue(hash, child.start);
            mixChildrenBut(hash, bytes, child, [](const Element& field) {
                return field.id == samplingFrequencyId || field.id == outputSamplingFrequencyId || field.id == voidId;
            });
            return true;
        }
        return child.id == codecPrivateId || child.id == voidId;
    });
}

// A track entry: where it is and its bytes; a FLAC track's CodecPrivate without the STREAMINFO
// fields a recorder fills in when it stops, an AAC track without its configuration.
void mixTrackEntry(std::uint64_t& hash, const unsigned char* bytes, const Element& entry) {
    std::string codec;
    Element privateData;
    bool hasPrivateData = false;
    for (std::size_t at = entry.body; at < entry.end;) {
        Element child;
        if (!readElement(bytes, entry.end, at, entry.end, child)) break;
        if (child.id == codecId) codec.assign(reinterpret_cast<const char*>(bytes + child.body), child.end - child.body);
        if (child.id == codecPrivateId) {
            privateData = child;
            hasPrivateData = true;
        }
        at = child.end;
    }
    codec.erase(std::find(codec.begin(), codec.end(), '\0'), codec.end());  // strings may be padded
    if (codec == "A_AAC") {
        mixAacTrackEntry(hash, bytes, entry);
        return;
    }
    const unsigned char* flacMarker = reinterpret_cast<const unsigned char*>("fLaC");
    const bool flac = codec == "A_FLAC" && hasPrivateData &&
                      privateData.end - privateData.body >= flacStreamInfoAt + flacStreamInfoLength &&
                      std::equal(flacMarker, flacMarker + 4, bytes + privateData.body);
    if (!flac) {
        mixWhole(hash, bytes, entry);
        return;
    }
    std::vector<unsigned char> copy(bytes + entry.start, bytes + entry.end);
    unsigned char* streamInfo = copy.data() + (privateData.body - entry.start) + flacStreamInfoAt;
    std::fill(streamInfo + 4, streamInfo + 10, 0);
    streamInfo[13] &= 0xF0;
    std::fill(streamInfo + 14, streamInfo + flacStreamInfoLength, 0);
    mixValue(hash, entry.start);
    mixSignatureBytes(hash, copy.data(), copy.size());
}

// Info and Tracks: where they are and their children, but for the CRC-32 and Void a recorder
// turns into one another, and the Duration of Info.
void mixMaster(std::uint64_t& hash, const unsigned char* bytes, const Element& master) {
    mixValue(hash, master.start);
    mixValue(hash, master.id);
    std::size_t at = master.body;
    while (at < master.end) {
        Element child;
        if (!readElement(bytes, master.end, at, master.end, child)) {
            mixValue(hash, at);
            mixSignatureBytes(hash, bytes + at, master.end - at);
            return;
        }
        const bool rewritten = child.id == crc32Id || child.id == voidId || (master.id == infoId && child.id == durationId);
        if (master.id == tracksId && child.id == trackEntryId) mixTrackEntry(hash, bytes, child);
        else if (!rewritten) mixWhole(hash, bytes, child);
        at = child.end;
    }
}

// The children of the segment, from `at` to `end`.
void mixSegment(std::uint64_t& hash, const unsigned char* bytes, std::size_t at, std::size_t end) {
    while (at < end) {
        Element element;
        if (!readElement(bytes, end, at, end, element)) {
            mixValue(hash, at);
            mixSignatureBytes(hash, bytes + at, end - at);
            return;
        }
        switch (element.id) {
            case seekHeadId:
            case voidId:
            case crc32Id:
            case cuesId:
            case tagsId: break;  // filled in when the recording stops
            case infoId:
            case tracksId: mixMaster(hash, bytes, element); break;
            default: mixWhole(hash, bytes, element); break;
        }
        at = element.end;
    }
}

// --- WAV: a recorder writes the RIFF size, the data chunk's size and the fact chunk's sample
// count when it stops (FFmpeg's muxer with rf64=auto also turns RIFF into RF64 and its reserved
// JUNK chunk into ds64 when the file passed 4 GiB).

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

// --- AVI: a recorder writes when it stops the RIFF size, the main header's total frames, each
// stream header's length and suggested buffer size, the OpenDML header's total frames, the super
// index of each stream (OpenDML) in the JUNK chunk it reserved, and the size of the movi list
// (FFmpeg's muxer and those like it); the index follows the movi list.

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

// --- FLV: a recorder writes the duration and the file size into the onMetaData of the first tag
// when it stops (FFmpeg's "filesize", others' "fileSize").

// Clears the fields of an FLV head that a recorder rewrites at its stop. False when the head is not
// FLV.
bool clearFlvRewrites(std::vector<unsigned char>& head) {
    if (head.size() < flvFileHeaderSize || !fourCc(head.data(), "FLV\x01")) return false;
    for (const FlvMetadataNumber& number : flvMetadataNumbers(head.data(), head.size()))
        if (number.named("duration") || number.named("filesize"))
            std::fill(head.begin() + static_cast<std::ptrdiff_t>(number.at),
                      head.begin() + static_cast<std::ptrdiff_t>(number.at + 8), 0);
    return true;
}

// --- MXF: a recorder goes back when it stops to the partition packs it wrote (the header's, and
// the body partitions' in the head) to mark them closed and complete and to write where the footer
// partition is, and to the header metadata to write the durations of the tracks' sequences and
// clips, and the MPEG picture coding facts it learned from the pictures (GOP structure, B-picture
// count; the MPEG descriptor's dynamic local tags). FFmpeg's muxer rewrites them in place.

constexpr unsigned char mxfKeyPrefix[] = {0x06, 0x0E, 0x2B, 0x34};
// A partition pack's key up to its kind (header, body, footer) and status bytes.
constexpr unsigned char mxfPartitionKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                             0x0D, 0x01, 0x02, 0x01, 0x01};
// A header metadata set's key up to its kind byte: a local set of 2-byte tags and lengths.
constexpr unsigned char mxfLocalSetKey[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                            0x0D, 0x01, 0x01, 0x01, 0x01, 0x01};
constexpr std::size_t mxfKeyLength = 16;
constexpr std::size_t mxfPartitionFooterAt = 24;  // FooterPartition, in the pack's value
constexpr unsigned char mxfHeaderPartition = 0x02, mxfBodyPartition = 0x03;
constexpr unsigned char mxfMpegVideoDescriptor = 0x51;
constexpr std::uint16_t mxfDurationTag = 0x0202;
constexpr std::uint16_t mxfFirstDynamicTag = 0x8000;

// A KLV's length (BER) at `at`; false when the bytes end first or it takes more than 8 bytes.
bool readBerLength(const unsigned char* bytes, std::size_t count, std::size_t at, std::uint64_t& length,
                   std::size_t& lengthBytes) {
    if (at >= count) return false;
    if (bytes[at] < 0x80) {
        length = bytes[at];
        lengthBytes = 1;
        return true;
    }
    const std::size_t n = bytes[at] & 0x7F;
    if (n == 0 || n > 8 || at + 1 + n > count) return false;
    length = 0;
    for (std::size_t i = 1; i <= n; ++i) length = (length << 8) | bytes[at + i];
    lengthBytes = 1 + n;
    return true;
}

// Clears the values a recorder rewrites among the local set's tags from `at` to `end`.
void clearMxfLocalSet(unsigned char* bytes, std::size_t at, std::size_t end, unsigned char setKind) {
    while (at + 4 <= end) {
        const std::uint16_t tag = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        const std::size_t length = static_cast<std::size_t>(bytes[at + 2] << 8 | bytes[at + 3]);
        const std::size_t value = at + 4;
        const std::size_t valueEnd = std::min(end, value + length);
        if (tag == mxfDurationTag || (setKind == mxfMpegVideoDescriptor && tag >= mxfFirstDynamicTag))
            std::fill(bytes + value, bytes + valueEnd, 0);
        at = value + length;
    }
}

// Clears the fields of an MXF head that a recorder rewrites at its stop. False when the head is not
// MXF (a header partition at the file's start).
bool clearMxfRewrites(std::vector<unsigned char>& head) {
    const std::size_t count = head.size();
    unsigned char* bytes = head.data();
    if (count < mxfKeyLength || !std::equal(std::begin(mxfPartitionKey), std::end(mxfPartitionKey), bytes) ||
        bytes[13] != mxfHeaderPartition)
        return false;
    for (std::size_t at = 0; at + mxfKeyLength < count;) {
        unsigned char* key = bytes + at;
        if (!std::equal(std::begin(mxfKeyPrefix), std::end(mxfKeyPrefix), key)) break;
        std::uint64_t length = 0;
        std::size_t lengthBytes = 0;
        if (!readBerLength(bytes, count, at + mxfKeyLength, length, lengthBytes)) break;
        const std::size_t value = at + mxfKeyLength + lengthBytes;
        const std::size_t valueEnd = static_cast<std::size_t>(std::min<std::uint64_t>(count, value + length));
        if (std::equal(std::begin(mxfPartitionKey), std::end(mxfPartitionKey), key) &&
            (key[13] == mxfHeaderPartition || key[13] == mxfBodyPartition)) {
            key[14] = 0;  // open or closed, incomplete or complete
            if (value + mxfPartitionFooterAt < valueEnd)
                std::fill(bytes + value + mxfPartitionFooterAt,
                          bytes + std::min(valueEnd, value + mxfPartitionFooterAt + 8), 0);
        } else if (std::equal(std::begin(mxfLocalSetKey), std::end(mxfLocalSetKey), key)) {
            clearMxfLocalSet(bytes, value, valueEnd, key[14]);
        }
        if (length > count - value) break;
        at = value + static_cast<std::size_t>(length);
    }
    return true;
}

// Signs a Matroska head: its EBML header, then the segment's children but what a recorder fills
// in when it stops. False, `hash` untouched, when the head is not Matroska's.
bool mixMatroskaHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    Element header;
    if (!readElement(bytes, count, 0, count, header) || header.id != ebmlHeaderId || header.unknownSize) return false;
    mixValue(hash, ebmlHeaderId);
    mixWhole(hash, bytes, header);
    Element segment;
    if (!readElement(bytes, count, header.end, count, segment) || segment.id != segmentId) {
        mixValue(hash, header.end);
        mixSignatureBytes(hash, bytes + header.end, count - header.end);
        return true;
    }
    // The segment's place and where its content starts; its size is written when it ends.
    mixValue(hash, segment.start);
    mixValue(hash, segment.body);
    mixSegment(hash, bytes, segment.body, segment.end);
    if (segment.end < count) {
        mixValue(hash, segment.end);
        mixSignatureBytes(hash, bytes + segment.end, count - segment.end);
    }
    return true;
}

// Signs a copy of the head in which `clear` cleared the rewritten fields; false when `clear` finds
// the head is not of its layout.
bool signCleared(std::uint64_t& hash, const unsigned char* bytes, std::size_t count,
                 bool (*clear)(std::vector<unsigned char>& head)) {
    std::vector<unsigned char> head(bytes, bytes + count);
    if (!clear(head)) return false;
    mixSignatureBytes(hash, head.data(), head.size());
    return true;
}

}  // namespace

void mixSignatureBytes(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
}

std::uint64_t headSignature(const unsigned char* bytes, std::size_t count) {
    std::uint64_t hash = headSignatureSeed;
    for (const ContainerWriter& writer : containerWriters())
        if (writer.signHead != nullptr && writer.signHead(hash, bytes, count)) return hash;
    mixSignatureBytes(hash, bytes, count);
    return hash;
}

bool signMatroskaHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return mixMatroskaHead(hash, bytes, count);
}
bool signWaveHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signCleared(hash, bytes, count, clearWaveRewrites);
}
bool signAviHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signCleared(hash, bytes, count, clearAviRewrites);
}
bool signFlvHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signCleared(hash, bytes, count, clearFlvRewrites);
}
bool signMxfHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return signCleared(hash, bytes, count, clearMxfRewrites);
}

bool matroskaSegmentClosed(const unsigned char* bytes, std::size_t count, std::uint64_t fileSize) {
    Element header, segment;
    if (!readElement(bytes, count, 0, count, header) || header.id != ebmlHeaderId || header.unknownSize) return false;
    // The segment's end as its size says, not clipped to the bytes seen.
    if (!readElement(bytes, count, header.end, SIZE_MAX, segment) || segment.id != segmentId) return false;
    return !segment.unknownSize && segment.end <= fileSize;
}
