// Reference decode sessions: per thread, tied to the file object, released when the file is closed
// on the closing thread, bounded per thread; two threads on one file do not disturb each other and
// every descriptor opened is closed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "ReferenceTestSupport.h"
#include "engine/reference/ReferenceSessionRegistry.h"
#include "support/TestSupport.h"

using namespace reftest;

namespace {

nr_file* openPath(const std::string& path) {
    std::string error;
    nr_file* file = readtest::openForRead(path, NrOpenOptions{}, &error);
    EXPECT_NE(file, nullptr) << error;
    return file;
}

TEST(ReferenceSessions, TwoThreadsOnOneFile) {
    const int descriptorsBefore = openDescriptorCount();
    const std::string path = zeltest::fixturePath("fr_h264_opengop.mp4").string();
    const readtest::Oracle& oracle = yuv420pOracle(path);
    const int n = static_cast<int>(oracle.frames.size());
    nr_file* file = openPath(path);
    ASSERT_NE(file, nullptr);
    std::mutex fileLock;  // the host serialises the calls on one file object
    int wrong[2] = {0, 0};
    auto worker = [&](int id) {
        std::mt19937 random(17 + id);
        std::uniform_int_distribution<int> pick(0, n - 1);
        for (int i = 0; i < zeltest::roundsForBuild(40, 10); ++i) {
            const int target = id == 0 ? pick(random) : (n - 1 - i * 7 % n);
            std::lock_guard<std::mutex> lock(fileLock);
            const ReferenceOutcome got = readReference(file, target);
            if (!got.result.ok() || got.md5 != oracle.frames[target].md5) ++wrong[id];
        }
        EXPECT_EQ(referenceDecodeSessionCount(), 1u);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0] + wrong[1], 0);
    readtest::closeFile(file);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(ReferenceSessions, ReplacedFileIsReadAnew) {
    const zeltest::TempDir folder;
    const std::filesystem::path clip = folder.path() / "clip.mp4";
    const char* versions[] = {"fr_h264_opengop.mp4", "fr_h264_pyramid.mp4"};
    for (const char* version : versions) {
        std::filesystem::copy_file(zeltest::fixturePath(version), clip, std::filesystem::copy_options::overwrite_existing);
        const readtest::Oracle& oracle = yuv420pOracle(zeltest::fixturePath(version).string());
        nr_file* file = openPath(clip.string());
        ASSERT_NE(file, nullptr);
        const ReferenceOutcome got = readReference(file, 120);
        ASSERT_TRUE(got.result.ok()) << got.result.details;
        EXPECT_EQ(got.md5, oracle.frames[120].md5) << version;
        readtest::closeFile(file);
    }
}

TEST(ReferenceSessions, CloseReleasesAndBoundHolds) {
    const std::string path = zeltest::fixturePath("fr_h264_opengop.mp4").string();
    const int descriptorsBefore = openDescriptorCount();
    std::thread([&] {
        std::vector<nr_file*> files;
        for (std::size_t i = 0; i < maxReferenceSessionsPerThread + 2; ++i) {
            files.push_back(openPath(path));
            ASSERT_NE(files.back(), nullptr);
            ASSERT_TRUE(readReference(files.back(), 5).result.ok());
            EXPECT_EQ(referenceDecodeSessionCount(), std::min(i + 1, maxReferenceSessionsPerThread));
        }
        // A file whose session was evicted opens a new one on its next read, frame still right.
        const ReferenceOutcome again = readReference(files.front(), 6);
        EXPECT_TRUE(again.result.ok());
        EXPECT_EQ(again.burnedIn, 6);
        // Closing releases that file's session on this thread.
        const std::size_t held = referenceDecodeSessionCount();
        readtest::closeFile(files.front());
        EXPECT_EQ(referenceDecodeSessionCount(), held - 1);
        for (std::size_t i = 1; i < files.size(); ++i) readtest::closeFile(files[i]);
        EXPECT_EQ(referenceDecodeSessionCount(), 0u);
    }).join();
    // A session the closing thread does not own ends with its thread.
    nr_file* shared = openPath(path);
    ASSERT_NE(shared, nullptr);
    std::thread([&] { EXPECT_TRUE(readReference(shared, 2).result.ok()); }).join();
    EXPECT_EQ(referenceDecodeSessionCount(), 0u);
    readtest::closeFile(shared);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

}  // namespace
