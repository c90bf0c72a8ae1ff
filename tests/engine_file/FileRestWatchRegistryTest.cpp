// One rest watch per file: every holder of a file gets the same watch, which stays after the last
// holder lets it go; a file that took the number of a file no longer there gets a watch of its own.
#include <gtest/gtest.h>

#include "engine/file/FileRestWatch.h"

namespace {

// Marks of files no real file in this process has: device numbers past any the system gives.
HeldFileMark markOf(std::uint64_t inode, std::uint64_t head) {
    HeldFileMark mark;
    mark.identity.device = ~0ull;
    mark.identity.inode = inode;
    mark.identity.size = 1000;
    mark.head = head;
    return mark;
}

const auto sameBytes = [](const HeldFileMark&) { return true; };

}  // namespace

TEST(FileRestWatchRegistry, OneWatchPerFileKeptAfterItsHoldersAndAnotherForAFileInItsPlace) {
    const HeldFileMark first = markOf(1, 11);
    std::shared_ptr<FileRestWatch> video = restWatchOfFile(first, sameBytes);
    std::shared_ptr<FileRestWatch> sound = restWatchOfFile(first, sameBytes);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video, sound);
    EXPECT_NE(restWatchOfFile(markOf(2, 11), sameBytes), video) << "another file";

    // Every holder gone (a quiet of the host): the file keeps its watch.
    const FileRestWatch* kept = video.get();
    video.reset();
    sound.reset();
    std::shared_ptr<FileRestWatch> again = restWatchOfFile(first, sameBytes);
    EXPECT_EQ(again.get(), kept);

    // The number now names a file without the bytes the watch's first holder saw.
    HeldFileMark asked;
    std::shared_ptr<FileRestWatch> replaced = restWatchOfFile(markOf(1, 22), [&](const HeldFileMark& mark) {
        asked = mark;
        return false;
    });
    EXPECT_EQ(asked.head, 11u) << "checked against the bytes first seen";
    EXPECT_NE(replaced, again);
    EXPECT_EQ(restWatchOfFile(markOf(1, 22), sameBytes), replaced);
}
