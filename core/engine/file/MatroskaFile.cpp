#include "engine/file/MatroskaFile.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/file/HeadSignature.h"

bool readEbmlNumber(const unsigned char* bytes, std::size_t count, std::size_t at, EbmlNumber& number,
                    std::size_t maxLength) {
    if (at >= count || bytes[at] == 0) return false;
    std::size_t length = 1;
    for (unsigned char mask = 0x80; (bytes[at] & mask) == 0; mask >>= 1) ++length;
    if (length > maxLength || at + length > count) return false;
    number.length = length;
    number.marked = bytes[at];
    number.value = bytes[at] & (0xFF >> length);
    for (std::size_t i = 1; i < length; ++i) {
        number.marked = (number.marked << 8) | bytes[at + i];
        number.value = (number.value << 8) | bytes[at + i];
    }
    number.allOnes = number.value == (std::uint64_t{1} << (7 * length)) - 1;
    return true;
}

namespace {

constexpr std::uint32_t ebmlHeaderId = 0x1A45DFA3;
constexpr std::uint32_t segmentId = 0x18538067;
constexpr std::uint32_t seekHeadId = 0x114D9B74;
constexpr std::uint32_t voidId = 0xEC;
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

bool readElement(const unsigned char* bytes, std::size_t count, std::size_t at, std::size_t limit, Element& element) {
    EbmlNumber id, size;
    if (!readEbmlNumber(bytes, count, at, id, 4)) return false;
    if (!readEbmlNumber(bytes, count, at + id.length, size)) return false;
    element.id = static_cast<std::uint32_t>(id.marked);
    element.start = at;
    element.body = at + id.length + size.length;
    element.unknownSize = size.allOnes;
    element.end = element.unknownSize || size.value > limit - element.body ? limit : element.body + size.value;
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
        const bool rewritten = child.id == matroskaCrc32Id || child.id == voidId || (master.id == infoId && child.id == durationId);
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
            case matroskaCrc32Id:
            case cuesId:
            case tagsId: break;  // filled in when the recording stops
            case infoId:
            case tracksId: mixMaster(hash, bytes, element); break;
            default: mixWhole(hash, bytes, element); break;
        }
        at = element.end;
    }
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

}  // namespace

bool signMatroskaHead(std::uint64_t& hash, const unsigned char* bytes, std::size_t count) {
    return mixMatroskaHead(hash, bytes, count);
}

bool matroskaSegmentClosed(const unsigned char* bytes, std::size_t count, std::uint64_t fileSize) {
    Element header, segment;
    if (!readElement(bytes, count, 0, count, header) || header.id != ebmlHeaderId || header.unknownSize) return false;
    // The segment's end as its size says, not clipped to the bytes seen.
    if (!readElement(bytes, count, header.end, SIZE_MAX, segment) || segment.id != segmentId) return false;
    return !segment.unknownSize && segment.end <= fileSize;
}

bool matroskaEndsFinished(const FileByteReader&, std::span<const unsigned char> head, std::int64_t size) {
    return matroskaSegmentClosed(head.data(), head.size(), static_cast<std::uint64_t>(size));
}
