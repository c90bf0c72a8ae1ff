// A Matroska recording opened while it is being written keeps reading when its recorder stops and
// writes the segment size, duration, seek head, cues and checksums into the file's head; another
// recording written over it in place is still refused. The recorder is FFmpeg's own muxer, fed a
// fixture's packets in two halves, so the file is the same bytes on every run.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class Recorder {
public:
    Recorder(const fs::path& source, const fs::path& target) {
        if (avformat_open_input(&in_, source.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(in_, nullptr) < 0 ||
            avformat_alloc_output_context2(&out_, nullptr, "matroska", target.c_str()) < 0)
            return;
        out_->flags |= AVFMT_FLAG_BITEXACT;
        for (unsigned i = 0; i < in_->nb_streams; ++i) {
            AVStream* stream = avformat_new_stream(out_, nullptr);
            avcodec_parameters_copy(stream->codecpar, in_->streams[i]->codecpar);
            stream->codecpar->codec_tag = 0;
            stream->time_base = in_->streams[i]->time_base;
        }
        AVDictionary* options = nullptr;
        // Short clusters, as a recorder keeps them, so that half a recording holds several.
        av_dict_set(&options, "cluster_time_limit", "500", 0);
        ok_ = avio_open(&out_->pb, target.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out_, &options) >= 0;
        av_dict_free(&options);
        packet_ = av_packet_alloc();
    }
    ~Recorder() {
        av_packet_free(&packet_);
        if (out_ != nullptr) avio_closep(&out_->pb);
        avformat_free_context(out_);
        avformat_close_input(&in_);
    }
    bool ok() const { return ok_; }

    // Writes the source's packets before `seconds` and puts them in the file.
    bool writeUntil(double seconds) {
        while (ok_) {
            if (!pending_ && av_read_frame(in_, packet_) < 0) break;
            pending_ = true;
            const AVStream* stream = in_->streams[packet_->stream_index];
            if (packet_->dts != AV_NOPTS_VALUE && packet_->dts * av_q2d(stream->time_base) >= seconds) break;
            av_packet_rescale_ts(packet_, stream->time_base, out_->streams[packet_->stream_index]->time_base);
            ok_ = av_interleaved_write_frame(out_, packet_) >= 0;
            pending_ = false;
        }
        // Out of the interleaving queue, the open cluster closed, and on disk.
        ok_ = ok_ && av_interleaved_write_frame(out_, nullptr) >= 0 && av_write_frame(out_, nullptr) >= 0;
        if (ok_) avio_flush(out_->pb);
        return ok_;
    }
    // Writes the rest and stops, as a recorder does: the trailer rewrites the head.
    bool finish() { return writeUntil(1e9) && av_write_trailer(out_) >= 0; }

private:
    AVFormatContext* in_ = nullptr;
    AVFormatContext* out_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool pending_ = false;
    bool ok_ = false;
};

constexpr std::int64_t kFrames[] = {3, 24, 40};
constexpr std::int64_t kAudio[] = {0, 48000, 24000};

struct Reads {
    std::vector<std::string> frames;
    std::vector<int> audioResults;
    std::vector<std::vector<float>> audio;
    bool operator==(const Reads&) const = default;
};

Reads readClip(simhost::SimClip& clip) {
    Reads reads;
    for (std::int64_t frame : kFrames) {
        const simhost::SimFrame read = clip.readFrame(frame, PrPixelFormat_BGRA_4444_8u);
        reads.frames.push_back(read.ok() ? read.md5() : "error " + std::to_string(read.result));
    }
    for (std::int64_t position : kAudio) {
        const simhost::AudioRead read = clip.readAudio(position, 2400);
        reads.audioResults.push_back(read.result);
        reads.audio.push_back(read.result == imNoErr ? read.channels[0] : std::vector<float>{});
    }
    return reads;
}

void writeOver(const fs::path& from, const fs::path& to) {
    const std::string bytes = zeltest::readFileBytes(from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(FinishedRecording, AMatroskaRecordingFinishedWhileOpenKeepsReadingAndAnotherWrittenOverIsRefused) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    const fs::path recording = dir.path() / "recording.mkv";
    Recorder recorder(zeltest::fixturePath("h264_aac.mp4"), recording);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.writeUntil(2.2));
    const std::string liveHead = zeltest::readFileBytes(recording).substr(0, 4096);

    auto clip = host.openClip(recording.string());
    ASSERT_TRUE(clip->opened());
    const Reads growing = readClip(*clip);
    for (int result : growing.audioResults) ASSERT_EQ(result, imNoErr);
    for (const std::string& md5 : growing.frames) ASSERT_EQ(md5.rfind("error", 0), std::string::npos) << md5;

    ASSERT_TRUE(recorder.finish());
    ASSERT_NE(zeltest::readFileBytes(recording).substr(0, 4096), liveHead) << "the recorder left the head alone";
    host.clearFrameCache();
    EXPECT_EQ(readClip(*clip), growing);
    // Opened again after a quiet: the finished recording is still the file the clip described.
    ASSERT_EQ(clip->quiet(), imNoErr);
    host.clearFrameCache();
    EXPECT_EQ(readClip(*clip), growing);
    EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;

    // Another recording of the same streams, written over this one in place.
    const fs::path another = dir.path() / "another.mkv";
    {
        Recorder other(zeltest::fixturePath("h264_aac_other.mp4"), another);
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(other.finish());
    }
    writeOver(another, recording);
    host.clearFrameCache();
    const Reads written = readClip(*clip);
    for (const std::string& md5 : written.frames) EXPECT_EQ(md5.rfind("error", 0), 0u) << md5;
    for (int result : written.audioResults) EXPECT_NE(result, imNoErr);
    const std::vector<simhost::HostMessage> messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "File changed while open: " + recording.string());

    EXPECT_EQ(clip->close(), imNoErr);
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}
