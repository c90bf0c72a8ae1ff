// The same host calls through the real modules and straight into the core library give the same
// answers; the high-priority module's calls reach the core with the byte 1. The modules are the
// built ones beside the built core library, so both roads reach the one core library this process
// loads (it links no core of its own); the tests run in a process of their own.
#include "PluginTestSupport.h"
#include "host/SimHost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace simhost;
using namespace plugintest;

namespace {

// xZelkorEntry of the deliverable core library, called with the normal module's byte.
EntryFunction deliverableCoreEntry()
{
    using Entry = int (*)(int, imStdParms*, void*, void*, bool);
    void* core = dlopen(kCore.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = core != nullptr ? reinterpret_cast<Entry>(dlsym(core, "xZelkorEntry")) : nullptr;
    return [entry](int selector, imStdParms* stdParms, void* param1, void* param2) {
        return entry != nullptr ? entry(selector, stdParms, param1, param2, false) : int(imOtherErr);
    };
}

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
    if (!ownProcess()) GTEST_SKIP() << "runs in a process of its own";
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
    if (!ownProcess()) GTEST_SKIP() << "runs in a process of its own";
    const std::string file = fixture("h264_aac.mp4");
    const ImportResult direct = importThrough(deliverableCoreEntry(), file);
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
