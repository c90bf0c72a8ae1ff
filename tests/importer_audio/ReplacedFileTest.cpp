// A clip reads one file: when the file is renamed over, moved or deleted while its clip is open,
// video and audio (repositioned, so that the audio input is opened again) keep giving the bytes of
// the file as first opened; when it is written over in place, reads fail with a message instead
// of answering another file's picture or sound as success.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/SimHost.h"
#include "importer/FileStore.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFramesAfterChange[] = {60, 7, 90};
constexpr std::int64_t kAudioAfterChange[] = {48000 * 3, 0, 24000};
constexpr std::uint32_t kAudioBlock = 4800;
const char* const kChangedTitle = "File changed while open: ";

struct ChangeReads {
    std::vector<std::string> frames;              // MD5, or "error N"
    std::vector<std::vector<float>> audio;        // channel 0 of each block; empty on error
    std::vector<int> audioResults;
};

ChangeReads readAfterChange(simhost::SimClip& clip) {
    ChangeReads reads;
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
    ChangeReads expected;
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
        const ChangeReads got = readAfterChange(*clip);
        if (c.keepsOriginal) {
            EXPECT_EQ(got.frames, expected.frames);
            EXPECT_EQ(got.audioResults, expected.audioResults);
            EXPECT_EQ(got.audio, expected.audio);
            EXPECT_EQ(changedMessages(host), 0);
        } else {
            for (const std::string& md5 : got.frames) EXPECT_EQ(md5.rfind("error", 0), 0u) << md5;
            for (int result : got.audioResults) EXPECT_NE(result, imNoErr);
            // One message for the clip, however many of its reads fail for that reason.
            EXPECT_EQ(changedMessages(host), 1);
        }
        EXPECT_EQ(clip->close(), imNoErr);
    }
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

namespace {

// What the store does to free memory: closes the oldest clips, here all of them.
void evictEveryClip() {
    nr_file_storage* store = processFileStorage();
    ASSERT_NE(store, nullptr);
    while (store->ringTail.load() != store->ringHead.load()) nr_file_storage_close_oldest_file(store);
    ASSERT_EQ(store->openFiles.load(), 0);
}

void replaceLink(const fs::path& link, const fs::path& target) {
    const fs::path fresh = link.string() + ".new";
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
}

}  // namespace

// Every open of a clip after its first (after the host quieted it, or after the store closed it
// to free memory) reads the file the clip described, or answers that the file changed: never the
// pictures or sound of the file its path names now, and one message for the clip.
TEST(ReplacedFile, AClipOpenedAgainReadsItsOwnFileOrSaysItChanged) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    const fs::path original = zeltest::fixturePath("h264_aac.mp4");
    const fs::path other = zeltest::fixturePath("h264_aac_other.mp4");
    zeltest::TempDir dir;
    ChangeReads expected;
    {
        auto clip = host.openClip(original.string());
        ASSERT_TRUE(clip->opened());
        expected = readAfterChange(*clip);
    }

    struct Change {
        const char* name;
        // The clip's path, the file it names at first, the other file.
        void (*change)(const fs::path& path, const fs::path& file, const fs::path& other);
        bool viaLink;   // the clip's path is a symbolic link to the file
        bool refused;   // else the reads are the original file's
    };
    const Change changes[] = {
        {"untouched", [](const fs::path&, const fs::path&, const fs::path&) {}, false, false},
        {"rename over",
         [](const fs::path& path, const fs::path&, const fs::path& replacement) {
             fs::copy_file(replacement, path.string() + ".saving");
             fs::rename(path.string() + ".saving", path);
         },
         false, true},
        {"overwrite in place",
         [](const fs::path& path, const fs::path&, const fs::path& replacement) { copyBytesOver(replacement, path); },
         false, true},
        {"symlink retarget",
         [](const fs::path& path, const fs::path& file, const fs::path& replacement) {
             fs::copy_file(replacement, file.string() + ".other");
             replaceLink(path, file.string() + ".other");
         },
         true, true},
    };
    struct Reopen {
        const char* name;
        bool quiet;  // else the store closes the clip
    };
    int index = 0;
    for (const Reopen reopen : {Reopen{"quiet", true}, Reopen{"eviction", false}}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + " then " + reopen.name);
            const std::string name = "clip" + std::to_string(index++);
            const fs::path file = dir.path() / (name + ".mp4");
            fs::copy_file(original, file);
            fs::path path = file;
            if (c.viaLink) {
                path = dir.path() / (name + "-link.mp4");
                fs::create_symlink(file, path);
            }
            auto clip = host.openClip(path.string());
            ASSERT_TRUE(clip->opened());
            ASSERT_EQ(clip->readFrame(kFramesAfterChange[0], PrPixelFormat_BGRA_4444_8u).md5(), expected.frames[0]);

            c.change(path, file, other);
            if (reopen.quiet) {
                ASSERT_EQ(clip->quiet(), imNoErr);
            } else {
                evictEveryClip();
            }
            host.clearFrameCache();
            host.clearMessages();
            const ChangeReads got = readAfterChange(*clip);
            if (c.refused) {
                for (const std::string& md5 : got.frames) EXPECT_EQ(md5.rfind("error", 0), 0u) << md5;
                for (int result : got.audioResults) EXPECT_NE(result, imNoErr);
                const std::vector<simhost::HostMessage> messages = host.messages();
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].title, kChangedTitle + path.string());
            } else {
                EXPECT_EQ(got.frames, expected.frames);
                EXPECT_EQ(got.audio, expected.audio);
                EXPECT_TRUE(host.messages().empty());
            }
            EXPECT_EQ(clip->close(), imNoErr);
        }
    }
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}

// Why a clip's file cannot be opened is said in the system's words, with the path: a file this
// process may not read (the capabilities that let root read past the file modes are lowered for
// the test), and a file deleted while its clip was quieted.
TEST(ReplacedFile, AFileThatCannotBeOpenedSaysWhy) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    zeltest::TempDir dir;
    const fs::path locked = dir.path() / "locked.mp4";
    fs::copy_file(zeltest::fixturePath("h264_aac.mp4"), locked);
    fs::permissions(locked, fs::perms::none);
    {
        const zeltest::LoweredFileCapabilities lowered;
        auto clip = host.openClip(locked.string());
        EXPECT_FALSE(clip->opened());
        const std::vector<simhost::HostMessage> messages = host.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].title, "Failed to open file " + locked.string());
        EXPECT_EQ(messages[0].text, "The system could not open " + locked.string() + ": Permission denied.");
        clip->close();
    }
    host.clearMessages();
    const fs::path gone = dir.path() / "gone.mp4";
    fs::copy_file(zeltest::fixturePath("h264_aac.mp4"), gone);
    auto clip = host.openClip(gone.string());
    ASSERT_TRUE(clip->opened());
    ASSERT_EQ(clip->quiet(), imNoErr);
    fs::remove(gone);
    EXPECT_EQ(clip->readFrame(3, PrPixelFormat_BGRA_4444_8u).result, imDecompressionError);
    const std::vector<simhost::HostMessage> messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Failed to open file " + gone.string());
    EXPECT_EQ(messages[0].text, "The system could not open " + gone.string() + ": No such file or directory.");
    EXPECT_EQ(clip->close(), imNoErr);
    host.clearFrameCache();
    EXPECT_EQ(host.balance().describe(), "");
}
