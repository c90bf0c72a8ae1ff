// Every kind of file, cut short and damaged, through the simulated host with the real plug-in modules
// in the ASan+UBSan build: a download or a recording cut at its head or in its middle, and copies
// with bytes changed, each at rest and just written (the engine takes a file modified lately as one
// that may still grow). Each copy is imported as a host does it: opened, described, a few frames and
// some sound read (refusals are answers), closed, the modules shut down; the host must then hold
// nothing of the importer's. A sanitizer report, a crash or a copy that takes too long ends the
// process naming the copy.
#include <gtest/gtest.h>

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/PluginFolder.h"
#include "host/SimHost.h"

namespace {

namespace fs = std::filesystem;
using namespace simhost;

// The head of a file (the first headers, a cut download) and its middle; a point past the file's
// end is left out.
std::vector<size_t> cutPoints(size_t size) { return {1000, 4000, size / 4, size / 2}; }

// One damaged copy: `runs` places chosen by the seed, each with `length` bytes replaced by the
// seed's bytes.
struct Damage {
    const char* name;
    unsigned seed;
    int runs;
    size_t length;
};

// Two per file: a damaged copy costs about what three cuts do (its pictures are read to the end),
// and the pass must stay cheap.
const Damage kDamages[] = {
    {"bytes", 8301, 12, 1},  // single bytes here and there (bad storage)
    {"runs", 8302, 3, 64},   // a few short runs (a broken transfer)
};

// What a copy may take, opening and reading included, before it counts as hung.
constexpr std::chrono::seconds kCopyDeadline{60};

// The copy under way, for the sanitizer's and the watchdog's last words.
char currentCopy[512] = "";

void nameCurrentCopy(const std::string& name) {
    std::snprintf(currentCopy, sizeof currentCopy, "%s", name.c_str());
}

void reportCopyAtDeath() {
    std::fprintf(stderr, "\nthe copy being imported: %s\n", currentCopy);
}

// Ends the process, naming the copy, when a copy takes longer than the deadline.
class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = std::chrono::steady_clock::now() + kCopyDeadline;
        armed_ = true;
        changed_.notify_all();
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (!armed_) {
                changed_.wait(lock);
            } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
                       std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "\n%s: not done after %lld s (hung)\n", currentCopy,
                             static_cast<long long>(kCopyDeadline.count()));
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point deadline_{};
    bool armed_ = false;
    bool stop_ = false;
    std::thread thread_;
};

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string damaged(std::string bytes, const Damage& damage) {
    std::mt19937 random(damage.seed);
    if (bytes.size() <= damage.length) return bytes;
    for (int run = 0; run < damage.runs; ++run) {
        const size_t at = random() % (bytes.size() - damage.length);
        for (size_t i = 0; i < damage.length; ++i) bytes[at + i] = static_cast<char>(random());
    }
    return bytes;
}

struct Copy {
    std::string name;  // the row and what was done to it
    std::string bytes;
    std::string extension;
};

// The copies of every file of the kinds folder: its cuts and its damaged copies.
std::vector<Copy> copiesOfKinds() {
    std::vector<fs::path> rows;
    for (const auto& entry : fs::directory_iterator(fs::path(ZELKOR_FIXTURES) / "kinds")) {
        if (entry.is_regular_file()) rows.push_back(entry.path());
    }
    std::sort(rows.begin(), rows.end());
    std::vector<Copy> copies;
    for (const fs::path& row : rows) {
        const std::string bytes = readBytes(row);
        const std::string file = row.filename().string();
        for (const size_t cut : cutPoints(bytes.size())) {
            if (cut > 0 && cut < bytes.size())
                copies.push_back({file + " cut at " + std::to_string(cut), bytes.substr(0, cut), row.extension()});
        }
        for (const Damage& damage : kDamages)
            copies.push_back({file + " with " + damage.name + " changed", damaged(bytes, damage), row.extension()});
    }
    return copies;
}

// The plug-in modules, loaded once as a host loads its plug-in folder.
class HostWithModules {
public:
    HostWithModules() : host_(EntryFunction{}), scan_(loadPluginFolder(host_, ZELKOR_PLUGIN_FOLDER)) {
        host_.setFrameCacheCapacity(1);
        host_.setReuseFrameBuffers(true);
    }
    bool loaded() const { return !scan_.importers.empty() && scan_.failures.empty(); }

    // Imports the file as a host does; adds a failure for what a host must never see.
    void import(const std::string& path, const std::string& name) {
        for (const RegisteredImporter& importer : scan_.importers) {
            host_.setEntry(importer.module->entry());
            ASSERT_EQ(host_.registerImporter().initResult, imNoErr) << name;
        }
        std::unique_ptr<SimClip> clip;
        for (const RegisteredImporter* candidate : importersForFile(scan_, path)) {
            host_.setEntry(candidate->module->entry());
            clip = host_.openClip(path, 0);
            if (clip->infoResult != imDelegate) break;
            clip->close();
            clip.reset();
        }
        if (clip && clip->opened()) read(*clip);
        if (clip) {
            EXPECT_EQ(clip->close(), imNoErr) << name;
        }
        clip.reset();
        host_.clearFrameCache();
        for (const RegisteredImporter& importer : scan_.importers) {
            host_.setEntry(importer.module->entry());
            host_.shutdown();
        }
        EXPECT_EQ(host_.balance().describe(), "") << name;
        host_.clearMessages();
    }

private:
    // The description, the first, middle and last frames in the importer's first format, and a
    // block of sound at the start and at the end.
    static void read(SimClip& clip) {
        HostTimeInfo time{};
        clip.timeInfo(time);
        std::string analysis;
        clip.analysis(analysis);
        std::vector<uint32_t> formats;
        clip.pixelFormats(formats);
        const int64_t frames = clip.info.frameCount;
        if (clip.info.hasVideo != 0 && !formats.empty() && frames > 0) {
            for (const int64_t frame : {int64_t{0}, frames / 2, frames - 1}) clip.readFrame(frame, formats.front());
        }
        const int64_t samples = clip.info.audioDurationSamples;
        if (clip.info.hasAudio != 0 && samples > 0 && clip.info.audioChannels > 0) {
            constexpr int64_t kBlock = 4096;
            for (const int64_t at : {int64_t{0}, std::max<int64_t>(0, samples - kBlock)})
                clip.readAudio(at, uint32_t(std::min(kBlock, samples - at)));
        }
    }

    SimHost host_;
    PluginFolderScan scan_;
};

// Writes each copy as a new file (a file of its own to the engine), at rest or just written, and
// imports it.
void importEveryCopy(bool justWritten) {
    __sanitizer_set_death_callback(reportCopyAtDeath);
    HostWithModules host;
    ASSERT_TRUE(host.loaded()) << "the plug-in modules of " << ZELKOR_PLUGIN_FOLDER << " did not load";
    char folderTemplate[] = "/tmp/zelkor-cuts-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const fs::path folder = folderTemplate;
    const std::vector<Copy> copies = copiesOfKinds();
    ASSERT_FALSE(copies.empty());
    Watchdog watchdog;
    int index = 0;
    for (const Copy& copy : copies) {
        const std::string name = copy.name + (justWritten ? ", just written" : ", at rest");
        const fs::path path = folder / (std::to_string(index++) + copy.extension);
        std::ofstream(path, std::ios::binary) << copy.bytes;
        if (!justWritten) fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
        nameCurrentCopy(name);
        watchdog.arm();
        host.import(path.string(), name);
        watchdog.disarm();
        fs::remove(path);
    }
    fs::remove_all(folder);
}

}  // namespace

TEST(CutAndDamagedCopiesAtRest, ImportAsAHostDoesWithoutASanitizerReport) { importEveryCopy(false); }

TEST(CutAndDamagedCopiesJustWritten, ImportAsAHostDoesWithoutASanitizerReport) { importEveryCopy(true); }
