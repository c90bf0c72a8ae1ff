// Clip-level description selectors through the simulated host: stills, time code, colour space,
// filename options, a repeated imGetInfo8, the high-priority module's refusal and bad input.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/SimHost.h"
#include "importer/FileStore.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) { return zeltest::fixturePath(name).string(); }

// Every test starts with the importer registered and ends with it shut down and the host's balance
// checked. Clips are locals of the test body, so they are gone before TearDown runs and what they
// give back is already counted there.
class DescriptionClip : public ::testing::Test {
protected:
    simhost::SimHost host{simhost::coreEntry(false)};
    zeltest::TempDir temp;
    void SetUp() override { ASSERT_EQ(host.registerImporter().initResult, imNoErr); }
    void TearDown() override {
        // The shutdown comes first, because anything the importer holds from its registration
        // until its shutdown would otherwise show up in the balance.
        host.shutdown();
        EXPECT_EQ(host.balance().describe(), "");
    }
    // Options travel in the file name, so each set of options needs a file of its own. copy_file
    // fails when the target exists, so a test must use a name only once.
    std::string copyNamed(const char* source, const std::string& name) {
        const fs::path path = temp.path() / name;
        fs::copy_file(zeltest::fixturePath(source), path);
        return path.string();
    }
};

TEST_F(DescriptionClip, StillsAreDescribedByKind) {
    const auto jpeg = host.openClip(fixture("still.jpg"));
    ASSERT_TRUE(jpeg->opened()) << jpeg->infoResult;
    // The unary plus gives the macro a promoted copy of the field instead of a reference to it, so
    // a one-byte field is also printed as a number.
    EXPECT_EQ(+jpeg->info.hasVideo, 1);
    EXPECT_EQ(+jpeg->info.isStill, 1);
    // A still carries no timing: its rate numerator and its frame count are both 0, not 1.
    EXPECT_EQ(+jpeg->info.frameRateNum, 0);
    EXPECT_EQ(+jpeg->info.frameCount, 0);

    // A PNG named as an animated PNG keeps its rate and lasts one frame.
    const auto png = host.openClip(fixture("still_png.apng"));
    ASSERT_TRUE(png->opened()) << png->infoResult;
    EXPECT_EQ(+png->info.isStill, 0);
    EXPECT_EQ(+png->info.frameRateNum, 25);
    EXPECT_EQ(+png->info.frameRateDen, 1);
    EXPECT_EQ(+png->info.frameCount, 1);
}

TEST_F(DescriptionClip, TimeCodeOnlyWhenTheFileHasOne) {
    const auto coded = host.openClip(fixture("timecode.mov"));
    HostTimeInfo time;
    EXPECT_EQ(coded->timeInfo(time), imNoErr);
    EXPECT_STREQ(time.timecode, "01:02:03:04");
    EXPECT_STREQ(time.altTimecode, "01:02:03:04");
    EXPECT_EQ(+time.timecodeRate, 25);
    EXPECT_EQ(+time.timecodeScale, 1);
    EXPECT_EQ(+time.altTimecodeRate, 25);
    EXPECT_EQ(+time.altTimecodeScale, 1);

    // The same record is passed again with the first clip's time code still in it, so the
    // comparison below also fails if any of those values survive the second call.
    const auto plain = host.openClip(fixture("h264_aac.mp4"));
    EXPECT_EQ(plain->timeInfo(time), imNoErr);
    HostTimeInfo untouched;
    // memcmp compares padding as well as fields, so the expected record is cleared byte by byte.
    // The private data and the preferences belong to the open clip and are taken over from the
    // answer; everything else but the data type must be zero.
    std::memset(&untouched, 0, sizeof(untouched));
    untouched.privateData = time.privateData;
    untouched.prefs = time.prefs;
    untouched.dataType = 1;  // set by the selector's handler
    EXPECT_EQ(std::memcmp(&time, &untouched, sizeof(time)), 0);
}

TEST_F(DescriptionClip, ColourSpaceFromStreamOptionOrDefault) {
    HostColorSpaceRecord record;
    std::string name;
    const auto stated = host.openClip(fixture("h264_bt709.mp4"));
    EXPECT_EQ(+stated->info.colorInfoSupported, 1);
    EXPECT_EQ(stated->colorSpace(0, record, name), imNoErr);
    EXPECT_EQ(+record.colorSpaceType, 3);
    EXPECT_EQ(+record.primaries, 1);
    EXPECT_EQ(+record.transfer, 1);
    EXPECT_EQ(+record.matrix, 1);
    EXPECT_EQ(+record.field60, 8);
    // Index 0 is the single entry of the list, and asking for the next one must report its end.
    EXPECT_EQ(stated->colorSpace(1, record, name), imBadFormatIndex);

    const auto unstated = host.openClip(fixture("h264_aac.mp4"));
    // The flag says that the file states no colour, yet the selector still answers, with a space
    // given by name (type 5) rather than by code points (type 3).
    EXPECT_EQ(+unstated->info.colorInfoSupported, 0);
    EXPECT_EQ(unstated->colorSpace(0, record, name), imNoErr);
    EXPECT_EQ(+record.colorSpaceType, 5);
    EXPECT_EQ(name, "BT.709");

    // MJPEG gives its matrix (BT.470BG) alone: the host is told the matrix's named space.
    const auto matrixOnly = host.openClip(fixture("mjpeg.avi"));
    EXPECT_EQ(+matrixOnly->info.colorInfoSupported, 1);
    EXPECT_EQ(matrixOnly->colorSpace(0, record, name), imNoErr);
    EXPECT_EQ(+record.colorSpaceType, 5);
    EXPECT_EQ(name, "BT.601 (PAL)");
}

TEST_F(DescriptionClip, FilenameOptionsReachTheDescription) {
    // The options follow the exclamation mark and are joined by ampersands. In the aspect a "d"
    // divides the two parts, so 16d9 must arrive as 16 and 9, and a rate of 50 as 50/1.
    const auto clip = host.openClip(copyNamed("h264_aac.mp4", "clip!fr=50&ar=16d9&cs=SONY_CINE_SLOG3.zelkor"));
    ASSERT_TRUE(clip->opened()) << clip->infoResult;
    EXPECT_EQ(+clip->info.frameRateNum, 50);
    EXPECT_EQ(+clip->info.frameRateDen, 1);
    EXPECT_EQ(+clip->info.pixelAspectNum, 16);
    EXPECT_EQ(+clip->info.pixelAspectDen, 9);
    EXPECT_EQ(+clip->info.colorInfoSupported, 1);
    HostColorSpaceRecord record;
    std::string name;
    EXPECT_EQ(clip->colorSpace(0, record, name), imNoErr);
    EXPECT_EQ(+record.colorSpaceType, 5);
    EXPECT_EQ(name, "Sony SGamut3.Cine/SLog3");

    // A zero aspect part never reaches the host: the stream's own aspect stays.
    const auto zeroAspect = host.openClip(copyNamed("h264_aac.mp4", "clip!ar=0d1.zelkor"));
    ASSERT_TRUE(zeroAspect->opened());
    EXPECT_EQ(+zeroAspect->info.pixelAspectNum, 1);
    EXPECT_EQ(+zeroAspect->info.pixelAspectDen, 1);
    // Dropping the zero aspect is silent, unlike the zero width below, which refuses the file. The
    // empty list also shows that the single message counted later comes from the refused clip.
    EXPECT_TRUE(host.messages().empty());

    const std::string bad = copyNamed("h264_aac.mp4", "clip!w=0.zelkor");
    const auto refused = host.openClip(bad);
    EXPECT_EQ(refused->infoResult, imBadFile);
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].eventType, 3u);
    EXPECT_EQ(messages[0].title,
              "Failed to parse value for filename option 'w=0' ('0' must be a positive integer) in file " + bad);
}

TEST_F(DescriptionClip, RepeatedInfoReusesTheOpenClip) {
    const auto clip = host.openClip(fixture("h264_aac.mp4"));
    ASSERT_TRUE(clip->opened());
    nr_file_storage* storage = processFileStorage();
    ASSERT_NE(storage, nullptr);
    // The count is taken with the clip already open, so it is the level that the repeated calls
    // must leave unchanged.
    const std::int32_t open = storage->openFiles.load();
    for (int repeat = 0; repeat < 3; ++repeat) {
        // Each call gets a cleared record holding just the private data, the path and the
        // preferences. The private data is what ties the call to the clip that is already open.
        HostFileInfo info;
        std::memset(&info, 0, sizeof(info));
        info.privateData = clip->privateData();
        info.filePath = clip->info.filePath;
        info.prefs = clip->prefs();
        HostFileRef ref = clip->fileRef();
        EXPECT_EQ(host.call(imGetInfo8, &ref, &info), clip->infoResult);
        EXPECT_EQ(+info.imageWidth, +clip->info.imageWidth);
        // This call bypasses the clip's own handling, so the test must dispose of the description
        // string of each answer itself, before TearDown reads the balance. An id of 0 means that
        // there is no string.
        if (info.codecDescription.id != 0) host.disposeString(info.codecDescription);
    }
    EXPECT_EQ(storage->openFiles.load(), open);
}

TEST(DescriptionHighPriority, UnclaimedFileIsLeftToTheHost) {
    simhost::SimHost host(simhost::coreEntry(true));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    {
        // The inner scope destroys the clip before the shutdown, so the balance is read with no
        // clip left.
        const auto clip = host.openClip(fixture("h264_aac.mp4"));
        EXPECT_EQ(clip->infoResult, 255);
        EXPECT_TRUE(host.messages().empty());
    }
    host.shutdown();
    EXPECT_EQ(host.balance().describe(), "");
}

TEST_F(DescriptionClip, BadInputGivesOneClearMessage) {
    // DXV (Motion JPEG relabelled) and an audio-only MLV: media the engine opens and the host cannot use.
    const std::string dxv = fixture("store_dxv.mov");
    const std::string mlv = fixture("store_audio.mlv");
    const fs::path folder = temp.path() / "folder.mp4";
    // A folder with a media extension passes a test for existence but cannot be read as a file.
    fs::create_directory(folder);
    struct Case {
        std::string path;
        std::string title;  // empty: any title
    };
    const std::vector<Case> cases = {
        {(temp.path() / "missing.mp4").string(), ""},
        {fixture("empty.mp4"), ""},
        {fixture("garbage.mkv"), ""},
        {fixture("truncated.mp4"), ""},
        {folder.string(), ""},
        {dxv, "Unsupported codec DXV in file " + dxv},
        {mlv, "Unsupported format MLV in file " + mlv},
    };
    for (const Case& c : cases) {
        // Messages add up in the host, so without this the count of one below would include those
        // of the earlier cases.
        host.clearMessages();
        {
            const auto clip = host.openClip(c.path);
            EXPECT_EQ(clip->infoResult, imBadFile) << c.path;
        }
        const auto messages = host.messages();
        ASSERT_EQ(messages.size(), 1u) << c.path;
        EXPECT_EQ(messages[0].eventType, 3u) << c.path;
        EXPECT_FALSE(messages[0].title.empty()) << c.path;
        if (!c.title.empty()) {
            EXPECT_EQ(messages[0].title, c.title);
        }
        // Read while the importer is still registered: a refused file must leave nothing behind by
        // itself, without the help of the shutdown.
        EXPECT_EQ(host.balance().describe(), "") << c.path;
    }
}

// ZELKOR_HWACCEL is read once per process: with it set the engine reads VP9's pixel format from
// the stream, which never shows alpha.
TEST(DescriptionAlphaOwnProcess, Vp9AlphaFollowsTheContainerTag) {
    // In a shared process an earlier test could already have fixed the value, and the result would
    // depend on the order of the tests.
    ZELTEST_REQUIRE_OWN_PROCESS();
    simhost::SimHost host(simhost::coreEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    {
        const auto alpha = host.openClip(fixture("vp9_alpha.webm"));
        ASSERT_TRUE(alpha->opened());
        EXPECT_EQ(+alpha->info.alphaType, 1);
        const auto opaque = host.openClip(fixture("vp9_opus.webm"));
        ASSERT_TRUE(opaque->opened());
        EXPECT_EQ(+opaque->info.alphaType, 5);
    }
    host.shutdown();
    EXPECT_EQ(host.balance().describe(), "");
}

}  // namespace
