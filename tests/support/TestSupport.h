#pragma once
// Shared helpers of the test programs: temporary folders, fixture lookup, own-process tests.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "capabilities/LoweredFileCapabilities.h"

namespace zeltest {

// Sanitizer builds run every memory access or atomic many times slower: long loops that only
// repeat the same interleaving take fewer rounds there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif
constexpr int roundsForBuild(int plain, int sanitized) { return sanitizedBuild ? sanitized : plain; }

// A fresh folder under the build tree's test area, removed again when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Path of a media fixture made by tests/fixtures/make_fixtures.sh.
std::filesystem::path fixturePath(const std::string& name);

// Reads a whole file as bytes; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);
// The bytes as a string: text in a given encoding, valid or not.
inline std::string byteString(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }
// Writes the file anew with `bytes`.
void writeBytes(const std::filesystem::path& path, const std::string& bytes);
// Appends in place, as a writer does: the file keeps its inode and the bytes already there.
void appendBytes(const std::filesystem::path& path, const std::string& bytes);
// Sets the file's modification time `ago` before now.
void setChangedAgo(const std::filesystem::path& path, std::chrono::seconds ago);

// The two states of a media file the engine tells by its modification time (engine/file/WrittenEnd.h):
// written a moment ago, it may still be being written, and the pictures and sound at its end wait;
// left alone for the settle time, it is at rest (finished). A test sets the state it means before
// every step that depends on it, so that no step hangs on how fast the machine runs.
// Sets the time to now: just written, and so for the settle time from now.
void markJustWritten(const std::filesystem::path& path);
// Sets the time back past the settle time: at rest. Fixtures a test makes whole are dated back
// instead of waiting. Each call in a process sets a time older than the call before it.
void dateBack(const std::filesystem::path& path);

// The bytes this process has read through the system so far (/proc/self/io's rchar): every read of
// a file, whatever opened it (a demuxer, a byte scan, the held file's signatures); -1 when unknown.
std::int64_t bytesReadByProcess();

// True while the process runs: it exists and has not ended (a zombie waiting to be reaped has).
// How a test tells that a wait was over before a process ended, without timing either.
bool processRuns(int pid);

// True when the test runs in the process CTest started for it with its own environment.
inline bool runningInOwnProcess() { return std::getenv("ZELKOR_TEST_OWN_PROCESS") != nullptr; }

}  // namespace zeltest

// First statement of a test that needs its own process (see zelkor_add_process_test).
#define ZELTEST_REQUIRE_OWN_PROCESS()                                                   \
    do {                                                                                \
        if (!::zeltest::runningInOwnProcess()) GTEST_SKIP() << "runs in its own process"; \
    } while (0)
