/*
 * Passes each path through nativePath before the system call, so callers may mix separators.
 * Results come back as an errno value or a bool, and a failed open shows in the stream's own
 * state. Nothing is kept between calls.
 */
#include "platform/NativeFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::string nativePath(std::string_view pathText) {
    std::string path(pathText);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

int nativeAccess(const std::string& path) {
    // errno is read before the temporary path string is destroyed.
    return ::access(nativePath(path).c_str(), F_OK) == 0 ? 0 : errno;
}

bool nativeFileMode(const std::string& path, unsigned& mode) {
    struct stat status {};
    if (::stat(nativePath(path).c_str(), &status) != 0) return false;
    mode = status.st_mode;
    return true;
}

bool nativeIsSymbolicLink(const std::string& path) {
    struct stat status {};
    return ::lstat(nativePath(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

int nativeMakeDirectory(const std::string& path) {
    // The process umask still takes bits off 0777.
    return ::mkdir(nativePath(path).c_str(), 0777) == 0 ? 0 : errno;
}

int nativeRemoveFile(const std::string& path) {
    return ::unlink(nativePath(path).c_str()) == 0 ? 0 : errno;
}

int nativeRemoveDirectory(const std::string& path) {
    return ::rmdir(nativePath(path).c_str()) == 0 ? 0 : errno;
}

bool nativeListFolder(const std::string& pattern, std::vector<std::string>& names) {
    // Cleared first, so a false return leaves no stale names.
    names.clear();
    std::string folder = nativePath(pattern);
    if (folder.empty() || folder.back() != '*') return false;
    folder.pop_back();
    if (!folder.empty() && folder.back() != '/') return false;  // only "<folder>/*" is supported
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return true;
}

void nativeOpenOutputFile(std::ofstream& stream, const std::string& path, std::ios::openmode mode) {
    stream.open(nativePath(path), mode);
}
