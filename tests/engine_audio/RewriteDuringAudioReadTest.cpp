// Sound read while its file is written over in place, after the check before the read passed: the
// read is not answered as success, and no sample decoded from the mixed bytes is kept. The rewrite
// happens at the demuxer's first byte read of the request, the same point on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AudioTestSupport.h"
#include "engine/open/MediaFile.h"
#include "support/FirstReadAction.h"
#include "support/TestSupport.h"

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(RewriteDuringAudioRead, SoundReadWhileTheFileIsWrittenOverIsNotAnsweredAndNothingOfItIsKept) {
    zeltest::TempDir dir;
    const fs::path path = dir.path() / "recording.wav";
    const std::string own = zeltest::readFileBytes(fixture("pcm.wav"));
    std::string other = own;  // the same head, other sound
    for (std::size_t i = 1000; i < other.size(); ++i) other[i] = static_cast<char>(other[i] ^ 0x55);
    writeBytes(path, own);
    const std::vector<float> expected = ffmpegSamples(fixture("pcm.wav"));

    AudioOutputFormat format;
    nr_file* file = openAudio(path.string(), &format);
    ASSERT_NE(file, nullptr);
    const int channels = format.layout.nb_channels;
    ASSERT_TRUE(readSamples(file, format, 0, 4800).result.ok());

    // 1.5 s on lies past what the demuxer has buffered: the request reads the file, and its first
    // read meets the other sound.
    constexpr std::int64_t kAt = 72000, kCount = 4800;
    ReadResult overlapped;
    {
        zeltest::FirstReadAction rewrite(file->aud_format_ctx.ctx->pb, [&] { writeBytes(path, other); });
        overlapped = readSamples(file, format, kAt, kCount);
        ASSERT_TRUE(rewrite.ran()) << "the request never read the file";
    }
    EXPECT_FALSE(overlapped.result.ok());
    EXPECT_EQ(overlapped.result.message, "File changed while open: " + path.string());

    // The file's own bytes put back: the sound is its own again.
    writeBytes(path, own);
    for (const std::int64_t at : {kAt + kCount - 480, kAt, std::int64_t{0}}) {
        const ReadResult read = readSamples(file, format, at, kCount);
        ASSERT_TRUE(read.result.ok()) << at << ": " << read.result.details;
        const std::vector<float> want(expected.begin() + at * channels, expected.begin() + (at + kCount) * channels);
        EXPECT_EQ(firstDifference(read.interleaved, want), -1) << at;
    }
    CloseMediaFile(&file);
}
