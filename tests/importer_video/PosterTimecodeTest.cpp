// The poster thumbnail (thumbnail intent, frame 0): answered in BGRA with the clip's time code in
// the bottom right corner, the rest of the picture FFmpeg's frame; the poster is not kept in the
// host's frame cache, so a plain request for frame 0 afterwards gets the clean frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "HostVideoSupport.h"
#include "LayoutOracle.h"
#include "importer/DecodeTelemetryInterface.h"
#include "importer/Font8x8.h"
#include "support/TestSupport.h"

using namespace videotest;

namespace {

// round(a / b) for non-negative a and positive b.
int roundedQuotient(std::int64_t a, std::int64_t b) { return static_cast<int>((a + b / 2) / b); }

// The picture pixels the time code's set glyph cells cover on a packed frame of width x height
// (the text's layout on the 108 x 75 grid; cells that reach the right or bottom edge are skipped).
std::vector<bool> overlayMask(const std::string& text, int width, int height) {
    std::vector<bool> mask(std::size_t(width) * height, false);
    const int originX = 106 - 8 * static_cast<int>(text.size());
    const int originY = 65;
    for (std::size_t column = 0; column < text.size(); ++column) {
        const auto* glyph = kFont8x8Basic[static_cast<unsigned char>(text[column]) & 0x7F];
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) {
                if (!(glyph[r] >> k & 1)) continue;
                const int h = originX + 8 * static_cast<int>(column) + k, v = originY + r;
                const int x0 = roundedQuotient(std::int64_t(width) * h, 108);
                const int x1 = roundedQuotient(std::int64_t(width) * (h + 1), 108);
                const int y0 = roundedQuotient(std::int64_t(height) * v, 75);
                const int y1 = roundedQuotient(std::int64_t(height) * (v + 1), 75);
                if (x0 < 0 || y0 < 0 || x1 >= width || y1 >= height || x0 >= x1) continue;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) mask[std::size_t(y) * width + x] = true;
            }
    }
    return mask;
}

std::string firstFrameBgra(const std::string& path, int width, int height) {
    std::string first;
    convertWithFfmpeg(path, ZelPixelFormat::BGRA_32, width, height, true, [&](std::string&& bytes) {
        if (first.empty()) first = std::move(bytes);
    });
    return first;
}

}  // namespace

TEST(PosterTimecode, PosterCarriesTheTimecodeAndStaysOutOfTheHostCache) {
    const char* fixture = "timecode.mov";
    const std::string path = zeltest::fixturePath(fixture).string();
    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid());
    const int width = timing.width(), height = timing.height();
    const std::string expected = firstFrameBgra(path, width, height);
    ASSERT_EQ(expected.size(), std::size_t(width) * height * 4);

    HostClip host(fixture);
    REQUIRE_OPENED_CLIP(host);
    {
        // The host asks for its own format; a poster comes back in BGRA whatever it asked.
        const simhost::SimFrame poster = host.clip->readFrame(0, PrPixelFormat_UYVY_422_8u_709, 0, 0,
                                                              imRenderIntent_Thumbnail);
        ASSERT_TRUE(poster.ok()) << poster.result;
        ASSERT_EQ(poster.answeredFormat, PrPixelFormat_BGRA_4444_8u);
        ASSERT_EQ(poster.buffer.pixelFormat, PrPixelFormat_BGRA_4444_8u);
        EXPECT_TRUE(poster.paddingIntact());
        const std::vector<std::uint8_t> got = poster.pictureBytes();
        ASSERT_EQ(got.size(), expected.size());

        const std::vector<bool> mask = overlayMask("01:02:03:04", width, height);
        double squaredError = 0;
        std::size_t compared = 0, overlayPixels = 0, wrongOverlay = 0;
        for (std::size_t p = 0; p < mask.size(); ++p) {
            if (mask[p]) {
                ++overlayPixels;
                if (std::memcmp(&got[4 * p], "\xFF\xFF\xFF\xFF", 4) != 0) ++wrongOverlay;
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                const double d = double(got[4 * p + c]) - double(static_cast<std::uint8_t>(expected[4 * p + c]));
                squaredError += d * d;
            }
            compared += 4;
        }
        ASSERT_GT(overlayPixels, 0u);
        EXPECT_EQ(wrongOverlay, 0u) << "overlay pixels that are not the glyph table's white";
        const double mse = squaredError / double(compared);
        const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GE(psnr, 35.0);
        RecordProperty("poster_psnr_db", std::to_string(psnr));
    }
    EXPECT_EQ(host.host->cachedFrames(), 0) << "the poster with its time code went into the host's frame cache";

    {
        const ForcedFormat forced(ZelPixelFormat::BGRA_32);
        const simhost::SimFrame plain = host.clip->readFrame(0, PrPixelFormat_BGRA_4444_8u);
        ASSERT_TRUE(plain.ok()) << plain.result;
        const std::vector<std::uint8_t> got = plain.pictureBytes();
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size()), 0) << "the plain frame 0 carries the overlay";
    }
    {
        // A thumbnail of another frame is neither a poster nor forced to BGRA.
        const simhost::SimFrame other = host.clip->readFrame(1, PrPixelFormat_UYVY_422_8u_709, 0, 0,
                                                             imRenderIntent_Thumbnail);
        ASSERT_TRUE(other.ok()) << other.result;
        EXPECT_NE(other.answeredFormat, PrPixelFormat_BGRA_4444_8u);
    }
    host.host->clearFrameCache();
}

// A frame the host cached is answered from its cache: the same picture, no new decode, and the
// in-process decode record says so.
TEST(HostFrameCache, RepeatedRequestIsAnsweredFromTheHostCache) {
    HostClip host("fr_h264_opengop.mp4");
    REQUIRE_OPENED_CLIP(host);
    const ForcedFormat forced(ZelPixelFormat::BGRA_32);
    std::string first;
    {
        const simhost::SimFrame frame = host.clip->readFrame(42, PrPixelFormat_BGRA_4444_8u);
        ASSERT_TRUE(frame.ok());
        first = frame.md5();
    }
    EXPECT_EQ(host.host->cachedFrames(), 1);
    ZelkorFrameDecodeTelemetry record;
    ASSERT_TRUE(ZelkorVHostTakeDecodeMetadata(1, &record, frameDecodeTelemetryAbiVersion, frameDecodeTelemetryAbiSize));
    EXPECT_NE(record.position_decision, "host_cache");
    {
        const simhost::SimFrame again = host.clip->readFrame(42, PrPixelFormat_BGRA_4444_8u);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.md5(), first);
    }
    ASSERT_TRUE(ZelkorVHostTakeDecodeMetadata(1, &record, frameDecodeTelemetryAbiVersion, frameDecodeTelemetryAbiSize));
    EXPECT_EQ(record.position_decision, "host_cache");
    EXPECT_EQ(record.convert_path, "adobe_ppix_cache");
    EXPECT_EQ(record.requested_frame, 42);
    EXPECT_EQ(host.host->cachedFrames(), 1);
    host.host->clearFrameCache();
}

// A poster belongs to the file it was made from: a file moved in over a clip's path gets its own
// poster, even when it was written before the old file's poster was stored (a render moved in, a
// copy that keeps its time), never the poster kept for the file it replaced.
TEST(PosterThumbnail, AFileMovedInOverAClipGetsItsOwnPoster) {
    namespace fs = std::filesystem;
    zeltest::TempDir dir;
    const fs::path clipPath = dir.path() / "clip.mp4";
    const fs::path render = dir.path() / "render.mp4";
    fs::copy_file(zeltest::fixturePath("h264_aac_other.mp4"), render);
    fs::last_write_time(render, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    fs::copy_file(zeltest::fixturePath("h264_aac.mp4"), clipPath);

    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    const auto posterOf = [&](const fs::path& path) {
        auto clip = host.openClip(path.string());
        const simhost::SimFrame poster = clip->readFrame(0, PrPixelFormat_BGRA_4444_8u, 0, 0, imRenderIntent_Thumbnail);
        const std::string md5 = poster.ok() ? poster.md5() : "error " + std::to_string(poster.result);
        clip->close();
        host.clearFrameCache();
        return md5;
    };
    const std::string renderPoster = posterOf(render);
    const std::string oldPoster = posterOf(clipPath);
    ASSERT_NE(renderPoster, oldPoster);
    ASSERT_EQ(posterOf(clipPath), oldPoster);

    fs::rename(render, clipPath);
    EXPECT_EQ(posterOf(clipPath), renderPoster);
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(host.balance().describe(), "");
}
