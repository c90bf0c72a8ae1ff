#pragma once
// A folder on a small file system of its own that is full: root mounts a tmpfs and fills it; an
// ordinary user cannot mount, and tests skip with the reason instead.
#include <cstddef>
#include <filesystem>
#include <string>

namespace zeltest {

class FullFolder {
public:
    // Mounts a tmpfs of `bytes` on a new temporary folder (root only).
    explicit FullFolder(std::size_t bytes = 1 << 20);
    ~FullFolder();
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    // Empty when it could be made; else why not (for the test's skip).
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& path() const { return path_; }
    // One file takes every free byte left: the folders and files made before stay as they are.
    void fill();
    // Removes the filler, so that the file system has room again.
    void makeRoom();

private:
    std::filesystem::path path_;
    std::string problem_;
    bool mounted_ = false;
};

}  // namespace zeltest
