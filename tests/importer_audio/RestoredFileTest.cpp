// A clip's file deleted and put back with the same bytes (a backup restored, a sync tool, an
// editor saving unchanged content by rename) is a new file to the system but the same media: after
// a quiet or an eviction the clip reads on. Other content put back in its place is still refused,
// with one message.
#include <filesystem>

#include <gtest/gtest.h>

#include "ClipReads.h"
#include "host/SimHost.h"
#include "importer/FileStore.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Out of order on purpose: 60, back to 7, then on to 90, so the reads cannot simply carry on from
// one picture to the next.
constexpr std::int64_t kRestoredFrames[] = {60, 7, 90};
// Sample 144000 first, then back to 0, so the second block does not follow the first.
constexpr std::int64_t kRestoredAudio[] = {48000 * 3, 0};

using Reads = recordingtest::ClipReads;

Reads readRestoredClip(simhost::SimClip& clip) {
    return recordingtest::readClip(clip, kRestoredFrames, kRestoredAudio, 4800);
}

// Closes the oldest file until the ring's tail meets its head, which empties the store for the
// whole process, not just of one clip. It returns void because a failing ASSERT leaves the
// function with a plain return.
void closeEveryClipOfTheStore() {
    nr_file_storage* store = processFileStorage();
    ASSERT_NE(store, nullptr);
    while (store->ringTail.load() != store->ringHead.load()) nr_file_storage_close_oldest_file(store);
}

}  // namespace

TEST(RestoredFile, TheSameBytesUnderANewInodeReadOnAndOtherContentIsRefused) {
    ASSERT_TRUE(simhost::coreEntryAvailable());
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    const fs::path original = zeltest::fixturePath("h264_aac.mp4");
    const fs::path other = zeltest::fixturePath("h264_aac_other.mp4");
    zeltest::TempDir dir;
    Reads expected;
    {
        auto clip = host.openClip(original.string());
        ASSERT_TRUE(clip->opened());
        expected = readRestoredClip(*clip);
        // Without this check, a clip that failed in the same way before and after a change would
        // compare equal and pass.
        for (const std::string& md5 : expected.frames) ASSERT_EQ(md5.rfind("error", 0), std::string::npos);
    }

    struct Change {
        const char* name;
        void (*change)(const fs::path& path, const fs::path& original, const fs::path& other);
        bool refused;
    };
    const Change changes[] = {
        {"deleted and restored",
         [](const fs::path& path, const fs::path& original, const fs::path&) {
             // The removal has to come first: copy_file with no options throws when its target
             // exists.
             fs::remove(path);
             fs::copy_file(original, path);
         },
         false},
        {"saved unchanged by rename",
         [](const fs::path& path, const fs::path& original, const fs::path&) {
             // The copy is written beside the clip, in the same directory, so the rename stays
             // within one file system and replaces the path in one step.
             fs::copy_file(original, path.string() + ".saving");
             fs::rename(path.string() + ".saving", path);
         },
         false},
        {"deleted and other content put back",
         [](const fs::path& path, const fs::path&, const fs::path& other) {
             fs::remove(path);
             fs::copy_file(other, path);
         },
         true},
    };
    int index = 0;
    for (const bool quiet : {true, false}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + (quiet ? " then a quiet" : " then an eviction"));
            // The index runs on through both passes, clip0 to clip2 for the quiet and clip3 to
            // clip5 for the eviction, so no case meets a file left by another.
            const fs::path path = dir.path() / ("clip" + std::to_string(index++) + ".mp4");
            fs::copy_file(original, path);
            auto clip = host.openClip(path.string());
            ASSERT_TRUE(clip->opened());
            // A picture only: a clip in the middle of its sound is not quieted.
            ASSERT_EQ(clip->readFrame(kRestoredFrames[0], PrPixelFormat_BGRA_4444_8u).md5(), expected.frames[0]);

            // The change is made while the clip is still open; the quiet or eviction comes after
            // it, so the reads below have to open the path again.
            c.change(path, original, other);
            if (quiet) {
                ASSERT_EQ(clip->quiet(), imNoErr);
            } else {
                closeEveryClipOfTheStore();
            }
            // Frame 60 was already read before the change, and a cached copy would answer for it
            // without touching the file.
            host.clearFrameCache();
            host.clearMessages();
            const Reads after = readRestoredClip(*clip);
            if (c.refused) {
                for (const std::string& md5 : after.frames) EXPECT_EQ(md5.rfind("error", 0), 0u) << md5;
                for (int result : after.audioResults) EXPECT_NE(result, imNoErr);
                const std::vector<simhost::HostMessage> messages = host.messages();
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].title, "File changed while open: " + path.string());
            } else {
                EXPECT_EQ(after, expected);
                EXPECT_TRUE(host.messages().empty()) << host.messages()[0].title;
            }
            EXPECT_EQ(clip->close(), imNoErr);
        }
    }
    host.clearFrameCache();
    // Taken last, once the clips are closed and the frame cache is emptied; an empty description
    // is the passing result.
    EXPECT_EQ(host.balance().describe(), "");
}
