// The written-end record's two answers, "at the written end" and "unchanged", for what each
// container's writer leaves: a finished file, the same recording still being written (its first
// part, just written) and a copy cut short and left (the same part, at rest). Each file is made by
// ffmpeg and cut as a writer leaves it; a demuxer slot opened as the engine opens one reads the
// stream as the video and the sound read theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProbeOracle.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/DemuxerReopen.h"
#include "engine/open/MediaFile.h"
#include "engine/state/NrFile.h"
#include "engine/state/WrittenEndRecord.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

using Place = PacketAtEnd;

// What a writer leaves, and the record's answers for its three states.
struct WriterRow {
    const char* name;
    const char* extension;
    std::vector<std::string> output;  // ffmpeg's output options: codec and muxer
    AVMediaType stream;               // the stream read
    // The first packet read after the opening pass, the file still being written: where the opening
    // read the small file whole it left its end-of-file flag (else: before).
    Place openingRead;
    // The last packet read after a move to the start: in the file cut through a packet (still being
    // written or left so), and in the finished file.
    Place lastCut;
    Place lastFinished;
};

namespace {

// Pictures with reordering (B-frames) where the codec has them.
std::vector<std::string> picture(std::initializer_list<const char*> more) {
    std::vector<std::string> options{"-map", "0:v", "-c:v", "mpeg4", "-g", "10", "-bf", "2"};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

std::vector<std::string> sound(std::initializer_list<const char*> more) {
    std::vector<std::string> options{"-map", "1:a"};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

const WriterRow writerRows[] = {
    // Matroska hands over whole blocks only: the cut block is not read, its last packet lies before the end.
    {"matroska", ".mkv", picture({"-f", "matroska"}), AVMEDIA_TYPE_VIDEO, Place::before, Place::before, Place::before},
    {"flv", ".flv", picture({"-c:v", "flv", "-bf", "0", "-f", "flv"}), AVMEDIA_TYPE_VIDEO, Place::lastOfOpeningOnly,
     Place::atEnd, Place::before},
    {"wav", ".wav", sound({"-c:a", "pcm_s16le", "-f", "wav"}), AVMEDIA_TYPE_AUDIO, Place::lastOfOpeningOnly,
     Place::atEnd, Place::before},
    // As a recorder writes MP4: a fragment per key picture, the index of each written before its media.
    {"mp4_fragmented", ".mp4", picture({"-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}), AVMEDIA_TYPE_VIDEO,
     Place::lastOfOpeningOnly, Place::atEnd, Place::before},
    // AVI's opening reads its headers and first chunks only.
    {"avi", ".avi", picture({"-f", "avi"}), AVMEDIA_TYPE_VIDEO, Place::before, Place::atEnd, Place::before},
    {"mxf", ".mxf", picture({"-c:v", "mpeg2video", "-f", "mxf"}), AVMEDIA_TYPE_VIDEO, Place::lastOfOpeningOnly,
     Place::atEnd, Place::before},
    {"asf", ".asf", picture({"-c:v", "msmpeg4v3", "-bf", "0", "-f", "asf"}), AVMEDIA_TYPE_VIDEO,
     Place::lastOfOpeningOnly, Place::atEnd, Place::before},
    {"mp3", ".mp3", sound({"-c:a", "libmp3lame", "-f", "mp3"}), AVMEDIA_TYPE_AUDIO, Place::lastOfOpeningOnly,
     Place::atEnd, Place::before},
};

const char* placeName(Place place) {
    switch (place) {
        case Place::before: return "before";
        case Place::atEnd: return "atEnd";
        case Place::lastOfOpeningOnly: return "lastOfOpeningOnly";
        case Place::wholeFromOpening: return "wholeFromOpening";
    }
    return "?";
}

// The file's decoding object, its stream, and a demuxer slot of its own opened on the held file.
struct OpenedRecording {
    nr_file* file = nullptr;
    std::int32_t stream = -1;
    DemuxerSlot slot;
    HeldFileIdentity look;  // the file as the record looked at it when it opened
    ~OpenedRecording() { CloseMediaFile(&file); }
};

void openRecording(const fs::path& path, AVMediaType kind, OpenedRecording& opened) {
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&opened.file, &list, path.c_str(), NrOpenOptions{});
    ASSERT_TRUE(result.ok()) << result.message << " " << result.details;
    ASSERT_TRUE(FindMediaStreamHeaders(opened.file, &list).ok());
    ASSERT_TRUE(lookAtFile(*opened.file, opened.look));
    const AVFormatContext* header = opened.file->header_format_ctx.ctx;
    ASSERT_NE(header, nullptr);
    opened.stream = av_find_best_stream(const_cast<AVFormatContext*>(header), kind, -1, -1, nullptr, 0);
    ASSERT_GE(opened.stream, 0);
    DemuxerReopening reopening;
    result = openDemuxerAnew(opened.file, opened.stream, reopening);
    ASSERT_TRUE(result.ok()) << result.details;
    replaceSlotDemuxer(opened.slot, std::move(reopening));
    opened.slot.at_start = 1;
}

// Where the record places the next packet of the stream (nrEof: none is left).
NrResult readPlaced(OpenedRecording& opened, AVPacket** packet, Place& place) {
    av_packet_unref(*packet);
    const NrResult read = readNextPacket(opened.slot, packet, opened.stream);
    if (read.ok()) place = packetAtWrittenEnd(opened.slot.writtenEnd, *opened.file, opened.slot.ctx);
    return read;
}

// What the record answers once the stream was read from its start to its end, as a route that
// does not read ahead notes it.
struct ReadToEnd {
    Place last = Place::before;
    bool unfinished = false;
};

ReadToEnd readFromStartToEnd(OpenedRecording& opened) {
    ReadToEnd answers;
    EXPECT_TRUE(seekStreamToStart(opened.file, opened.slot, opened.stream).ok());
    AVPacket* packet = av_packet_alloc();
    WrittenEndRecord& record = opened.slot.writtenEnd;
    int packets = 0;
    for (Place place = Place::before; readPlaced(opened, &packet, place).ok(); ++packets) {
        answers.last = place;
        notePacketRead(record, *opened.file, *packet, place != Place::before);
    }
    av_packet_free(&packet);
    EXPECT_GT(packets, 5);
    answers.unfinished = record.met.unfinished || noteEndMet(record, *opened.file, opened.slot.ctx);
    return answers;
}

}  // namespace

class WrittenEndOfWriter : public ::testing::TestWithParam<WriterRow> {
protected:
    void SetUp() override {
        const WriterRow& row = GetParam();
        finished_ = dir_.path() / (std::string("finished") + row.extension);
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-t", "1", "-pix_fmt", "yuv420p",
                                      "-fflags", "+bitexact"};
        argv.insert(argv.end(), row.output.begin(), row.output.end());
        argv.push_back(finished_.string());
        const ChildOutput made = runChild(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        bytes_ = zeltest::readFileBytes(finished_);
        cut_ = cutThroughPacket(row.stream);
        ASSERT_GT(cut_, 0u);
        zeltest::dateBack(finished_);
    }

    // Through the middle of the stream's first packet past 5/8 of the file, as a writer stopped in
    // its stride leaves it (ffprobe tells where the packets lie).
    std::size_t cutThroughPacket(AVMediaType kind) const {
        const rapidjson::Document probe =
            probeJson(finished_.string(), {"-select_streams", kind == AVMEDIA_TYPE_VIDEO ? "v:0" : "a:0",
                                           "-show_entries", "packet=pos,size"});
        const std::size_t from = bytes_.size() * 5 / 8;
        for (const auto& packet : probe["packets"].GetArray()) {
            const std::size_t pos = std::stoull(packet["pos"].GetString());
            const std::size_t size = std::stoull(packet["size"].GetString());
            if (pos >= from && size > 1) return pos + size / 2;
        }
        return 0;
    }

    // The first part of the recording, as the writer has got to it, under a name of its own.
    fs::path writeCut(const char* name) {
        const fs::path path = dir_.path() / (std::string(name) + GetParam().extension);
        zeltest::writeBytes(path, bytes_.substr(0, cut_));
        return path;
    }

    zeltest::TempDir dir_;
    fs::path finished_;
    std::string bytes_;
    std::size_t cut_ = 0;
};

// Still being written: of the packets the opening read, only the last may lie at the end; the
// stream's end is unfinished, and the file is changed once its writer goes on (its end grown past) or once it
// stops (its end finished).
TEST_P(WrittenEndOfWriter, StillBeingWrittenItsEndIsUnfinishedUntilItGrowsOrComesToRest) {
    const WriterRow& row = GetParam();
    const fs::path path = writeCut("growing");
    zeltest::markJustWritten(path);
    OpenedRecording opened;
    ASSERT_NO_FATAL_FAILURE(openRecording(path, row.stream, opened));
    AVPacket* packet = av_packet_alloc();
    Place first = Place::before;
    ASSERT_TRUE(readPlaced(opened, &packet, first).ok());
    av_packet_free(&packet);
    EXPECT_STREQ(placeName(first), placeName(row.openingRead));

    zeltest::markJustWritten(path);
    const ReadToEnd read = readFromStartToEnd(opened);
    EXPECT_STREQ(placeName(read.last), placeName(row.lastCut));
    EXPECT_TRUE(read.unfinished);
    EXPECT_FALSE(mayAnswer(opened.slot.writtenEnd, AV_NOPTS_VALUE));
    WrittenEndRecord& record = opened.slot.writtenEnd;
    EXPECT_EQ(followEndMet(record, *opened.file), EndMetNow::unchanged);

    // The writer stops: the same bytes, at rest.
    zeltest::dateBack(path);
    EXPECT_FALSE(fileUnchangedSince(*opened.file, opened.look));
    EXPECT_EQ(followEndMet(record, *opened.file), EndMetNow::finished);
    EXPECT_TRUE(mayAnswer(record, AV_NOPTS_VALUE));

    // It goes on after a pause: the end is grown past.
    zeltest::appendBytes(path, bytes_.substr(cut_));
    zeltest::markJustWritten(path);
    EXPECT_EQ(followEndMet(record, *opened.file), EndMetNow::grownPast);
    EXPECT_EQ(record.met.sizeAtEnd, -1);
}

// Cut short and left (a copy interrupted), and finished: the end is where the file ends, answered
// whole; the file is unchanged while nothing writes it.
TEST_P(WrittenEndOfWriter, CutAndLeftOrFinishedItsEndIsAnsweredAndTheFileUnchanged) {
    const WriterRow& row = GetParam();
    const fs::path cut = writeCut("cut");
    zeltest::dateBack(cut);
    for (const fs::path& path : {cut, finished_}) {
        SCOPED_TRACE(path.filename().string());
        OpenedRecording opened;
        ASSERT_NO_FATAL_FAILURE(openRecording(path, row.stream, opened));
        const ReadToEnd read = readFromStartToEnd(opened);
        EXPECT_STREQ(placeName(read.last), placeName(path == finished_ ? row.lastFinished : row.lastCut));
        EXPECT_FALSE(read.unfinished);
        EXPECT_TRUE(mayAnswer(opened.slot.writtenEnd, AV_NOPTS_VALUE));
        EXPECT_EQ(followEndMet(opened.slot.writtenEnd, *opened.file), EndMetNow::unchanged);
        EXPECT_TRUE(fileUnchangedSince(*opened.file, opened.look));
    }
    // Written over in place with the same bytes: another modification time, no longer the file looked at.
    OpenedRecording opened;
    ASSERT_NO_FATAL_FAILURE(openRecording(cut, row.stream, opened));
    zeltest::markJustWritten(cut);
    EXPECT_FALSE(fileUnchangedSince(*opened.file, opened.look));
}

INSTANTIATE_TEST_SUITE_P(Writers, WrittenEndOfWriter, ::testing::ValuesIn(writerRows),
                         [](const ::testing::TestParamInfo<WriterRow>& info) { return std::string(info.param.name); });
