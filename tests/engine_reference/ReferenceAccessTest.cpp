// Reference reads against FFmpeg's own single-threaded sequential decode: frame n is the (n+1)-th
// frame it outputs, for sequential, reverse, seeded random and last-frame requests, on a warm
// session and on fresh file objects, converted to yuv420p on both sides.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ReferenceTestSupport.h"
#include "support/TestSupport.h"

using namespace reftest;

namespace {

// Runs one test body per fixture clip, checking that a frame number gives the same pixels whatever
// was read before it. SetUp fetches the oracle's decoded frames, and check() compares the MD5 of
// each delivered frame with the oracle entry at that index. One file object first serves all the
// access patterns in turn, so later reads meet the state earlier ones left. Then each cold target
// gets a file object of its own.
const char* const kFixtures[] = {"fr_h264_opengop.mp4", "fr_h264_opengop.mkv", "fr_h264_opengop.ts",
                                 "fr_h264_pyramid.mp4", "fr_hevc_opengop.mp4", "fr_vp9_altref.webm",
                                 "fr_av1.mkv",          "fr_vfr.mkv",          "fr_dupts.mkv"};

class ReferenceAccess : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path_ = zeltest::fixturePath(GetParam()).string();
        oracle_ = &yuv420pOracle(path_);
        ASSERT_FALSE(oracle_->frames.empty()) << "the oracle decoded no frame";
    }

    // EXPECT cannot end a function that returns a value, so callers must test for null themselves.
    nr_file* open() {
        std::string error;
        nr_file* file = readtest::openForRead(path_, NrOpenOptions{}, &error);
        EXPECT_NE(file, nullptr) << error;
        return file;
    }

    int count() const { return static_cast<int>(oracle_->frames.size()); }

    // Failures are non-fatal, so one bad frame does not hide later ones. n must be a valid oracle
    // index.
    void check(nr_file* file, int n, const char* pattern) {
        const ReferenceOutcome got = readReference(file, n);
        ++requests_;
        if (!got.result.ok()) {
            ++wrong_;
            ADD_FAILURE() << pattern << ": frame " << n << " failed with code " << got.result.code << ": "
                          << got.result.details;
        } else if (got.md5 != oracle_->frames[n].md5) {
            ++wrong_;
            ADD_FAILURE() << pattern << ": got frame " << got.burnedIn << " for " << n;
        }
    }

    std::string path_;
    const readtest::Oracle* oracle_ = nullptr;
    int wrong_ = 0;
    int requests_ = 0;
};

TEST_P(ReferenceAccess, EveryFrameIsTheCountedFrame) {
    const int n = count();
    {  // Warm session: sequential, reverse, seeded random, the last frame, one past the end.
        nr_file* file = open();
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < n; ++i) check(file, i, "sequential");
        // Starts by repeating the frame just read, then each request lies one behind the last.
        for (int i = n - 1; i >= 0; --i) check(file, i, "reverse");
        std::mt19937 random(4711);
        std::uniform_int_distribution<int> pick(0, n - 1);
        for (int i = 0; i < 150; ++i) check(file, pick(random), "random");
        check(file, n - 1, "last");
        // Read directly, because check() would report the expected error as a failure and has no
        // oracle entry for n.
        EXPECT_EQ(readReference(file, n).result.code, nrEof);
        EXPECT_EQ(readReference(file, n + 5).result.code, nrEof);
        check(file, n / 2, "after_end");
        readtest::closeFile(file);
    }
    // Fresh file objects (fresh sessions): random frames and the last three.
    std::mt19937 random(99);
    std::uniform_int_distribution<int> pick(0, n - 1);
    // Needs at least three frames: with 300, these are 299, 298 and 297.
    std::vector<int> cold{n - 1, n - 2, n - 3};
    for (int i = 0; i < 4; ++i) cold.push_back(pick(random));
    for (int target : cold) {
        nr_file* file = open();
        ASSERT_NE(file, nullptr);
        check(file, target, "fresh");
        readtest::closeFile(file);
    }
    // With 300 frames the total is 759: 600 in order, 150 random, 2 single and 7 fresh.
    EXPECT_EQ(wrong_, 0) << "of " << requests_ << " requests";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceAccess, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names allow only letters, digits and underscores; keeping the
                             // extension separates clips that differ only in container.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
