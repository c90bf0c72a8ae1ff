#pragma once
// The one file layer that calls the operating system for the common utilities. Paths arrive as
// UTF-8 text with either separator; every '\' is mapped to '/' here and nowhere else. Stands in
// for _waccess_s, _wstat64i32, _wmkdir, _wremove, _wrmdir, FindFirstFileW/FindNextFileW and the
// wide-path file stream open.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// The path text as the operating system takes it: every '\' becomes '/'.
std::string nativePath(std::string_view pathText);

// 0 when the path exists (symbolic links followed), else errno.
int nativeAccess(const std::string& path);
// The st_mode of the path (links followed); false when its status cannot be read.
bool nativeFileMode(const std::string& path, unsigned& mode);
// True when the path itself is a symbolic link (not followed).
bool nativeIsSymbolicLink(const std::string& path);
// One directory level; 0 or errno.
int nativeMakeDirectory(const std::string& path);
// Removes a file or a symbolic link itself (never a directory); 0 or errno.
int nativeRemoveFile(const std::string& path);
// Removes an empty directory; 0 or errno.
int nativeRemoveDirectory(const std::string& path);
// Lists the names matching a pattern whose last component is "*" ("." and ".." included, like
// FindFirstFileW); false when the folder cannot be opened or the pattern is another kind.
bool nativeListFolder(const std::string& pattern, std::vector<std::string>& names);
// Opens the file on the stream; others may read and write it meanwhile (no sharing lock).
void nativeOpenOutputFile(std::ofstream& stream, const std::string& path, std::ios::openmode mode);
