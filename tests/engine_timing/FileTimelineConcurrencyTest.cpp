// Decoding objects of one joined file opened on several threads at once share one examination of
// the file: the others wait for it rather than reading the file again or racing it.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

namespace {

TEST(FileTimelineConcurrency, ObjectsOpenedAtOnceShareOneTimeline) {
    zeltest::TempDir dir;
    // A copy of its own, so that no earlier open in this process has examined the file.
    const std::filesystem::path path = dir.path() / "joined.ts";
    std::filesystem::copy_file(zeltest::fixturePath("join_several.ts"), path);
    constexpr int objects = 6;
    std::vector<nr_file*> files(objects, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < objects; ++i)
        threads.emplace_back([&, i] {
            NrFileStreamList list;
            NrResult result = OpenMediaFileHeaders(&files[i], &list, path.string().c_str(), NrOpenOptions{});
            if (result.ok()) result = FindMediaStreamHeaders(files[i], &list);
        });
    for (std::thread& thread : threads) thread.join();
    for (nr_file* file : files) {
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->timeline.joined());
        EXPECT_EQ(file->timeline.file.get(), files.front()->timeline.file.get());
    }
    for (nr_file*& file : files) CloseMediaFile(&file);
}

}  // namespace
