/*
 * Produces the two lists that decode tests compare: the MD5 of each frame as the ffmpeg command
 * line decodes it in a child process, and the MD5 of each frame the engine delivers. A file passes
 * through openVideo first; decodeAll then reads on from its current position. The log capture is
 * shared by the whole process, and openVideo empties it, so lines from before an opening are lost.
 */
#include "DecodeTestSupport.h"

#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include "ProbeOracle.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/seek/FrameDecodeDriver.h"
#include "engine/open/MediaFile.h"
#include "foundation/Logger.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace decodetest {

std::vector<std::string> takeLogLines() { return zeltest::takeLoggedMessages(zlog::debug); }

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

std::vector<std::string> ffmpegFrameMd5s(const std::string& path) {
    // Without -noautorotate, ffmpeg would turn rotated video and its MD5s would no longer be those
    // of the decoded pictures.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-noautorotate"};
    // FFmpeg's own VP9 decoder drops the alpha plane; libvpx keeps it.
    if (path.find("vp9_alpha") != std::string::npos) argv.insert(argv.end(), {"-c:v", "libvpx-vp9"});
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate.
    argv.insert(argv.end(), {"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    const ChildOutput child = runChild(argv);
    EXPECT_EQ(child.status, 0) << child.err;
    std::vector<std::string> md5s;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream columns(line);
        std::string column;
        // The hash is the sixth column; each pass overwrites the one before, so the last one read
        // remains.
        for (int i = 0; i < 6 && std::getline(columns, column, ','); ++i) {}
        column.erase(0, column.find_first_not_of(' '));
        md5s.push_back(column);
    }
    return md5s;
}

std::string fixture(const char* name) { return zeltest::fixturePath(name).string(); }

// After a failure the file is returned as far as it got, possibly null.
nr_file* openVideo(const std::string& path, const NrOpenOptions& options) {
    takeLogLines();
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), options);
    EXPECT_TRUE(result.ok()) << result.message << " " << result.details;
    if (!result.ok()) return file;
    result = FindMediaStreamHeaders(file, &list);
    EXPECT_TRUE(result.ok()) << result.details;
    EXPECT_FALSE(list.videoHeaders.empty());
    if (!result.ok() || list.videoHeaders.empty()) return file;
    NrFileHeader header;
    result = OpenMediaStreams(file, &header, -1, list.videoHeaders.front().videoStream);
    EXPECT_TRUE(result.ok()) << result.message << " " << result.details;
    return file;
}

// The slot keeps ownership, and a later read may replace the picture.
const AVFrame* deliveredFrame(const nr_file* file) {
    const VideoDecoderState& state = file->nr_video_stream;
    return state.handles.slots[state.handles.activeSlot].frame;
}

std::vector<std::string> decodeAll(nr_file* file, int limit) {
    std::vector<std::string> md5s;
    const std::int64_t noFastStep[2] = {0, 0};
    for (int i = 0; i < limit; ++i) {
        std::int64_t ts = AV_NOPTS_VALUE;
        const NrResult r = readNextFrame(file, AV_NOPTS_VALUE, &ts, noFastStep, nullptr);
        if (r.code == nrEof) break;
        if (!r.ok()) {
            // No MD5 is empty, so a comparison fails at this frame.
            md5s.push_back("");
            break;
        }
        md5s.push_back(frameMd5(deliveredFrame(file)));
    }
    return md5s;
}

}  // namespace decodetest
