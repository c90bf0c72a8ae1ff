/*
 * Checks that the core library and the running program can each name their own file as a full
 * path. Two tests ask within this process. The third starts a separate probe program through the
 * shell, because it needs a fresh load by relative path followed by a change of folder, and
 * compares what the probe prints.
 */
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
    // pclose returns the command's wait status, so 0 means that it ran and exited with success.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

TEST(ModulePath, CoreLibraryNamesItsOwnFile) {
    // A start value that is no path shows that the call really writes its result.
    std::string path = "unchanged";
    const OperationResult result = GetDynamicLibPath(path);
    ASSERT_FALSE(result.failed);
    EXPECT_EQ(path, fs::canonical(ZELKOR_CORE_LIBRARY_PATH).string());
}

TEST(ModulePath, ProgramModuleIsTheRunningProgram) {
    // A static object lies in the program's own image, so its address leads to the program and not
    // to a library.
    static const int marker = 0;
    const ModuleHandle program = moduleHandleFromAddress(&marker);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(getModuleFileNameUtf8(program), fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(getModuleFileNameUtf8(nullptr), "");
    EXPECT_EQ(moduleHandleFromAddress(nullptr), nullptr);
}

// Runs the probe in `start`, which loads the library by its path relative to `start`, changes to
// another folder and prints what the library answers.
std::string probeRelativeLoad(const fs::path& library, const fs::path& start) {
    Dl_info info{};
    // dladdr supplies the function's symbol name as the library exports it, which the probe
    // receives as its last argument.
    if (::dladdr(reinterpret_cast<void*>(&GetDynamicLibPath), &info) == 0 || info.dli_sname == nullptr) return {};
    const fs::path relative = fs::relative(library, start);
    EXPECT_TRUE(relative.is_relative());
    const fs::path elsewhere = start / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string command = "cd '" + start.string() + "' && '" + ZELKOR_PROBE_PATH + "' './" +
                                relative.string() + "' '" + elsewhere.string() + "' '" + info.dli_sname + "'";
    return runAndRead(command);
}

TEST(ModulePath, RelativeLoadFollowedByChdirStillNamesTheLibrary) {
    zeltest::TempDir dir;
    const fs::path library = fs::canonical(ZELKOR_CORE_LIBRARY_PATH);
    EXPECT_EQ(probeRelativeLoad(library, dir.path()), library.string() + "\n");

    // A copy whose full path is longer than 260 characters.
    fs::path longFolder = dir.path();
    while (longFolder.string().size() < 300) longFolder /= std::string(40, 'L');
    // Each step adds 41 characters: a start of 20 reaches 20 + 7 * 41 = 307. Several folders are
    // needed because one name may have at most 255 bytes.
    fs::create_directories(longFolder);
    const fs::path copy = longFolder / library.filename();
    fs::copy_file(library, copy);
    EXPECT_EQ(probeRelativeLoad(copy, dir.path()), copy.string() + "\n");
}

}  // namespace
