// The entry driven by the simulated host on real files: bad input ends in the expected result code
// with one clear message and nothing left behind, and the first imGetInfo8 of a clip without a
// stream asks the host to iterate the streams.
#include <fstream>
#include <vector>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "host/SimHost.h"
#include "importer/FileStore.h"
#include "importer/ImporterEntry.h"
#include "support/TestSupport.h"

namespace zeltest {
namespace {

class HostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A direct call, so that this program links the core library itself.
        ASSERT_EQ(xZelkorEntry(imGetSupports8, host.stdParms(), nullptr, nullptr, false), malSupports8);
        ASSERT_TRUE(simhost::coreEntryAvailable());
        const simhost::ImporterRegistration registration = host.registerImporter();
        ASSERT_EQ(registration.initResult, imNoErr);
        host.clearMessages();
    }
    void TearDown() override { EXPECT_EQ(host.balance().describe(), ""); }

    simhost::SimHost host{simhost::coreEntry(false)};
    TempDir folder;
};

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(HostEndToEnd, BadInputGivesBadFileAndOneErrorMessage) {
    std::mt19937 random(20261214);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    writeBytes(folder.path() / "empty.mp4", "");
    writeBytes(folder.path() / "noise.mkv", noise);
    writeBytes(folder.path() / "cut.mp4", readFileBytes(fixturePath("h264_aac.mp4")).substr(0, 2000));
    const struct {
        const char* name;
        std::filesystem::path path;
        int openResult;
    } cases[] = {
        {"missing", folder.path() / "missing.mp4", imBadFile},
        {"directory", folder.path(), imBadFile},
        {"empty", folder.path() / "empty.mp4", imNoErr},
        {"random bytes", folder.path() / "noise.mkv", imNoErr},
        {"truncated", folder.path() / "cut.mp4", imNoErr},
    };
    for (const auto& c : cases) {
        auto clip = host.openClip(c.path.string(), 0);
        EXPECT_EQ(clip->openResult, c.openResult) << c.name;
        EXPECT_EQ(clip->infoResult, imBadFile) << c.name;
        const auto messages = host.messages();
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].eventType, kHostEventTypeError) << c.name;
        // The message names the file.
        EXPECT_NE(messages[0].title.find(c.path.filename().string()), std::string::npos) << messages[0].title;
        host.clearMessages();
        EXPECT_EQ(clip->close(), imNoErr) << c.name;
    }
}

TEST_F(HostEndToEnd, FirstGetInfoWithoutStreamAsksToIterate) {
    auto clip = host.openClip(fixturePath("h264_aac.mp4").string(), -1);
    EXPECT_EQ(clip->openResult, imNoErr);
    EXPECT_EQ(clip->infoResult, imIterateStreams);
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(clip->close(), imNoErr);
}

TEST_F(HostEndToEnd, RepeatedInfoAnalysisQuietAndClose) {
    auto clip = host.openClip(fixturePath("h264_aac.mp4").string(), 0);
    ASSERT_TRUE(clip->opened());
    const std::int32_t openFiles = processFileStorage()->openFiles.load();

    // A repeated imGetInfo8 keeps the clip's entry and its suites.
    alignas(8) HostFileInfo again{};
    again.privateData = clip->privateData();
    again.filePath = clip->info.filePath;
    again.prefs = clip->prefs();
    HostFileRef fileRef = clip->fileRef();
    EXPECT_EQ(host.call(imGetInfo8, &fileRef, &again), clip->infoResult);
    EXPECT_EQ(processFileStorage()->openFiles.load(), openFiles);
    HostString description = again.codecDescription;  // packed record: copied out, never referenced
    if (description.id != 0) host.disposeString(description);

    // The analysis text: a buffer one byte short gets the size it needs and no write.
    std::string text;
    ASSERT_EQ(clip->analysis(text), imNoErr);
    EXPECT_EQ(text.rfind("\n----------\nZelkor Version: 2.0.0\n", 0), 0u);
    std::vector<char> buffer(text.size(), 'x');
    alignas(8) HostAnalysisRecord record{};
    record.privateData = clip->privateData();
    record.prefs = clip->prefs();
    record.bufferSize = static_cast<std::int32_t>(text.size());
    record.buffer = buffer.data();
    EXPECT_EQ(host.call(imAnalysis, &fileRef, &record), imNoErr);
    const std::int32_t needed = record.bufferSize;
    EXPECT_EQ(needed, static_cast<std::int32_t>(text.size() + 1));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(text.size(), 'x'));

    // Quiet releases the decoders; the next request opens the clip again.
    EXPECT_EQ(clip->quiet(), imNoErr);
    alignas(8) HostTimeInfo timeInfo{};
    EXPECT_EQ(clip->timeInfo(timeInfo), imNoErr);
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(clip->close(), imNoErr);
}

}  // namespace
}  // namespace zeltest
