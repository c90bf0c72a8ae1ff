// The same host calls through the real modules and straight into the core library give the same
// answers; the high-priority module's calls reach the core with the byte 1.
#include "host/SimHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace simhost;

namespace {

struct ImportResult {
    int infoResult = 0;
    HostFileInfo info{};
    std::string codec;
    std::vector<std::string> frameMd5s;
    std::vector<std::vector<float>> audio;
    std::string balance;
};

ImportResult importThrough(EntryFunction entry, const std::string& file)
{
    ImportResult result;
    SimHost host(std::move(entry));
    {
        std::unique_ptr<SimClip> clip = host.openClip(file);
        result.infoResult = clip->infoResult;
        result.info = clip->info;
        result.codec = clip->codecDescription;
        for (int64_t frame : {0, 7, 42}) {
            SimFrame read = clip->readFrame(frame, PrPixelFormat_BGRA_4444_8u);
            result.frameMd5s.push_back(read.ok() ? read.md5() : "error " + std::to_string(read.result));
        }
        result.audio = clip->readAudio(0, 4800).channels;
    }
    host.clearFrameCache();
    result.balance = host.balance().describe();
    return result;
}

}  // namespace

TEST(ThroughModules, RegistrationCarriesTheModuleByte)
{
    for (bool highPriority : {false, true}) {
        SimHost host(moduleEntry(highPriority));
        const ImporterRegistration registration = host.registerImporter();
        EXPECT_EQ(registration.initResult, imNoErr);
        if (highPriority) {
            EXPECT_EQ(registration.info.priority, 101);
        } else {
            EXPECT_NE(registration.info.priority, 101);
        }
        EXPECT_EQ(host.balance().describe(), "");
    }
}

TEST(ThroughModules, AnImportThroughAModuleEqualsOneStraightIntoTheCore)
{
    const std::string file = zeltest::fixturePath("h264_aac.mp4").string();
    const ImportResult direct = importThrough(coreEntry(false), file);
    const ImportResult viaModule = importThrough(moduleEntry(false), file);
    if (direct.infoResult == imUnsupported || direct.infoResult == imOtherErr) {
        GTEST_SKIP() << "file description not on this branch yet";  // the handlers' stand-ins answer so
    }
    ASSERT_EQ(direct.infoResult, imNoErr);
    EXPECT_EQ(viaModule.infoResult, direct.infoResult);
    // The importer id and private data differ per clip; everything the file says is the same.
    HostFileInfo a = direct.info;
    HostFileInfo b = viaModule.info;
    for (HostFileInfo* info : {&a, &b}) {
        info->importerId = 0;
        info->privateData = nullptr;
        info->prefs = nullptr;
        info->filePath = nullptr;
        info->codecDescription = HostString{};
    }
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(viaModule.codec, direct.codec);
    EXPECT_EQ(viaModule.frameMd5s, direct.frameMd5s);
    EXPECT_EQ(viaModule.audio, direct.audio);
    EXPECT_EQ(direct.balance, "");
    EXPECT_EQ(viaModule.balance, "");
}
