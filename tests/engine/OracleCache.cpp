/*
 * Answers a child run from a kept file when it can, and otherwise runs the child and keeps its
 * output if it exits with status 0. Keeping applies only when the input sits beside a stamp file,
 * the program is found on PATH and the input can be read; failing that, the child simply runs. A
 * SHA-256 key names the entry in the .oracle folder. Processes share nothing but that folder.
 */
#include "OracleCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace {

namespace fs = std::filesystem;

// Owns the hashing context; copying is disabled because two owners would free it twice. hex()
// finishes the hash, so call it once, after the last add().
class Sha256 {
public:
    Sha256() : sha_(av_sha_alloc()) { av_sha_init(sha_, 256); }
    ~Sha256() { av_free(sha_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const std::string& bytes) {
        av_sha_update(sha_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // A separator, so that ("ab", "c") and ("a", "bc") differ.
        const std::uint8_t zero = 0;
        av_sha_update(sha_, &zero, 1);
    }
    std::string hex() {
        std::uint8_t digest[32];
        av_sha_final(sha_, digest);
        char text[65];
        // Each call writes two digits and a zero that the next call overwrites; the last zero
        // lands in text[64].
        for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
        return std::string(text, 64);
    }

private:
    AVSHA* sha_;
};

bool readWhole(const fs::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // An empty file still ends as a success with empty bytes, so an empty kept answer counts as a
    // hit.
    all << in.rdbuf();
    *bytes = all.str();
    return true;
}

// The program's identity as found on PATH: its path, size and modification time, so that another
// build of FFmpeg installed later decodes anew.
std::string programIdentity(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory.
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return candidate.string() + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) +
                   "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return {};
}

// The fixtures folder holding the file, or empty: make_fixtures.sh leaves its stamp there.
fs::path fixturesFolderOf(const std::string& input) {
    std::error_code error;
    const fs::path folder = fs::absolute(input, error).parent_path();
    if (error || !fs::is_regular_file(folder / ".stamp", error)) return {};
    return folder;
}

}  // namespace

ChildOutput runOracleChild(const std::vector<std::string>& argv, const std::string& input) {
    const fs::path fixtures = fixturesFolderOf(input);
    std::string bytes;
    const std::string program = argv.empty() ? std::string() : programIdentity(argv.front());
    if (fixtures.empty() || program.empty() || !readWhole(input, &bytes)) return runChild(argv);

    Sha256 key;
    key.add(program);
    // The content goes into the key as a hash of fixed length, so zero bytes inside the file
    // cannot blur the border with the arguments.
    Sha256 content;
    content.add(bytes);
    key.add(content.hex());
    // The path is replaced by a marker, so the same bytes under another name in this folder share
    // an entry.
    for (const std::string& arg : argv) key.add(arg == input ? std::string("<input>") : arg);
    const fs::path kept = fixtures / ".oracle" / key.hex();

    ChildOutput result;
    if (readWhole(kept, &result.out)) {
        result.status = 0;
        return result;
    }
    result = runChild(argv);
    if (result.status != 0) return result;
    // Written whole under a name of this process, then renamed: a reader sees all of it or nothing.
    std::error_code error;
    fs::create_directories(kept.parent_path(), error);
    const fs::path partial = kept.string() + ".part" + std::to_string(::getpid()) + "-" +
                             std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    {
        // The inner block closes the stream, and so flushes it, before the rename. A folder that
        // could not be created shows up here as a failed open, and the caller still gets the
        // child's answer.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(result.out.data(), static_cast<std::streamsize>(result.out.size()));
        if (!out) {
            fs::remove(partial, error);
            return result;
        }
    }
    fs::rename(partial, kept, error);
    if (error) fs::remove(partial, error);
    return result;
}
