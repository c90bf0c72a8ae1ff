/*
 * Picks local disks out of the kernel's mount table and reads the size of a given mount point.
 * Listing works on the table's text alone and asks no file system anything; sizes come from a
 * separate call for one mount point.
 */
#include "platform/LocalDrives.h"

#include <sys/statvfs.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

constexpr std::size_t kMaxDrives = 64;

bool isLocalDiskType(const std::string& type) {
    // Never destroyed: host threads may still ask while exit-time destructors run.
    static const std::set<std::string>& local = *new const std::set<std::string>{
        "ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs", "ntfs3",
        "f2fs", "jfs", "reiserfs", "zfs", "hfsplus", "udf", "iso9660", "overlay"};
    return local.count(type) != 0;
}

// Mountinfo escapes blanks and the like as \ooo.
std::string unescapeOctal(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three octal digits must follow the backslash: \040 is 32, a space. Anything else is
        // copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> parseLocalDrives(const std::string& mountinfo) {
    std::vector<std::string> drives;
    // A device is entered only after the root and type tests pass, so a skipped bind mount does
    // not hide a later mount of the same device.
    std::set<std::string> devices;
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line) && drives.size() < kMaxDrives;) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        fields >> id >> parent >> device >> root >> mountPoint;
        // Skips the mount options and a varying number of optional fields up to the lone "-". In
        // "36 35 8:1 / /data rw shared:1 - ext4 /dev/sda1 rw" the next field is the type, ext4.
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        // Only the file system's own root (not a bind mount of a file or folder inside it).
        if (root != "/" || !isLocalDiskType(type) || !devices.insert(device).second) continue;
        // Unescaped after splitting, since a real space would have cut the mount point in two.
        drives.push_back(unescapeOctal(mountPoint));
    }
    return drives;
}

std::vector<std::string> platformLocalDrives() {
    std::ifstream file("/proc/self/mountinfo");
    std::ostringstream text;
    text << file.rdbuf();
    return parseLocalDrives(text.str());
}

DriveSizeAnswer platformDriveSize(const std::string& mountPoint) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) return {};
    // Block counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
    return {true, static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
            static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize};
}
