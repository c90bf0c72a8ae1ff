/*
 * Remuxes a source media file step by step into a growing target, and keeps a file's modification
 * time looking freshly written or settled. Packets go from demuxer to muxer through a table of
 * stream numbers; a generated tone can replace the source's sound and is written up to each
 * packet's time before that packet. Each step ends by pushing buffered data out to the file, and
 * the trailer comes last. The time keeper forks a child that touches the file until its pipe
 * closes.
 */
#include "RecordingWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/file/WrittenEnd.h"
#include "support/TestSupport.h"

namespace recordingtest {

namespace fs = std::filesystem;

RecordingWriter::RecordingWriter(const fs::path& source, const fs::path& target, RecordingOptions options)
    : toneHz_(options.toneHz) {
    // Each early return leaves ok_ false, so later steps write nothing. The stream count is
    // bounded because streamMap_ has a fixed 16 entries.
    if (avformat_open_input(&in_, source.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in_, nullptr) < 0 ||
        avformat_alloc_output_context2(&out_, nullptr, options.container, target.c_str()) < 0 ||
        in_->nb_streams > sizeof streamMap_ / sizeof streamMap_[0])
        return;
    out_->flags |= AVFMT_FLAG_BITEXACT;
    flushesQueue_ = std::string(options.container) != "mxf";
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        // -1 marks a source stream that is not recorded; writeUntil reads its packets and drops
        // them.
        streamMap_[i] = -1;
        const AVCodecParameters* codec = in_->streams[i]->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO && options.sound != RecordedSound::copied) continue;
        // A container for sound alone (WAV) records the sound alone.
        if (avformat_query_codec(out_->oformat, codec->codec_id, FF_COMPLIANCE_NORMAL) == 0) continue;
        AVStream* stream = avformat_new_stream(out_, nullptr);
        avcodec_parameters_copy(stream->codecpar, codec);
        // The tag belongs to the source's container and may be invalid in the target's; zero lets
        // the muxer choose its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = in_->streams[i]->time_base;
        // MXF counts the picture's time in frames: its edit rate.
        if (std::string(options.container) == "mxf" && codec->codec_type == AVMEDIA_TYPE_VIDEO)
            stream->time_base = av_inv_q(in_->streams[i]->avg_frame_rate);
        streamMap_[i] = stream->index;
    }
    if (options.sound != RecordedSound::copied && options.sound != RecordedSound::none &&
        !addToneStream(options.sound == RecordedSound::flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_PCM_S16LE))
        return;
    AVDictionary* muxerOptions = nullptr;
    av_dict_parse_string(&muxerOptions, options.muxerOptions, "=", ":", 0);
    // Short clusters, as a recorder keeps them, so that part of a recording holds several.
    if (std::string(options.container) == "matroska") av_dict_set(&muxerOptions, "cluster_time_limit", "500", 0);
    // Streams must all exist before the header is written, hence the tone stream above.
    ok_ = avio_open(&out_->pb, target.c_str(), AVIO_FLAG_WRITE) >= 0 &&
          avformat_write_header(out_, &muxerOptions) >= 0;
    av_dict_free(&muxerOptions);
    packet_ = av_packet_alloc();
}

// Also runs after a constructor that gave up halfway: these calls accept null. The I/O context is
// closed first because freeing the format context does not close it. No trailer is written here.
RecordingWriter::~RecordingWriter() {
    av_packet_free(&packet_);
    av_packet_free(&tonePacket_);
    av_frame_free(&toneFrame_);
    avcodec_free_context(&tone_);
    if (out_ != nullptr) avio_closep(&out_->pb);
    avformat_free_context(out_);
    avformat_close_input(&in_);
}

bool RecordingWriter::addToneStream(AVCodecID codecId) {
    const AVCodec* encoder = avcodec_find_encoder(codecId);
    tone_ = encoder != nullptr ? avcodec_alloc_context3(encoder) : nullptr;
    if (tone_ == nullptr) return false;
    tone_->sample_rate = 48000;
    tone_->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&tone_->ch_layout, 2);
    // One tick per sample, so a frame's pts is simply its sample count.
    tone_->time_base = AVRational{1, 48000};
    tone_->flags |= AV_CODEC_FLAG_BITEXACT;
    if (avcodec_open2(tone_, encoder, nullptr) < 0) return false;
    AVStream* stream = avformat_new_stream(out_, nullptr);
    // Copied only after the encoder is opened, since opening it fills in the extradata the muxer's
    // header needs.
    avcodec_parameters_from_context(stream->codecpar, tone_);
    stream->time_base = tone_->time_base;
    toneStream_ = stream->index;
    toneFrame_ = av_frame_alloc();
    tonePacket_ = av_packet_alloc();
    return toneFrame_ != nullptr && tonePacket_ != nullptr;
}

bool RecordingWriter::drainTone(bool flush) {
    if (flush && avcodec_send_frame(tone_, nullptr) < 0) return false;
    for (;;) {
        const int rc = avcodec_receive_packet(tone_, tonePacket_);
        // EAGAIN means the encoder wants more input, EOF that a flush is complete; both end the
        // drain successfully.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        tonePacket_->stream_index = toneStream_;
        // With a 1/1000 output base, pts 4608 at 48000 Hz becomes 96.
        av_packet_rescale_ts(tonePacket_, tone_->time_base, out_->streams[toneStream_]->time_base);
        if (av_interleaved_write_frame(out_, tonePacket_) < 0) return false;
    }
}

// Writes whole frames, so the tone may run past the requested time. For 0.1 s with 4608-sample
// frames it writes two: 0 and 0.096 are below 0.1, 0.192 is not. toneSamples_ carries over between
// calls, keeping pts and the sine's phase continuous.
bool RecordingWriter::writeToneUntil(double seconds) {
    // The PCM encoder reports a frame size of 0, as it takes any number of samples.
    const int frameSize = tone_->frame_size > 0 ? tone_->frame_size : 4608;
    while (static_cast<double>(toneSamples_) / tone_->sample_rate < seconds) {
        // The encoder may still hold the previous buffer, so each frame gets a new one; unref also
        // clears the fields set below.
        av_frame_unref(toneFrame_);
        toneFrame_->nb_samples = frameSize;
        toneFrame_->format = tone_->sample_fmt;
        toneFrame_->sample_rate = tone_->sample_rate;
        av_channel_layout_copy(&toneFrame_->ch_layout, &tone_->ch_layout);
        if (av_frame_get_buffer(toneFrame_, 0) < 0) return false;
        auto* samples = reinterpret_cast<std::int16_t*>(toneFrame_->data[0]);
        for (int i = 0; i < frameSize; ++i) {
            const double t = static_cast<double>(toneSamples_ + i) / tone_->sample_rate;
            const auto value = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * toneHz_ * t));
            samples[2 * i] = samples[2 * i + 1] = value;
        }
        toneFrame_->pts = toneSamples_;
        toneSamples_ += frameSize;
        if (avcodec_send_frame(tone_, toneFrame_) < 0 || !drainTone(false)) return false;
    }
    return true;
}

// Stops at the first packet whose dts reaches the limit and keeps it in packet_, with pending_
// set, for the next call. With a 1/25 base, dts 50 is 2.0 s: writeUntil(2) holds it back,
// writeUntil(3) writes it first.
bool RecordingWriter::writeUntil(double seconds) {
    bool sourceLeft = true;
    while (ok_) {
        if (!pending_ && av_read_frame(in_, packet_) < 0) {
            sourceLeft = false;
            break;
        }
        pending_ = true;
        const AVStream* stream = in_->streams[packet_->stream_index];
        const double time = packet_->dts == AV_NOPTS_VALUE ? 0 : packet_->dts * av_q2d(stream->time_base);
        if (time >= seconds) break;
        const int target = streamMap_[packet_->stream_index];
        // The tone alone (WAV): it follows the source's clock.
        if (tone_ != nullptr && out_->nb_streams == 1) ok_ = ok_ && writeToneUntil(time);
        if (target >= 0) {
            if (tone_ != nullptr) ok_ = writeToneUntil(time);
            packet_->stream_index = target;
            av_packet_rescale_ts(packet_, stream->time_base, out_->streams[target]->time_base);
            ok_ = ok_ && av_interleaved_write_frame(out_, packet_) >= 0;
        }
        // Releases packets of unmapped streams; a written one has already been emptied by the
        // muxer.
        av_packet_unref(packet_);
        pending_ = false;
    }
    // The source's end: the encoder gives its last packet, which carries its final STREAMINFO.
    if (tone_ != nullptr && !sourceLeft && !toneFlushed_) {
        ok_ = ok_ && drainTone(true);
        toneFlushed_ = true;
    }
    // Out of the interleaving queue, the open cluster closed, and on disk. MXF's queue cuts the
    // sound into one picture's worth of samples; emptied in the middle, it loses what it held,
    // and a recorder empties it only at its stop.
    if (flushesQueue_ || !sourceLeft) ok_ = ok_ && av_interleaved_write_frame(out_, nullptr) >= 0;
    // The null packet above empties the interleaving queue; this one makes the muxer write out
    // what it buffers itself, so it must come second.
    ok_ = ok_ && av_write_frame(out_, nullptr) >= 0;
    if (ok_) avio_flush(out_->pb);
    return ok_;
}

bool RecordingWriter::finish() { return writeUntil(1e9) && av_write_trailer(out_) >= 0; }

namespace {

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool recordWhole(const fs::path& source, const fs::path& scratch, RecordingOptions options, RecordedBytes& out) {
    RecordingWriter writer(source, scratch, options);
    if (!writer.ok() || !writer.writeUntil(1e9)) return false;
    // Read while the writer is still open and before the trailer, which may change bytes already
    // written.
    out.live = fileBytes(scratch);
    if (!writer.finish()) return false;
    out.finished = fileBytes(scratch);
    return true;
}

void writeInPlace(const fs::path& path, const std::string& bytes) {
    // Opening for both reading and writing keeps the old contents but does not create a missing
    // file. Four bytes written over a ten-byte file leave the last six as they were.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

RecordingFile::RecordingFile(fs::path path, bool atRest, std::chrono::seconds clockOffset)
    : path_(std::move(path)), atRest_(atRest), clockOffset_(clockOffset) {
    stamp();
    if (atRest_) return;
    int ends[2];
    // Close-on-exec keeps programs started later from inheriting the write end, which would hide
    // its closing from the child.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // Prepared before the fork, because allocating memory in the child could block on a lock
    // another thread held.
    const std::string target = path_.string();
    const std::int64_t offsetSeconds = clockOffset_.count();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe in the child of a process with threads. The pipe ends (with
        // this process, or once it has ended) when nothing is left to read.
        ::dup2(ends[0], 0);
        ::closefrom(1);
        // Nothing is ever sent through the pipe: poll wakes on the hangup, reported even though
        // only POLLIN is asked for. The child's own copy of the write end had to be closed for
        // that to happen.
        pollfd end{0, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&end, 1, 100);
            // A timeout or an interrupted wait goes on to set the time again. _exit skips the exit
            // handlers and stream buffers copied from the parent.
            if (ready > 0 || (ready < 0 && errno != EINTR)) ::_exit(0);
            if (offsetSeconds == 0) {
                ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
                continue;
            }
            timespec times[2];
            ::clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec += offsetSeconds;
            times[1] = times[0];
            ::utimensat(AT_FDCWD, target.c_str(), times, 0);
        }
    }
    ::close(ends[0]);
    if (child < 0) {
        ::close(ends[1]);
        return;
    }
    writer_ = child;
    writerPipe_ = ends[1];
}

RecordingFile::~RecordingFile() { stopWriter(); }

// The pipe is closed before waiting, or the child would never end. Once waitpid returns, no
// further touch can occur; the reset to -1 makes a repeated call harmless.
void RecordingFile::stopWriter() {
    if (writer_ < 0) return;
    ::close(writerPipe_);
    ::waitpid(writer_, nullptr, 0);
    writer_ = -1;
    writerPipe_ = -1;
}

void RecordingFile::stamp() const {
    if (clockOffset_.count() == 0) {
        // A file at rest keeps the time it has once that is past the settle time: dated anew, it
        // would look written again to the engine's watch of it.
        const auto age = std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(path_);
        if (atRest_ && age > unfinishedEndSettleTime) return;
        if (atRest_)
            zeltest::dateBack(path_);
        else
            zeltest::markJustWritten(path_);
        return;
    }
    const auto atRestAgo = unfinishedEndSettleTime + std::chrono::seconds(1);
    // Subtracting the offset moves the time ahead: while being written, an offset of 10 s gives an
    // age of -10 s.
    zeltest::setChangedAgo(path_, (atRest_ ? atRestAgo : std::chrono::seconds(0)) - clockOffset_);
}

void RecordingFile::setAtRest() {
    // The child must be gone before the time is set back, or its next touch would make the file
    // look newly written.
    stopWriter();
    atRest_ = true;
    stamp();
}

}  // namespace recordingtest
