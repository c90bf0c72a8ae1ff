#pragma once
// The oracle of the frame read tests: FFmpeg's own sequential decode of a file (the ffmpeg and
// ffprobe command lines as child processes), and the frame a request must return, chosen from
// the decoded frames' timestamps by the engine's frame-to-timestamp rule.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"
#include "support/FrameMd5.h"

namespace readtest {

struct OracleFrame {
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t duration = 0;
    bool keyframe = false;
    std::string md5;  // packed planes in the decoder's own pixel format
};

struct Oracle {
    std::vector<OracleFrame> frames;  // in presentation order as FFmpeg outputs them
    std::vector<int> keyframes;       // output indexes of the keyframes
};

// Runs ffprobe and ffmpeg on the file; pixFmt is the decoded frames' pixel format name.
Oracle loadOracle(const std::string& path, const std::string& pixFmt);

// Frame periods from the oracle's first presented picture to the end of its last one, at the rate
// the file was opened with; at least to the end of the frame the last picture starts.
int framesToLastPictureEnd(const Oracle& oracle, const nr_file* file);

// Runs the ffmpeg command line quietly (-nostdin -v error -y) with the arguments; false with its
// error output in *error when it fails.
bool runFfmpeg(const std::vector<std::string>& args, std::string* error);
// The same for a test making its media: a failure fails the test with ffmpeg's error output.
bool ffmpeg(const std::vector<std::string>& args);
// The same for media the test makes whole: the output (the last argument) is dated back past the
// settle time, as a finished file is.
bool ffmpegWhole(const std::vector<std::string>& args);

// The MD5 of every frame of the ffmpeg command line's constant-rate output (-fps_mode cfr) of the
// first video stream, packed as pixFmt; at the given output rate ("num/den") when one is given.
std::vector<std::string> constantRateFrames(const std::string& path, const std::string& rate = "",
                                            const std::string& pixFmt = "yuv420p");

// The MD5 of every frame of the first video stream on the grid of the given rate ("num/den"), as
// many as the command line's constant-rate output holds: the command line's own decode of the
// pictures, each at the frame its time (from the first picture's) is nearest to, every frame
// without a picture holding the latest picture before it. Unlike the constant-rate output, which
// without durations shows a picture after a gap a frame early, no frame shows a later picture.
std::vector<std::string> heldGridFrames(const std::string& path, const std::string& rate,
                                        const std::string& pixFmt = "yuv420p");

// The frame periods the ffmpeg command line's decode of the first video stream spans on its own
// timeline (joins closed up): from its first picture to the end of its last one.
int commandLineFramePeriods(const std::string& path);

// The output indexes of the frames that present the timestamp: one for a sound file, every
// frame with that timestamp when several share it; empty past the last frame.
// With a frame period (timestamp units, 0 none) a picture presents no target before the frame it
// is nearest to: a frame a period or more ahead of the next picture holds the one before.
std::vector<int> framesPresenting(const Oracle& oracle, std::int64_t target, std::int64_t period = 0);

// MD5 (hex) of a frame's planes packed without padding.
using zeltest::frameMd5;
// The frame number burned into the top rows of the read fixtures (16 bands across the width);
// -1 when unreadable.
int burnedInFrameNumber(const AVFrame* frame);

// Opens the file and its first video stream through the engine's interface; null on failure.
nr_file* openForRead(const std::string& path, const NrOpenOptions& options, std::string* error);
void closeFile(nr_file*& file);
// Closes an object opened for a test when the scope ends.
struct FileCloser {
    nr_file* file;
    ~FileCloser() { closeFile(file); }
};

struct ReadOutcome {
    NrResult result;
    std::string md5;
    int burnedIn = -1;
    int decodedFrames = 0;
    std::int64_t pts = AV_NOPTS_VALUE;
};

// Switches the process-wide frame cache on or off for the object's lifetime.
class FrameCacheSwitch {
public:
    explicit FrameCacheSwitch(bool enabled);
    ~FrameCacheSwitch();
    FrameCacheSwitch(const FrameCacheSwitch&) = delete;
    FrameCacheSwitch& operator=(const FrameCacheSwitch&) = delete;

private:
    bool previous_ = true;
};

// One accurate (or fast) read of the decoded frame through the engine's public entry point.
ReadOutcome readDecoded(nr_file* file, int frameIndex, int strategy = 0);
// One read through the public entry point by the strategy, converted to planar 4:2:0 at the
// stream's own size: for a stream decoded to that format a plain copy of the decoder's picture, so
// its MD5 is the oracle's. Only the result and the MD5 are filled in.
ReadOutcome readAsYuv420(nr_file* file, int frameIndex, int strategy);

}  // namespace readtest
