// The natural-format probe on real media, alone and from many request threads.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/open/MediaFile.h"
#include "importer/HostPixelFormatTable.h"
#include "support/TestSupport.h"

namespace {

using F = ZelPixelFormat;
constexpr std::int32_t asInt(F f) { return static_cast<std::int32_t>(f); }

struct OpenedFile {
    nr_file* file = nullptr;
    ~OpenedFile() {
        if (file != nullptr) CloseMediaFile(&file);
    }
};

// Opens the fixture's first video stream for decoding.
void openVideo(OpenedFile& opened, const std::string& name) {
    NrFileStreamList list;
    NrResult result = OpenMediaFileHeaders(&opened.file, &list, zeltest::fixturePath(name).c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(opened.file, &list);
    ASSERT_TRUE(result.ok()) << result.details;
    ASSERT_FALSE(list.videoHeaders.empty());
    NrFileHeader header;
    result = OpenMediaStreams(opened.file, &header, -1, list.videoHeaders.front().videoStream);
    ASSERT_TRUE(result.ok()) << result.details;
}

}  // namespace

// The probe decodes the first frame and keeps the natural format in the clip's slot.
TEST(OutputFormatChoiceMedia, ProbesTheNaturalFormatOnce) {
    const std::int32_t two[] = {asInt(F::YUV420P), asInt(F::BGRA_32)};
    struct Case {
        const char* fixture;
        F natural;
    } cases[] = {{"short.mp4", F::YUV420P}, {"hevc_main10.mkv", F::YUV420P10U}, {"h264_422p10.mkv", F::V210_422P10U}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        OpenedFile opened;
        ASSERT_NO_FATAL_FAILURE(openVideo(opened, c.fixture));
        std::mutex mutex;
        std::atomic<std::int32_t> slot{0};
        OutputFormatChoice choice;
        choice.outputFormats = two;
        NrResult result;
        selectOutputPixelFormat(result, opened.file, mutex, slot, choice);
        ASSERT_EQ(result.code, nrOk) << result.details;
        EXPECT_EQ(choice.naturalFormat, asInt(c.natural));
        EXPECT_EQ(slot.load(), asInt(c.natural));
        EXPECT_TRUE(mutex.try_lock());  // released
        mutex.unlock();
    }
}

// Many request threads on one clip: every one gets the same natural format, and the probe runs
// under the clip's decode mutex.
TEST(OutputFormatChoiceConcurrency, RequestsShareOneProbe) {
    OpenedFile opened;
    ASSERT_NO_FATAL_FAILURE(openVideo(opened, "short.mp4"));
    const std::int32_t two[] = {asInt(F::YUV420P), asInt(F::BGRA_32)};
    std::mutex mutex;
    std::atomic<std::int32_t> slot{0};
    std::vector<std::int32_t> seen(8, -1);
    std::vector<int> codes(8, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            OutputFormatChoice choice;
            choice.outputFormats = two;
            NrResult result;
            selectOutputPixelFormat(result, opened.file, mutex, slot, choice);
            codes[t] = result.code;
            seen[t] = choice.naturalFormat;
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(codes[t], nrOk);
        EXPECT_EQ(seen[t], asInt(F::YUV420P));
    }
}
