// A host unloads the plug-in modules and goes on using the system's FFmpeg: its next av_log, and
// the end of the threads that called into the importer, must not reach into code that is gone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "host/SimHost.h"

using namespace simhost;

namespace {

bool ownProcess() { return std::getenv("ZELKOR_TEST_OWN_PROCESS") != nullptr; }

struct LoadedModule {
    std::string path;
    void* handle = nullptr;
    int (*entry)(int, imStdParms*, void*, void*) = nullptr;
};

LoadedModule loadModule(const std::string& path) {
    LoadedModule module;
    module.path = path;
    module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module.handle == nullptr) {
        ADD_FAILURE() << dlerror();
        return module;
    }
    module.entry = reinterpret_cast<decltype(module.entry)>(dlsym(module.handle, "xImportEntry"));
    EXPECT_NE(module.entry, nullptr);
    return module;
}

// Unloads the module and checks that the loader really let it go.
void unloadModule(LoadedModule& module) {
    ASSERT_EQ(dlclose(module.handle), 0) << dlerror();
    module.handle = nullptr;
    module.entry = nullptr;
    EXPECT_EQ(dlopen(module.path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << module.path << " is still loaded";
}

EntryFunction entryOf(const LoadedModule& module) {
    auto entry = module.entry;
    return [entry](int selector, imStdParms* stdParms, void* param1, void* param2) {
        return entry(selector, stdParms, param1, param2);
    };
}

// Lets the worker threads go on once the main thread has unloaded the modules.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool open = false;

    void arriveAndWait() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void waitForArrivals(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return arrived == count; });
    }
    void openUp() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

void logThroughFfmpeg(const char* who) {
    // Every level reaches the installed callback; the default one prints only up to its level.
    av_log(nullptr, AV_LOG_DEBUG, "%s: a line after the modules were unloaded\n", who);
    av_log(nullptr, AV_LOG_ERROR, "%s: a partial line without its end", who);
}

}  // namespace

TEST(ModuleUnload, AfterSelectorsOnTwoThreads) {
    if (!ownProcess()) GTEST_SKIP() << "runs in a process of its own";
    LoadedModule normal = loadModule(ZELKOR_MODULE_PATH);
    LoadedModule high = loadModule(ZELKOR_HP_MODULE_PATH);
    ASSERT_NE(normal.entry, nullptr);
    ASSERT_NE(high.entry, nullptr);

    Gate gate;
    std::vector<std::thread> workers;
    {
        SimHost host(entryOf(high));
        ASSERT_EQ(host.registerImporter().initResult, imNoErr);
        host.setEntry(entryOf(normal));
        ASSERT_EQ(host.registerImporter().initResult, imNoErr);

        const std::string file = std::string(ZELKOR_FIXTURES) + "/h264_aac.mp4";
        for (int worker = 0; worker < 2; ++worker) {
            workers.emplace_back([&, worker] {
                {
                    std::unique_ptr<SimClip> clip = host.openClip(file, 0);
                    EXPECT_TRUE(clip->opened()) << worker;
                    for (int64_t frame : {int64_t(worker), int64_t(10 + worker)})
                        EXPECT_TRUE(clip->readFrame(frame, PrPixelFormat_BGRA_4444_8u).ok()) << worker;
                    EXPECT_EQ(clip->readAudio(0, 4800).result, imNoErr) << worker;
                    EXPECT_EQ(clip->close(), imNoErr) << worker;
                }
                gate.arriveAndWait();
                logThroughFfmpeg("worker");
            });
        }
        gate.waitForArrivals(2);
        host.clearFrameCache();
        EXPECT_EQ(host.shutdown(), imNoErr);
        EXPECT_EQ(host.balance().describe(), "");
    }
    unloadModule(high);
    unloadModule(normal);
    logThroughFfmpeg("main");
    gate.openUp();
    for (std::thread& worker : workers) worker.join();
    logThroughFfmpeg("main, after the threads ended");
}

TEST(ModuleUnload, WithoutAnySelector) {
    if (!ownProcess()) GTEST_SKIP() << "runs in a process of its own";
    LoadedModule normal = loadModule(ZELKOR_MODULE_PATH);
    LoadedModule high = loadModule(ZELKOR_HP_MODULE_PATH);
    ASSERT_NE(normal.entry, nullptr);
    ASSERT_NE(high.entry, nullptr);
    Gate gate;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 2; ++worker) {
        // Threads that have not been in the importer's code yet (which would keep it mapped for as
        // long as they live, through their thread-local objects).
        workers.emplace_back([&] {
            gate.arriveAndWait();
            logThroughFfmpeg("worker");
        });
    }
    gate.waitForArrivals(2);
    unloadModule(normal);
    unloadModule(high);
    logThroughFfmpeg("main");
    gate.openUp();
    for (std::thread& worker : workers) worker.join();
    logThroughFfmpeg("main, after the threads ended");
}
