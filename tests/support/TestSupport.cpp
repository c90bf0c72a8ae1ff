#include "support/TestSupport.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <sstream>

#include "engine/file/WrittenEnd.h"

namespace zeltest {

namespace {
std::filesystem::path makeUniqueFolder() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path root = std::filesystem::path(ZELKOR_BINARY_DIR) / "test-tmp";
    std::filesystem::create_directories(root);
    std::random_device rd;
    for (;;) {
        std::ostringstream name;
        name << "t" << ::getpid() << "-" << counter++ << "-" << std::hex << rd();
        std::filesystem::path candidate = root / name.str();
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
}
}  // namespace

TempDir::TempDir() : path_(makeUniqueFolder()) {}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path fixturePath(const std::string& name) {
    const char* dir = std::getenv("ZELKOR_TEST_FIXTURES");
    std::filesystem::path root = dir ? std::filesystem::path(dir)
                                     : std::filesystem::path(ZELKOR_FIXTURES_DIR);
    return root / name;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void appendBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void setChangedAgo(const std::filesystem::path& path, std::chrono::seconds ago) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - ago);
}

std::int64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

void markJustWritten(const std::filesystem::path& path) { setChangedAgo(path, std::chrono::seconds(0)); }

void dateBack(const std::filesystem::path& path) {
    // Each call sets a time an hour further back than the call before it in this process. A test's
    // temporary files come and go, and a new one may get the file number of one dated back before,
    // with the same first bytes (the same encoder's output cut elsewhere): the engine's watch of
    // that number would take a time no older than the one it saw for a writer's clock lagging by
    // that much, and the file for the same one grown. A time set back further is a copy's.
    static std::atomic<int> calls{0};
    setChangedAgo(path, unfinishedEndSettleTime + std::chrono::seconds(1) + std::chrono::hours(calls++));
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}


bool processRuns(int pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the name in parentheses, which may itself hold spaces or parentheses.
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z' &&
           line[nameEnd + 2] != 'X';
}

}  // namespace zeltest
