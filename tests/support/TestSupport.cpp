#include "support/TestSupport.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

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

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

LoweredFileCapabilities::LoweredFileCapabilities() {
    static_assert(sizeof(saved_) == 2 * sizeof(__user_cap_data_struct));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    auto* saved = reinterpret_cast<__user_cap_data_struct*>(saved_);
    ::syscall(SYS_capget, &header, saved);
    __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    ::syscall(SYS_capset, &header, lowered);
}

LoweredFileCapabilities::~LoweredFileCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    ::syscall(SYS_capset, &header, reinterpret_cast<__user_cap_data_struct*>(saved_));
}

}  // namespace zeltest
