// The containers' table: every demuxer FFmpeg reads a known container with takes that container's
// row (its identity), and one row only; a demuxer no row names is `other`.
#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/ContainerTable.h"

TEST(ContainerTable, EachDemuxerTakesItsContainersRow) {
    using enum ContainerKind;
    struct Case {
        const char* demuxer;
        ContainerKind kind;
    };
    for (const Case& c : {Case{"matroska", matroska}, Case{"webm", matroska}, Case{"flv", flv},
                          Case{"live_flv", flv}, Case{"wav", wav}, Case{"mov", mp4}, Case{"mp4", mp4},
                          Case{"avi", avi}, Case{"mxf", mxf}, Case{"asf", asf}, Case{"mp3", mp3},
                          Case{"mpeg", mpegProgramStream}, Case{"mpegts", mpegTransportStream}, Case{"ogg", ogg},
                          Case{"gif", gif}, Case{"apng", apng}, Case{"image2", imageFiles},
                          Case{"image2pipe", imagePipe}, Case{"jpeg_pipe", imagePipe}, Case{"gif_pipe", imagePipe},
                          Case{"mpegtsraw", other}, Case{"mpegvideo", other}, Case{"h264", other}}) {
        SCOPED_TRACE(c.demuxer);
        AVFormatContext context{};
        context.iformat = av_find_input_format(c.demuxer);
        ASSERT_NE(context.iformat, nullptr);
        const ContainerRow& row = containerRowOf(&context);
        EXPECT_EQ(row.kind, c.kind);
        // A picture pipe, and only a pipe, is read picture by picture from one input.
        EXPECT_EQ(row.demuxing.pipedImages, c.kind == imagePipe);
    }
    EXPECT_EQ(containerRowOf(nullptr).kind, other);
}

TEST(ContainerTable, EachContainerHasOneRow) {
    std::set<ContainerKind> kinds;
    for (const ContainerRow& row : containerRows()) {
        SCOPED_TRACE(row.demuxers);
        EXPECT_NE(row.kind, ContainerKind::other);
        EXPECT_TRUE(kinds.insert(row.kind).second) << "a second row";
    }
}
