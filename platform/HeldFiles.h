#pragma once
// Media files held open by descriptor: opened without waiting on what the path names, told apart
// by identity, and opened again through the descriptor, never through the path. Stands in for
// CreateFileW with sharing flags, GetFileInformationByHandle and ReOpenFile.
#include <cstdint>
#include <string>

struct HeldFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;  // last data change, nanoseconds since the epoch
    bool regular = false;
    const char* kind = "";  // "a regular file", "a named pipe", "a folder", ...
};

// Paths are taken as they are, as FFmpeg takes a media path.
// Opens the path for reading without waiting: a named pipe without a writer or a device answers
// at once. The descriptor (close-on-exec), or -errno.
int openHeldFile(const std::string& path);
void closeHeldFile(int descriptor);
// The identity of an open descriptor, or of whatever the path names now (links followed).
bool heldFileIdentity(int descriptor, HeldFileIdentity& identity);
bool pathFileIdentity(const std::string& path, HeldFileIdentity& identity);
// The same file on the same device.
bool sameHeldFile(const HeldFileIdentity& a, const HeldFileIdentity& b);
// A path that opens the descriptor's file anew, whatever its name is now and even when it has no
// name left.
std::string heldFileReopenPath(int descriptor);
