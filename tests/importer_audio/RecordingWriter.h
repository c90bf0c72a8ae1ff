#pragma once
// A recorder for the tests of files still being written: FFmpeg's own muxer writes a fixture's
// packets (and its sound, or a tone encoded to FLAC as it goes) into a Matroska, MPEG-TS, FLV,
// fragmented MP4, WAV or MXF file in steps, as a recorder does, so that the file is the same bytes on
// every run.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace recordingtest {

enum class RecordedSound {
    copied,  // the fixture's own sound packets
    flac,    // a tone of `toneHz`, encoded to FLAC while recording; the encoder's final STREAMINFO
             // reaches the muxer with the last packet, as in a live recording
    pcm,     // the same tone as 16-bit PCM
    none,    // pictures alone
};

struct RecordingOptions {
    const char* container = "matroska";  // or "mpegts", "flv", "mp4", "wav", "mxf"
    RecordedSound sound = RecordedSound::copied;
    int toneHz = 440;
    // The muxer's options, as FFmpeg's option string ("movflags=frag_keyframe+empty_moov").
    const char* muxerOptions = "";
};

class RecordingWriter {
public:
    RecordingWriter(const std::filesystem::path& source, const std::filesystem::path& target,
                    RecordingOptions options = {});
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;
    bool ok() const { return ok_; }

    // Writes the source's packets before `seconds` and puts them in the file.
    bool writeUntil(double seconds);
    // Writes the rest and stops, as a recorder does: the trailer rewrites the head.
    bool finish();

private:
    bool addToneStream(AVCodecID codecId);
    bool writeToneUntil(double seconds);
    bool drainTone(bool flush);

    AVFormatContext* in_ = nullptr;
    AVFormatContext* out_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVCodecContext* tone_ = nullptr;
    AVFrame* toneFrame_ = nullptr;
    AVPacket* tonePacket_ = nullptr;
    int toneStream_ = -1;
    std::int64_t toneSamples_ = 0;
    int toneHz_ = 440;
    int streamMap_[16] = {};
    bool pending_ = false;
    bool toneFlushed_ = false;
    bool flushesQueue_ = true;  // the interleaving queue is emptied at every step
    bool ok_ = false;
};

// What a recorder wrote: everything before it stopped, and the file once it stopped (the trailer
// rewrote the head).
struct RecordedBytes {
    std::string live;
    std::string finished;
};

// Records all of the source's packets into `scratch` and keeps both states of its bytes; false
// when the recorder failed.
bool recordWhole(const std::filesystem::path& source, const std::filesystem::path& scratch,
                 RecordingOptions options, RecordedBytes& out);

// Writes `bytes` at the start of the file without truncating it: appended blocks, and the
// recorder's final rewrite of the head in place.
void writeInPlace(const std::filesystem::path& path, const std::string& bytes);

// A recording's file between two steps of a test: still being written, or at rest (as a transport
// stream, which keeps no mark of its finish, is once its recorder has stopped for the settle time).
// Whether the engine takes it so hangs on its modification time (engine/file/WrittenEnd.h). While it
// is being written, a child process sets the time to now every 100 ms, as a recorder's writes do, so
// that the file stays just written even when this process is stopped or starved past the settle time
// in the middle of a step; and the time is set before every open and read. `clockOffset` is how far
// the clock of the file's writer (a share's server) runs from this machine's: its times are set that
// far ahead (behind when negative).
class RecordingFile {
public:
    explicit RecordingFile(std::filesystem::path path, bool atRest = false,
                           std::chrono::seconds clockOffset = std::chrono::seconds(0));
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

    // Sets the file's time to now (still being written) or back past the settle time (at rest).
    void stamp() const;
    // The recorder has stopped and the settle time has passed: at rest from now on.
    void setAtRest();

private:
    void stopWriter();

    std::filesystem::path path_;
    bool atRest_ = false;
    std::chrono::seconds clockOffset_;
    pid_t writer_ = -1;    // the child process that keeps the time current
    int writerPipe_ = -1;  // closed to end it
};

}  // namespace recordingtest
