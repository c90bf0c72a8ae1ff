// The signature by which a held file is known again: a Matroska head as a recorder leaves it while
// recording and as it rewrites it when it stops sign the same; any other change does not.
#include <gtest/gtest.h>

#include <string>

#include "engine/file/FlvFile.h"
#include "engine/file/HeadSignature.h"

namespace {

std::string element(const std::string& id, const std::string& body) {
    return id + static_cast<char>(0x80 | body.size()) + body;
}

// The head of a two-track recording, live or finished.
struct Head {
    bool finished = false;
    std::string docType = "matroska";
    std::string trackCodec = "V_MPEG4/ISO/AVC";
    std::string clusterByte = "\x11";

    std::string bytes() const {
        const std::string checksum = finished ? element("\xBF", "\x12\x34\x56\x78") : element("\xEC", std::string(4, '\0'));
        const std::string reserved =
            finished ? element("\x11\x4D\x9B\x74", std::string(20, 's')) + element("\xEC", std::string(5, '\0'))
                     : element("\xEC", std::string(30, '\0'));
        const std::string info = element("\x15\x49\xA9\x66", checksum + element("\x2A\xD7\xB1", "\x0F\x42\x40") +
                                                                  element("\x44\x89", finished ? std::string("\x40\xA7\x70\0\0\0\0\0", 8)
                                                                                               : std::string(8, '\0')));
        const std::string tracks =
            element("\x16\x54\xAE\x6B", checksum + element("\xAE", element("\x86", trackCodec)));
        const std::string tags = element("\x12\x54\xC3\x67", finished ? "DURATION 00:00:04" : std::string(17, '\0'));
        const std::string cluster = element("\x1F\x43\xB6\x75", std::string("\xE7\x81\x00\xA3\x85\x81\x00\x00\x80", 9) + clusterByte);
        const std::string segmentSize =
            finished ? std::string("\x01\0\0\0\0\0\0", 7) + static_cast<char>(reserved.size() + info.size() +
                                                                                tracks.size() + tags.size() + cluster.size())
                     : std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
        return element("\x1A\x45\xDF\xA3", element("\x42\x82", docType)) + "\x18\x53\x80\x67" + segmentSize + reserved +
               info + tracks + tags + cluster;
    }
};

std::uint64_t sign(const std::string& bytes) {
    return headSignature(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(HeadSignature, AMatroskaRecordingFinishedSignsAsWhenLiveAndAnyOtherChangeDoesNot) {
    const Head live;
    Head finished;
    finished.finished = true;
    ASSERT_EQ(live.bytes().size(), finished.bytes().size());
    ASSERT_NE(live.bytes(), finished.bytes());
    EXPECT_EQ(sign(finished.bytes()), sign(live.bytes()));
    // Seen only in part, as while the head was still being written.
    EXPECT_EQ(sign(finished.bytes().substr(0, 70)), sign(live.bytes().substr(0, 70)));

    struct Case {
        const char* name;
        Head head;
    };
    Head docType = finished, track = finished, cluster = finished;
    docType.docType = std::string("webm\0\0\0\0", 8);
    track.trackCodec = "V_MPEGH/ISO/HVC";
    cluster.clusterByte = "\x12";
    for (const Case& c : {Case{"EBML header", docType}, Case{"track entry", track}, Case{"cluster", cluster}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.head.bytes().size(), live.bytes().size());
        EXPECT_NE(sign(c.head.bytes()), sign(live.bytes()));
    }
    // An element moved by a byte is another file, though its bytes are the same.
    std::string shifted = finished.bytes();
    const std::size_t tracksAt = shifted.find("\x16\x54\xAE\x6B");
    shifted.insert(tracksAt, element("\xEC", ""));
    shifted.erase(shifted.size() - 2);
    EXPECT_NE(sign(shifted), sign(live.bytes()));
    // Anything but Matroska is signed byte for byte.
    std::string other = "ftypisom" + std::string(64, 'x');
    const std::uint64_t before = sign(other);
    other[40] = 'y';
    EXPECT_NE(sign(other), before);
}

namespace {

// A Matroska head with one FLAC track whose CodecPrivate is "fLaC", the STREAMINFO block header
// and STREAMINFO: block sizes, frame sizes, then rate, channels, depth and total samples, and MD5.
std::string flacHead(const std::string& codec, const std::string& streamInfo) {
    const std::string codecPrivate = "fLaC" + std::string("\x80\x00\x00\x22", 4) + streamInfo;
    const std::string entry = element("\x86", codec) + "\x63\xA2" + static_cast<char>(0x80 | codecPrivate.size()) + codecPrivate;
    const std::string tracks = element("\x16\x54\xAE\x6B", element("\xAE", entry));
    return element("\x1A\x45\xDF\xA3", element("\x42\x82", "matroska")) + "\x18\x53\x80\x67" +
           std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + tracks;
}

std::string streamInfo(const std::string& frameSizes, char rateByte, const std::string& totalAndMd5) {
    return std::string("\x12\x00\x12\x00", 4) + frameSizes + std::string("\x0B\xB8", 2) + rateByte + "\xF0" +
           totalAndMd5;
}

}  // namespace

TEST(HeadSignature, AFlacTrackFinishedByItsRecorderSignsAsWhenLiveAndOtherTrackFieldsDoNot) {
    const std::string liveTail(20, '\0');
    const std::string finishedTail = std::string("\x00\x01\x77\x00", 4) + std::string(16, 'm');  // samples, MD5
    const std::string live = flacHead("A_FLAC", streamInfo(std::string(6, '\0'), '\x03', liveTail));
    const std::string finished =
        flacHead("A_FLAC", streamInfo(std::string("\x00\x00\x0E\x00\x35\x10", 6), '\x03', finishedTail));
    ASSERT_EQ(live.size(), finished.size());
    ASSERT_NE(live, finished);
    EXPECT_EQ(sign(finished), sign(live));

    // Another sample rate or channel count is another file; so is a change in a track that is not
    // FLAC.
    EXPECT_NE(sign(flacHead("A_FLAC", streamInfo(std::string(6, '\0'), '\x05', liveTail))), sign(live));
    const std::string notFlacLive = flacHead("A_OPUS", streamInfo(std::string(6, '\0'), '\x03', liveTail));
    const std::string notFlacChanged =
        flacHead("A_OPUS", streamInfo(std::string("\x00\x00\x0E\x00\x35\x10", 6), '\x03', liveTail));
    EXPECT_NE(sign(notFlacChanged), sign(notFlacLive));
}

namespace {

// A Matroska head with one AAC track copied from ADTS: while recording its CodecPrivate is a Void
// reserved for it and its Audio the frequency the packets gave; once stopped, the configuration
// and the frequencies it gives. `channels` is the Audio's channel count.
std::string aacHead(bool finished, char channels = '\x02') {
    const char* frequency = finished ? "\x40\xD7\x70\x00\x00\x00\x00\x00" : "\x40\xE7\x70\x00\x00\x00\x00\x00";
    const std::string audio = element("\xE1", element("\xB5", std::string(frequency, 8)) + element("\x9F", std::string(1, channels)) +
                                                  "\x78\xB5\x88" + std::string("\x40\xE7\x70\x00\x00\x00\x00\x00", 8));
    const std::string configuration =
        finished ? "\x63\xA2\x82\x13\x90" + element("\xEC", std::string(14, '\0')) : element("\xEC", std::string(19, '\0'));
    const std::string entry = element("\xD7", "\x01") + element("\x86", "A_AAC") + audio + configuration;
    return element("\x1A\x45\xDF\xA3", element("\x42\x82", "matroska")) + "\x18\x53\x80\x67" +
           std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + element("\x16\x54\xAE\x6B", element("\xAE", entry));
}

}  // namespace

TEST(HeadSignature, AnAacTrackGivenItsConfigurationAtStopSignsAsWhenLiveAndOtherTrackFieldsDoNot) {
    ASSERT_EQ(aacHead(false).size(), aacHead(true).size());
    ASSERT_NE(aacHead(false), aacHead(true));
    EXPECT_EQ(sign(aacHead(true)), sign(aacHead(false)));
    EXPECT_NE(sign(aacHead(true, '\x01')), sign(aacHead(false)));
}

namespace {

std::string le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

std::string chunk(const std::string& id, const std::string& body) { return id + le32(body.size()) + body; }

// A float WAV head as FFmpeg's muxer writes it: sizes of 0xFFFFFFFF and a sample count of 0 while
// recording, the real ones once stopped; then the first samples. With rf64=auto a JUNK chunk is
// reserved, which a recording past 4 GiB turns into ds64, the form turning into RF64.
std::string waveHead(bool finished, std::uint16_t channels = 2, const std::string& info = std::string("Lavf59.27.100", 14),
                     bool past4GiB = false) {
    const std::string format = std::string("\x03\x00", 2) + static_cast<char>(channels) + '\0' + le32(48000) +
                               le32(48000 * 4 * channels) + static_cast<char>(4 * channels) + std::string("\x00\x20\x00", 3);
    const std::string samples(64, '\x3F');
    const std::string reserved = !past4GiB ? std::string() : finished ? chunk("ds64", std::string(28, '\x11'))
                                                                      : chunk("JUNK", std::string(28, '\0'));
    return (finished && past4GiB ? "RF64" : "RIFF") + le32(finished ? 123456 : 0xFFFFFFFF) + "WAVE" + reserved + chunk("fmt ", format) +
           chunk("fact", le32(finished ? 30000 : 0)) + chunk("LIST", "INFOISFT" + le32(info.size()) + info) + "data" +
           le32(finished ? 120000 : 0xFFFFFFFF) + samples;
}

std::string be(std::uint64_t value, int bytes) {
    std::string out(bytes, '\0');
    for (int i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string amfKey(const std::string& key) { return be(key.size(), 2) + key; }
std::string amfNumber(std::uint64_t bits) { return '\0' + be(bits, 8); }

// An FLV head: the header, the first tag's onMetaData (duration and file size 0 while recording),
// then a video tag's first bytes.
std::string flvHead(bool finished, const char* sizeKey = "filesize", std::uint64_t width = 0x4094000000000000) {
    const std::string properties = amfKey("duration") + amfNumber(finished ? 0x4010000000000000 : 0) + amfKey("width") +
                                   amfNumber(width) + amfKey("encoder") + '\x02' + amfKey("Lavf59.27.100") +
                                   amfKey(sizeKey) + amfNumber(finished ? 0x4108B6C000000000 : 0) +
                                   std::string("\x00\x00\x09", 3);
    const std::string data = '\x02' + amfKey("onMetaData") + '\x08' + be(4, 4) + properties;
    const std::string tag = '\x12' + be(data.size(), 3) + std::string(7, '\0') + data + be(data.size() + 11, 4);
    return std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13) + tag + "\x09\x00\x00\x2A" + std::string(20, 'v');
}

// An AVI head as FFmpeg's muxer writes it: the RIFF size, the main header's total frames, the
// stream header's length and buffer size and the movi list's size left open while recording and
// written once stopped, with the OpenDML super index in place of the JUNK reserved for it; then the
// first chunk of pictures. `rate` is the stream header's rate, `firstByte` the picture's first byte.
std::string aviHead(bool finished, std::uint32_t rate = 25, char firstByte = '\x01') {
    const std::string avih = le32(40000) + le32(0) + le32(0) + le32(0x10) + le32(finished ? 100 : 0) + le32(0) + le32(1) +
                             le32(1048576) + le32(320) + le32(240) + std::string(16, '\0');
    const std::string strh = std::string("vidsFMP4") + le32(0) + le32(0) + le32(0) + le32(1) + le32(rate) + le32(0) +
                             le32(finished ? 100 : 0) + le32(finished ? 9000 : 1048576) + le32(0xFFFFFFFF) + le32(0) +
                             std::string(8, '\0');
    const std::string reserved = finished ? chunk("indx", std::string(24, '\x22')) : chunk("JUNK", std::string(24, '\0'));
    const std::string strl = chunk("LIST", "strl" + chunk("strh", strh) + chunk("strf", std::string(40, '\x05')) + reserved);
    const std::string odml = chunk("LIST", "odml" + chunk("dmlh", le32(finished ? 100 : 0) + std::string(244, '\0')));
    const std::string hdrl = chunk("LIST", "hdrl" + chunk("avih", avih) + strl + odml);
    const std::string movi = "LIST" + le32(finished ? 90000 : 0) + "movi" + "00dc" + le32(16) + firstByte + std::string(15, '\x33');
    return "RIFF" + le32(finished ? 123456 : 0xFFFFFFFF) + "AVI " + hdrl + movi;
}

// An MXF KLV: a key of the prefix and the 16th byte given, a 4-byte BER length, the value.
std::string mxfKlv(const std::string& key15, const std::string& value) {
    return "\x06\x0E\x2B\x34" + key15 + '\x83' + be(value.size(), 3) + value;
}
std::string mxfTag(std::uint16_t tag, const std::string& value) { return be(tag, 2) + be(value.size(), 2) + value; }

// An MXF head as FFmpeg's muxer writes it: the header partition pack (open and incomplete with no
// footer while recording, closed and complete with the footer's place once stopped), a track's
// sequence with its duration (unknown while recording), the MPEG picture descriptor with its edit
// rate and the coding facts learned from the pictures (dynamic tags), then a body partition and the
// first essence bytes.
std::string mxfHead(bool finished, std::uint32_t editRate = 25, char essenceByte = '\x01') {
    const auto partition = [&](char kind, std::uint64_t footer) {
        const std::string status = finished ? "\x04" : "\x02";
        return mxfKlv(std::string("\x02\x05\x01\x01\x0D\x01\x02\x01\x01", 9) + kind + status + '\0',
                      be(1, 2) + be(3, 2) + be(512, 4) + be(0, 8) + be(0, 8) + be(finished ? footer : 0, 8) +
                          be(1024, 8) + std::string(24, '\0'));
    };
    const std::string localSet = std::string("\x02\x53\x01\x01\x0D\x01\x01\x01\x01\x01", 10);
    const std::string sequence =
        mxfKlv(localSet + '\x0F' + '\0', mxfTag(0x3C0A, std::string(16, '\x11')) +
                                             mxfTag(0x0202, finished ? be(100, 8) : std::string(8, '\xFF')));
    const std::string descriptor =
        mxfKlv(localSet + '\x51' + '\0', mxfTag(0x3001, be(editRate, 4) + be(1, 4)) +
                                             mxfTag(0x8004, std::string(1, finished ? '\x01' : '\0')) +
                                             mxfTag(0x8006, finished ? be(12, 2) : be(0, 2)));
    return partition('\x02', 900000) + sequence + descriptor + partition('\x03', 900000) +
           mxfKlv(std::string("\x01\x02\x01\x01\x0D\x01\x03\x01\x15\x01\x05", 11) + '\0', essenceByte + std::string(40, '\x44'));
}

}  // namespace

// A WAV recorder writes the RIFF size, the data size and the fact chunk's sample count when it
// stops; an FLV recorder the duration and file size of the onMetaData; an AVI recorder its sizes,
// counts and super index; an MXF recorder its partitions' status and footer place, durations and
// MPEG coding facts. Every other byte counts.
TEST(HeadSignature, WavFlvAviAndMxfRecordingsFinishedSignAsWhenLiveAndAnyOtherChangeDoesNot) {
    struct Case {
        const char* name;
        std::string live, finished;
        std::vector<std::string> others;  // the same size, another file
    };
    std::string otherSample = waveHead(true);
    otherSample[otherSample.size() - 3] = 'x';
    std::string otherTag = flvHead(true);
    otherTag[otherTag.size() - 1] = 'w';
    const Case cases[] = {
        {"wav", waveHead(false), waveHead(true), {waveHead(true, 1), waveHead(true, 2, std::string("Lavf59.27.101", 14)), otherSample}},
        {"wav past 4 GiB", waveHead(false, 2, std::string("Lavf59.27.100", 14), true),
         waveHead(true, 2, std::string("Lavf59.27.100", 14), true), {waveHead(true, 1, std::string("Lavf59.27.100", 14), true)}},
        {"flv", flvHead(false), flvHead(true), {flvHead(true, "filesize", 0x4090000000000000), otherTag}},
        {"flv with fileSize", flvHead(false, "fileSize"), flvHead(true, "fileSize"), {flvHead(true, "fileSizf")}},
        {"avi", aviHead(false), aviHead(true), {aviHead(true, 30), aviHead(true, 25, '\x02')}},
        {"mxf", mxfHead(false), mxfHead(true), {mxfHead(true, 30), mxfHead(true, 25, '\x02')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.live.size(), c.finished.size());
        ASSERT_NE(c.live, c.finished);
        EXPECT_EQ(sign(c.finished), sign(c.live));
        // Seen only in part, as while the head was still being written.
        EXPECT_EQ(sign(c.finished.substr(0, c.finished.size() - 10)), sign(c.live.substr(0, c.live.size() - 10)));
        for (const std::string& other : c.others) {
            ASSERT_EQ(other.size(), c.live.size());
            EXPECT_NE(sign(other), sign(c.live));
        }
    }
}

// The file size that tells a finished FLV is read from the same onMetaData properties the signature
// leaves out, whatever case the writer gives the key; a key that is not it, or a head cut before
// the number, states none.
TEST(HeadSignature, TheFileSizeAFinishedFlvStatesIsReadWhateverTheCaseOfItsKey) {
    const std::string cut = flvHead(true).substr(0, flvHead(true).find("filesize") + 10);
    const struct {
        const char* name;
        std::string head;
        std::int64_t size;
    } cases[] = {
        {"filesize", flvHead(true, "filesize"), 202456},
        {"fileSize", flvHead(true, "fileSize"), 202456},
        {"while recording", flvHead(false, "fileSize"), 0},
        {"another key", flvHead(true, "fileSizf"), -1},
        {"cut before the number", cut, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flvMetadataFileSize(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size()), c.size);
    }
}
