// The passes over a file's streams on real MPEG files: describing and opening a clip reads every
// stream's head and its video and sound streams' tails once, in one run of the passes on one
// demuxer of their own, and never moves the clip's demuxers.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/StreamPassReads.h"
#include "support/TestSupport.h"
#include "engine/file/HeldMediaFile.h"
#include "engine/open/MediaFile.h"

namespace {

// The header's demuxer (handed on to the video) and the passes'; the sound has its own.
constexpr std::int64_t kOpenDemuxers = 2;

TEST(StreamPasses, AnMpegOpenReadsEachStreamsHeadAndTailOnceOnOneDemuxer) {
    for (const char* name : {"h264_aac.ts", "join_none_long.ts", "mux_h264_ps.mpg", "mux_ac3.vob"}) {
        SCOPED_TRACE(name);
        const std::string path = zeltest::fixturePath(name).string();
        const std::int64_t before = HeldMediaFile::demuxersOpened();
        nr_file* file = nullptr;
        NrFileStreamList list;
        NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
        if (result.ok()) result = FindMediaStreamHeaders(file, &list);
        ASSERT_TRUE(result.ok()) << result.message << " " << result.details;
        ASSERT_FALSE(list.videoHeaders.empty());
        const bool sound = !list.audioHeaders.empty();
        NrFileHeader header;
        result = OpenMediaStreams(file, &header, sound ? list.audioHeaders.front().audioStream : -1,
                                  list.videoHeaders.front().videoStream);
        ASSERT_TRUE(result.ok()) << result.message << " " << result.details;
        std::printf("%s: %lld demuxers, video seeks %d, sound seeks %d\n", name,
                    static_cast<long long>(HeldMediaFile::demuxersOpened() - before), file->vid_format_ctx.seek_count,
                    file->aud_format_ctx.seek_count);
        EXPECT_LE(HeldMediaFile::demuxersOpened() - before, kOpenDemuxers + (sound ? 1 : 0));
        EXPECT_TRUE(file->facts->headRead());
        EXPECT_TRUE(file->facts->tailRead());
        std::vector<int> tails{list.videoHeaders.front().videoStream};
        if (sound) tails.push_back(list.audioHeaders.front().audioStream);
        EXPECT_EQ(zeltest::streamPassesReadOtherThanOnce(file, tails), "");
        EXPECT_EQ(file->vid_format_ctx.seek_count, 0);
        EXPECT_EQ(file->aud_format_ctx.seek_count, 0);
        CloseMediaFile(&file);
    }
}

}  // namespace
