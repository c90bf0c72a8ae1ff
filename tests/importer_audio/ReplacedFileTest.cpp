// A clip reads one file: when the file is renamed over, moved or deleted while its clip is open,
// video and audio (repositioned, so that the audio input is opened again) keep giving the bytes of
// the file as first opened; when it is written over in place, reads fail with a message instead
// of answering another file's picture or sound as success.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/SimHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFramesAfterChange[] = {60, 7, 90};
constexpr std::int64_t kAudioAfterChange[] = {48000 * 3, 0, 24000};
constexpr std::uint32_t kAudioBlock = 4800;
const char* const kChangedTitle = "File changed while open: ";

struct Reads {
    std::vector<std::string> frames;              // MD5, or "error N"
    std::vector<std::vector<float>> audio;        // channel 0 of each block; empty on error
    std::vector<int> audioResults;
};

Reads readAfterChange(simhost::SimClip& clip) {
    Reads reads;
    for (std::int64_t frame : kFramesAfterChange) {
        const simhost::SimFrame read = clip.readFrame(frame, PrPixelFormat_BGRA_4444_8u);
        reads.frames.push_back(read.ok() ? read.md5() : "error " + std::to_string(read.result));
    }
    for (std::int64_t position : kAudioAfterChange) {
        const simhost::AudioRead read = clip.readAudio(position, kAudioBlock);
        reads.audioResults.push_back(read.result);
        reads.audio.push_back(read.result == imNoErr && !read.channels.empty() ? read.channels[0]
                                                                                : std::vector<float>{});
    }
    return reads;
}

void copyBytesOver(const fs::path& from, const fs::path& to) {
    const std::string bytes = zeltest::readFileBytes(from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);  // the same file, new content
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int changedMessages(const simhost::SimHost& host) {
    int count = 0;
    for (const simhost::HostMessage& message : host.messages()) count += message.title.rfind(kChangedTitle, 0) == 0;
    return count;
}

}  // namespace

TEST(ReplacedFile, AClipKeepsReadingTheFileItOpenedOrRefusesOneWrittenOver) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    const fs::path original = zeltest::fixturePath("h264_aac.mp4");
    const fs::path other = zeltest::fixturePath("h264_aac_other.mp4");
    zeltest::TempDir dir;

    // The bytes of the file as first opened, read from a clip of an untouched copy.
    const fs::path untouched = dir.path() / "untouched.mp4";
    fs::copy_file(original, untouched);
    Reads expected;
    {
        auto clip = host.openClip(untouched.string());
        ASSERT_TRUE(clip->opened());
        expected = readAfterChange(*clip);
        for (int result : expected.audioResults) ASSERT_EQ(result, imNoErr);
        for (const std::string& md5 : expected.frames) ASSERT_EQ(md5.rfind("error", 0), std::string::npos);
    }
    ASSERT_NE(expected.audio[1], std::vector<float>(kAudioBlock, 0.0f));

    struct Case {
        const char* name;
        void (*change)(const fs::path& clip, const fs::path& other);
        bool keepsOriginal;  // else every read fails with the changed-file message
    };
    const Case cases[] = {
        {"rename over",
         [](const fs::path& clip, const fs::path& replacement) {
             const fs::path saved = clip.string() + ".saving";
             fs::copy_file(replacement, saved);
             fs::rename(saved, clip);
         },
         true},
        {"move", [](const fs::path& clip, const fs::path&) { fs::rename(clip, clip.string() + ".moved"); }, true},
        {"delete", [](const fs::path& clip, const fs::path&) { fs::remove(clip); }, true},
        {"overwrite in place", [](const fs::path& clip, const fs::path& replacement) { copyBytesOver(replacement, clip); },
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / ("clip" + std::to_string(index++) + ".mp4");
        fs::copy_file(original, path);
        auto clip = host.openClip(path.string());
        ASSERT_TRUE(clip->opened());
        // Reads before the change: the decoders and the audio input are running.
        ASSERT_TRUE(clip->readFrame(0, PrPixelFormat_BGRA_4444_8u).ok());
        ASSERT_EQ(clip->readAudio(0, kAudioBlock).result, imNoErr);
        host.clearMessages();

        c.change(path, other);
        // The simulated host gives every clip the same importer id: its frame cache would answer
        // for the untouched clip.
        host.clearFrameCache();
        const Reads got = readAfterChange(*clip);
        if (c.keepsOriginal) {
            EXPECT_EQ(got.frames, expected.frames);
            EXPECT_EQ(got.audioResults, expected.audioResults);
            EXPECT_EQ(got.audio, expected.audio);
            EXPECT_EQ(changedMessages(host), 0);
        } else {
            for (const std::string& md5 : got.frames) EXPECT_EQ(md5.rfind("error", 0), 0u) << md5;
            for (int result : got.audioResults) EXPECT_NE(result, imNoErr);
            EXPECT_EQ(changedMessages(host), static_cast<int>(got.frames.size() + got.audioResults.size()));
        }
        EXPECT_EQ(clip->close(), imNoErr);
    }
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}
