// A file written over in place while a frame is read from it, after the check before the read
// passed (a recorder started again on the same name, `ffmpeg -y` truncating it): the read is not
// answered as success, and nothing decoded from the mixed bytes is kept. The rewrite happens at the
// demuxer's first byte read of the request, so the interleaving is the same on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ReadOracle.h"
#include "engine/timing/Timestamps.h"
#include "support/FirstReadAction.h"
#include "support/TestSupport.h"

using namespace readtest;
namespace fs = std::filesystem;

namespace {

void writeOver(const fs::path& from, const fs::path& to) {
    const std::string bytes = zeltest::readFileBytes(from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool answersOracle(nr_file* file, const Oracle& oracle, int n, const ReadOutcome& got) {
    for (int i : framesPresenting(oracle, frameToTimestamp(file, n)))
        if (oracle.frames[i].md5 == got.md5) return true;
    return false;
}

}  // namespace

TEST(RewriteDuringRead, AFrameReadWhileTheFileIsWrittenOverIsNotAnsweredAndNothingOfItIsKept) {
    zeltest::TempDir dir;
    const fs::path own = zeltest::fixturePath("h264_aac.ts");
    const fs::path path = dir.path() / "recording.ts";
    const fs::path other = dir.path() / "other.ts";
    fs::copy_file(own, path);
    std::string error;
    ASSERT_TRUE(runFfmpeg({"-i", zeltest::fixturePath("h264_aac_other.mp4").string(), "-c", "copy", other.string()}, &error))
        << error;
    const Oracle oracle = loadOracle(own.string(), "yuv420p");
    ASSERT_GT(oracle.frames.size(), 90u);

    FrameCacheSwitch cache(true);
    nr_file* file = openForRead(path.string(), {}, &error);
    ASSERT_NE(file, nullptr) << error;
    const ReadOutcome before = readDecoded(file, 5);
    ASSERT_TRUE(before.result.ok()) << before.result.details;
    EXPECT_TRUE(answersOracle(file, oracle, 5, before));

    // Frame 90 lies past what the demuxer has buffered: the request reads the file, and its first
    // read meets the other recording.
    ReadOutcome overlapped;
    {
        zeltest::FirstReadAction rewrite(file->vid_format_ctx.ctx->pb, [&] { writeOver(other, path); });
        overlapped = readDecoded(file, 90);
        ASSERT_TRUE(rewrite.ran()) << "the request never read the file";
    }
    EXPECT_FALSE(overlapped.result.ok()) << "answered " << overlapped.md5;
    EXPECT_EQ(overlapped.result.message, "File changed while open: " + path.string());
    EXPECT_FALSE(readDecoded(file, 91).result.ok());

    // The file's own bytes put back: every picture is its own again, none kept from the mixed read.
    writeOver(own, path);
    for (int n : {90, 91, 92, 5}) {
        const ReadOutcome got = readDecoded(file, n);
        ASSERT_TRUE(got.result.ok()) << n << ": " << got.result.details;
        EXPECT_TRUE(answersOracle(file, oracle, n, got)) << "frame " << n << " is not the file's own";
    }
    closeFile(file);
}
