/*
 * Reads a clip into comparable results, replaces a file's bytes, and checks the message and the
 * close after a file has changed. The results keep the order of the requests, one entry each.
 * expectToldChangedThenClose closes the clip itself, so it comes last.
 */
#include "ClipReads.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace recordingtest {

ClipReads readClip(simhost::SimClip& clip, std::span<const std::int64_t> frames,
                   std::span<const std::int64_t> audioPositions, std::uint32_t samples) {
    ClipReads reads;
    for (std::int64_t frame : frames) {
        const simhost::SimFrame read = clip.readFrame(frame, PrPixelFormat_BGRA_4444_8u);
        // A failed read puts its result code in place of the hash, so later entries keep their
        // index.
        reads.frames.push_back(read.ok() ? read.md5() : "error " + std::to_string(read.result));
    }
    for (std::int64_t position : audioPositions) {
        const simhost::AudioRead read = clip.readAudio(position, samples);
        reads.audioResults.push_back(read.result);
        // Only the first channel is kept; a failed read adds an empty vector.
        reads.audio.push_back(read.result == imNoErr && !read.channels.empty() ? read.channels[0]
                                                                                : std::vector<float>{});
    }
    return reads;
}

void writeOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::string bytes = zeltest::readFileBytes(from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void expectToldChangedThenClose(simhost::SimHost& host, simhost::SimClip& clip, const std::string& path) {
    const std::vector<simhost::HostMessage> messages = host.messages();
    // Without exactly one message the function returns here, before messages[0] is read and before
    // the close.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "File changed while open: " + path);
    EXPECT_EQ(clip.close(), imNoErr);
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

}  // namespace recordingtest
