// A file's timeline: a join is found wherever it lies in the file, a long file without one is not
// read whole to find that out, and the decoding objects of one file share one examination.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/open/MediaFile.h"
#include "support/TestSupport.h"

namespace {

std::string fixture(const char* name) { return zeltest::fixturePath(name).string(); }

// Opens the file's headers (which examine its timeline); null on failure.
nr_file* openHeaders(const std::string& path) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    EXPECT_TRUE(result.ok()) << path << ": " << result.message << " " << result.details;
    if (!result.ok() && file != nullptr) CloseMediaFile(&file);
    return result.ok() ? file : nullptr;
}

struct Closer {
    nr_file* file;
    ~Closer() {
        if (file != nullptr) CloseMediaFile(&file);
    }
};

struct SearchCase {
    const char* fixture;
    bool joined;
};

TEST(FileTimeline, FindsEveryJoinAndReadsALongFileWithoutOneInPlacesOnly) {
    const SearchCase cases[] = {
        // 12 s forward at 70 % of the bytes, between the places sixteen evenly spread samples see.
        {"join_late.ts", true},
        {"join_back.ts", true},
        {"join_opengop_trim.ts", true},
        // Five and a half minutes, 31 MiB, times running on.
        {"join_none_long.ts", false},
        {"mux_ts_wrap.ts", false},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = fixture(c.fixture);
        Closer opened{openHeaders(path)};
        ASSERT_NE(opened.file, nullptr);
        const TimelineSegments& timeline = opened.file->timeline;
        ASSERT_NE(timeline.file, nullptr);
        EXPECT_EQ(timeline.joined(), c.joined);
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        if (!c.joined) {
            // Glances: a tenth of a long file at most; a short one read no more than once over.
            EXPECT_GT(timeline.file->bytesRead, 0);
            if (size > 8 * 1024 * 1024) EXPECT_LT(timeline.file->bytesRead, size / 10) << "of " << size << " bytes";
            else EXPECT_LE(timeline.file->bytesRead, size);
        }
    }
}

TEST(FileTimeline, ObjectsOfOneFileShareOneExaminationAndACopyIsExaminedAnew) {
    const std::string path = fixture("join_forward.ts");
    Closer first{openHeaders(path)};
    Closer second{openHeaders(path)};
    ASSERT_NE(first.file, nullptr);
    ASSERT_NE(second.file, nullptr);
    ASSERT_TRUE(first.file->timeline.joined());
    EXPECT_EQ(first.file->timeline.file.get(), second.file->timeline.file.get());

    zeltest::TempDir dir;
    const std::filesystem::path copy = dir.path() / "copy.ts";
    std::filesystem::copy_file(path, copy);
    Closer other{openHeaders(copy.string())};
    ASSERT_NE(other.file, nullptr);
    EXPECT_NE(other.file->timeline.file.get(), first.file->timeline.file.get());
    ASSERT_TRUE(other.file->timeline.joined());
    EXPECT_EQ(other.file->timeline.streams().size(), first.file->timeline.streams().size());
    EXPECT_EQ(other.file->timeline.streams().front().segmentOffsets,
              first.file->timeline.streams().front().segmentOffsets);
}

}  // namespace
