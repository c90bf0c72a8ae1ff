#pragma once
// A file the tests' user cannot read, made as far as that account can arrange it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zeltest {

struct UnreadableFile {
    uid_t owner = 0;   // the owner the file has now
    mode_t mode = 0;   // its permission bits
    bool ownFile = false;  // the tests' user still owns it (the ordinary user's arrangement)
};

// Root gives the file to another account (4321) with mode 0600: root then reads it only while its
// rights past file modes are lowered (LoweredFileCapabilities in this thread, the prefix below for a
// child). An ordinary user cannot give a file away and takes every permission from their own file
// instead (mode 0000), which shuts out that user's programs just as well.
UnreadableFile makeUnreadable(const std::filesystem::path& path);

// The command prefix that starts a child without root's rights past file modes (setpriv); empty
// for an ordinary user, who has none to give up.
std::vector<std::string> withoutFileOverrideRights();

// The bytes of a file made by makeUnreadable, read back by the test: root reads past the modes, the
// owner lends themselves read permission for the moment of reading and restores the mode.
std::string readUnreadable(const std::filesystem::path& path, const UnreadableFile& file);

}  // namespace zeltest
