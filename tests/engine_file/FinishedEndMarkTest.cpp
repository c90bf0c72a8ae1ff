// The mark each container's writer leaves when it has finished a file, told by the writer's row:
// a file each writer (FFmpeg's muxers) finished carries it, the same file cut short does not. A
// fragmented MP4 between two fragments (whole boxes, no random access box yet) does not either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ReadOracle.h"
#include "engine/file/ContainerTable.h"
#include "engine/file/FinishedEndMark.h"
#include "support/TestSupport.h"

namespace {

struct WriterCase {
    const char* name;
    // The row's demuxers.
    const char* demuxers;
    // The output's codec and muxer options, and its file name.
    std::vector<std::string> output;
    const char* file;
    // Whether the file as the writer left it carries the mark.
    bool finished = true;
};

const std::vector<std::string> kMpeg4Pcm = {"-c:v", "mpeg4", "-c:a", "pcm_s16le"};
const std::vector<std::string> kMpeg4Aac = {"-c:v", "mpeg4", "-c:a", "aac"};

std::vector<std::string> with(std::vector<std::string> codecs, std::initializer_list<std::string> more) {
    codecs.insert(codecs.end(), more);
    return codecs;
}

const WriterCase kWriterCases[] = {
    {"matroska", "matroska", kMpeg4Pcm, "file.mkv"},
    {"flv", "flv,live_flv", {"-c:v", "flv", "-c:a", "aac"}, "file.flv"},
    {"wave", "wav", {"-vn", "-c:a", "pcm_s16le"}, "file.wav"},
    {"mp4", "mov", kMpeg4Aac, "file.mp4"},
    {"fragmented_mp4", "mov", with(kMpeg4Aac, {"-movflags", "frag_keyframe+empty_moov"}), "fragmented.mp4"},
    {"fragmented_mp4_between_fragments", "mov",
     with(kMpeg4Aac, {"-movflags", "frag_keyframe+empty_moov+skip_trailer"}), "between.mp4", false},
    {"avi", "avi", kMpeg4Pcm, "file.avi"},
    {"mxf", "mxf", {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"}, "file.mxf"},
};

FileByteReader bytesReader(const std::string& file) {
    return [&file](std::int64_t offset, unsigned char* bytes, std::size_t length) {
        if (offset < 0 || static_cast<std::size_t>(offset) + length > file.size()) return false;
        std::memcpy(bytes, file.data() + offset, length);
        return true;
    };
}

bool endsFinished(FinishedEndTest test, const std::string& file) {
    return fileEndsFinished(test, bytesReader(file), static_cast<std::int64_t>(file.size()));
}

// Two seconds of pictures (a keyframe each half second) and a tone, the same bytes on every run.
std::string writtenFile(const WriterCase& c, const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / c.file;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", "2", "-g", "12", "-threads", "1",
                                     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.output.begin(), c.output.end());
    args.insert(args.end(), {"-fflags", "+bitexact", path.string()});
    return readtest::ffmpeg(args) ? zeltest::readFileBytes(path) : std::string();
}

}  // namespace

TEST(FinishedEndMark, EachWritersFinishedFileCarriesItsRowsMarkAndTheSameFileCutShortDoesNot) {
    for (const ContainerRow& writer : containerRows()) {
        SCOPED_TRACE(writer.demuxers);
        if (writer.finishedEnd == nullptr) continue;  // a writer that leaves no mark: only time tells
        const auto tested = [&](const WriterCase& c) { return std::string_view(c.demuxers) == writer.demuxers; };
        EXPECT_TRUE(std::any_of(std::begin(kWriterCases), std::end(kWriterCases), tested)) << "a row without a case";
    }
    zeltest::TempDir folder;
    for (const WriterCase& c : kWriterCases) {
        SCOPED_TRACE(c.name);
        const ContainerRow* row = nullptr;
        for (const ContainerRow& writer : containerRows())
            if (std::string_view(c.demuxers) == writer.demuxers) row = &writer;
        ASSERT_NE(row, nullptr);
        const std::string file = writtenFile(c, folder.path());
        ASSERT_GT(file.size(), 10000u);
        EXPECT_EQ(endsFinished(row->finishedEnd, file), c.finished) << "as the writer left it";
        EXPECT_FALSE(endsFinished(row->finishedEnd, file.substr(0, file.size() * 3 / 5))) << "cut short";
    }
}
