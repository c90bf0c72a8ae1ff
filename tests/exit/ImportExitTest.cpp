// A host that calls exit() while its threads are still importing (the user closes the editor during
// an import): the threads keep opening clips, decoding frames of long-GOP files and reading audio
// through the real plug-in module while the exit-time destructors run. The host loads and registers
// the module once; each child process is a copy of it that starts importing and exits at its own
// seeded moment, and must end with its own exit code and no sanitizer report.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "host/PluginModules.h"
#include "host/SimHost.h"

using namespace simhost;

namespace {

// Before the process-wide objects outlived exit(), nearly every child crashed; a few children keep
// the test short. Sanitized threads need longer to get into the reads.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kChildren = 4;
constexpr int kLatestExitMs = 200;
#else
constexpr int kChildren = 5;
constexpr int kLatestExitMs = 60;
#endif
constexpr int kThreads = 16;
constexpr auto kExitDeadline = std::chrono::seconds(60);

struct Clip {
    const char* name;
    int64_t frames;
    bool audio;
};
// Long GOPs (50 frames) put frame reads deep into decoding up to the target; the third file has sound.
constexpr Clip kClips[] = {
    {"long_gop.mp4", 250, false},
    {"fr_h264_opengop.mp4", 300, false},
    {"h264_aac.mp4", 100, true},
};

std::string fixture(const char* name) { return std::string(ZELKOR_FIXTURES) + "/" + name; }

// Opens, reads two frames at random and some audio, closes; over and over, until the process ends.
[[noreturn]] void importForever(SimHost& host, std::uint32_t seed, std::atomic<int>& started) {
    std::mt19937 random(seed);
    const Clip& clip = kClips[seed % std::size(kClips)];
    started.fetch_add(1);
    for (;;) {
        std::unique_ptr<SimClip> opened = host.openClip(fixture(clip.name), 0);
        if (opened->opened()) {
            for (int read = 0; read < 2; ++read)
                opened->readFrame(std::uniform_int_distribution<int64_t>(0, clip.frames - 1)(random),
                                  PrPixelFormat_BGRA_4444_8u);
            if (clip.audio) opened->readAudio(std::uniform_int_distribution<int64_t>(0, 150000)(random), 4800);
        }
        opened->close();
    }
}

// The child: starts the import threads and calls exit() after `delay`.
[[noreturn]] void importThenExit(SimHost& host, std::uint32_t seed, std::chrono::milliseconds delay) {
    std::atomic<int> started{0};
    for (int thread = 0; thread < kThreads; ++thread)
        std::thread([&host, &started, seed, thread] { importForever(host, seed * 64 + thread, started); }).detach();
    while (started.load() < kThreads) std::this_thread::yield();
    std::this_thread::sleep_for(delay);
    std::exit(0);
}

// How the child ended: "" for exit code 0, else what happened. Kills a child that outlives the deadline.
std::string waitForChild(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kExitDeadline;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done == -1) return "waitpid failed";
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "still running long after exit() was called";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "exit code " + std::to_string(WEXITSTATUS(status));
    return "";
}

TEST(ImportExit, HostExitsWhileItsThreadsOpenDecodeAndReadAudio) {
    std::string error;
    const std::unique_ptr<PluginModule> module = PluginModule::load(ZELKOR_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    SimHost host(module->entry());
    ASSERT_EQ(host.registerImporter().initResult, imNoErr);

    std::mt19937 random(37);
    for (int child = 0; child < kChildren; ++child) {
        const std::chrono::milliseconds delay(std::uniform_int_distribution<int>(0, kLatestExitMs)(random));
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) importThenExit(host, static_cast<std::uint32_t>(child + 1), delay);
        EXPECT_EQ(waitForChild(pid), "") << "child " << child << ", exit() after " << delay.count() << " ms";
    }
}

}  // namespace
