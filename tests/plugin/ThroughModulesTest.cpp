// The same host calls through the real modules and straight into the core library give the same
// answers; the high-priority module's calls reach the core with the byte 1. The modules are the
// built ones beside the built core library, so both roads reach the one core library this process
// loads (it links no core of its own); the tests run in a process of their own.
#include "PluginTestSupport.h"
#include "host/SimHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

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

TEST(ThroughModules, FilesWithNothingToImportAreRefusedWithTheirCodeAndOneMessage)
{
    if (!ownProcess()) GTEST_SKIP() << "runs in a process of its own";
    SimHost host(moduleEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    for (const char* name : {"nothing_subtitles.mkv", "nothing_lyrics.mkv"}) {
        SCOPED_TRACE(name);
        host.clearMessages();
        const std::string file = fixture(name);
        {
            std::unique_ptr<SimClip> clip = host.openClip(file);
            EXPECT_EQ(clip->infoResult, imFileHasNoImportableStreams);
            const std::vector<HostMessage> messages = host.messages();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].title, "Nothing to import in file " + file);
            EXPECT_NE(messages[0].text.find("no picture and no sound to import"), std::string::npos) << messages[0].text;
            EXPECT_EQ(clip->close(), imNoErr);
        }
        EXPECT_EQ(host.balance().describe(), "");
    }
}

TEST(ThroughModules, ANamedPipeIsRefusedAtOnce)
{
    if (!ownProcess()) GTEST_SKIP() << "runs in a process of its own";
    const PluginFolder folder({});
    const std::string pipe = folder.path() + "/pipe.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    SimHost host(moduleEntry(false));
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);
    std::promise<std::pair<int, int>> done;
    std::future<std::pair<int, int>> answer = done.get_future();
    // The host hands the path over without looking at it first.
    std::thread importer([&] {
        std::unique_ptr<SimClip> clip = host.openClip(pipe);
        done.set_value({clip->openResult, clip->infoResult});
        clip->close();
    });
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the import waits on the pipe";
    while (!answered && answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Releases an open blocked on the pipe: a writer comes and goes.
        const int release = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (release >= 0) ::close(release);
    }
    importer.join();
    const std::pair<int, int> results = answer.get();
    EXPECT_EQ(results.first, imBadFile);
    EXPECT_EQ(results.second, imBadFile);
    const std::vector<HostMessage> messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Failed to open file " + pipe);
    EXPECT_NE(messages[0].text.find("is a named pipe"), std::string::npos) << messages[0].text;
    EXPECT_EQ(host.balance().describe(), "");
    ::unlink(pipe.c_str());
}
