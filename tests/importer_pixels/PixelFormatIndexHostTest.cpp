// The pixel formats the importer announces to the host (imGetIndPixelFormat), asked by the
// simulated host through the core library's entry on real clips.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/open/MediaFile.h"
#include "host/SimHost.h"
#include "importer/HostPixelFormatTable.h"
#include "support/TestSupport.h"

namespace {

// The main stream's output formats and full range as the engine reads the file.
NrFileHeader engineHeader(const std::string& path) {
    nr_file* file = nullptr;
    NrFileStreamList list;
    NrFileHeader header;
    // Each step runs only if the one before succeeded. On failure the header keeps its defaults,
    // and the caller's check for empty output formats stops the test.
    NrResult result = OpenMediaFileHeaders(&file, &list, path.c_str(), NrOpenOptions{});
    if (result.ok()) result = FindMediaStreamHeaders(file, &list);
    if (result.ok() && !list.videoHeaders.empty())
        result = OpenMediaStreams(file, &header, -1, list.videoHeaders.front().videoStream);
    // Reached on success and failure alike, so the engine's handle is gone before the importer
    // opens the same path.
    CloseMediaFile(&file);
    return header;
}

}  // namespace

TEST(PixelFormatIndexHost, AnnouncesTheClipsOutputFormatsInOrder) {
    for (const char* name : {"short.mp4", "hevc_main10.mkv", "h264_422p10.mkv", "ffv1_444.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = zeltest::fixturePath(name).string();
        const NrFileHeader header = engineHeader(path);
        ASSERT_FALSE(header.outputFormats.empty());
        simhost::SimHost host(simhost::coreEntry(false));
        ASSERT_EQ(host.registerImporter().initResult, imNoErr);
        {
            // The clip lives in an inner block so that it is closed before the host's balance is
            // checked; an open clip would still hold its resources.
            std::unique_ptr<simhost::SimClip> clip = host.openClip(path);
            ASSERT_EQ(clip->openResult, imNoErr);
            ASSERT_NE(clip->privateData(), nullptr);
            host.clearMessages();  // start-up notices
            std::vector<std::uint32_t> formats;
            // imBadFormatIndex is the normal end of the list: the host asks index after index
            // until the importer has no more.
            EXPECT_EQ(clip->pixelFormats(formats), imBadFormatIndex);
            ASSERT_EQ(formats.size(), header.outputFormats.size());
            for (std::size_t i = 0; i < formats.size(); ++i) {
                const auto format = static_cast<ZelPixelFormat>(header.outputFormats[i]);
                // Full range is part of the mapping to the host format, and the reverse lookup
                // must lead back to the same engine format.
                EXPECT_EQ(formats[i], hostFormatForZelFormat(format, header.fullRange)) << "index " << i;
                EXPECT_EQ(zelFormatForHostFormat(formats[i]), format) << "index " << i;
            }
            // Start-up notices were cleared above, so a message found here was raised while the
            // formats were listed and fails the test with its text.
            for (const simhost::HostMessage& m : host.messages()) ADD_FAILURE() << m.title << ": " << m.text;
        }
        host.clearFrameCache();
        EXPECT_EQ(host.balance().describe(), "");
    }
}

// A clip that cannot be opened answers imBadFile, and the user is told why.
TEST(PixelFormatIndexHost, UnreadableClipIsABadFile) {
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    {
        std::unique_ptr<simhost::SimClip> clip = host.openClip(zeltest::fixturePath("garbage.mkv").string());
        // The garbage file still gets private data, so the query below reaches the importer with a
        // clip to answer for.
        ASSERT_NE(clip->privateData(), nullptr);
        // Cleared so that the message expected below must come from the format query, not from
        // opening the clip.
        host.clearMessages();
        std::vector<std::uint32_t> formats;
        EXPECT_EQ(clip->pixelFormats(formats), imBadFile);
        EXPECT_TRUE(formats.empty());
        EXPECT_FALSE(host.messages().empty());
    }
    EXPECT_EQ(host.balance().describe(), "");
}
