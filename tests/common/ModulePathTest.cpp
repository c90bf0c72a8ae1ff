#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Utils/ModulePath.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string runAndRead(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    for (int c; (c = std::fgetc(pipe)) != EOF;) output += static_cast<char>(c);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

TEST(ModulePath, CoreLibraryNamesItsOwnFile) {
    std::string path = "unchanged";
    const OperationResult result = GetDynamicLibPath(path);
    ASSERT_FALSE(result.failed);
    EXPECT_EQ(path, fs::canonical(ZELKOR_CORE_LIBRARY_PATH).string());
}

TEST(ModulePath, ProgramModuleIsTheRunningProgram) {
    static const int marker = 0;
    const ModuleHandle program = moduleHandleFromAddress(&marker);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(getModuleFileNameUtf8(program), fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(getModuleFileNameUtf8(nullptr), "");
    EXPECT_EQ(moduleHandleFromAddress(nullptr), nullptr);
}

TEST(ModulePath, RelativeLoadFollowedByChdirStillNamesTheLibrary) {
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&GetDynamicLibPath), &info), 0);
    ASSERT_NE(info.dli_sname, nullptr);

    zeltest::TempDir dir;
    const fs::path library = fs::canonical(ZELKOR_CORE_LIBRARY_PATH);
    const fs::path relative = fs::relative(library, dir.path());
    ASSERT_TRUE(relative.is_relative());
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // The probe starts in the temporary folder, loads "../../bin/...", then moves away.
    const std::string command = "cd '" + dir.path().string() + "' && '" + ZELKOR_PROBE_PATH + "' './" +
                                relative.string() + "' '" + elsewhere.string() + "' '" + info.dli_sname + "'";
    EXPECT_EQ(runAndRead(command), library.string() + "\n");
}

}  // namespace
