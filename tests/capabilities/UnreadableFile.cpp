/*
 * Makes a file its own test user cannot read, by a change of owner for root or by mode 0
 * otherwise, and reads it back by the arrangement recorded in UnreadableFile.
 */
#include "capabilities/UnreadableFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zeltest {

namespace {
constexpr uid_t kOtherAccount = 4321;
}

UnreadableFile makeUnreadable(const std::filesystem::path& path) {
    UnreadableFile made;
    if (::geteuid() == 0 && ::chown(path.c_str(), kOtherAccount, kOtherAccount) == 0) {
        made.owner = kOtherAccount;
        made.mode = 0600;
    } else {
        // Also reached when root's chown fails.
        made.owner = ::geteuid();
        made.mode = 0;
        made.ownFile = true;
    }
    ::chmod(path.c_str(), made.mode);
    return made;
}

std::vector<std::string> withoutFileOverrideRights() {
    if (::geteuid() != 0) return {};
    // Programs that root executes get no capability outside the bounding set.
    return {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

std::string readUnreadable(const std::filesystem::path& path, const UnreadableFile& file) {
    // With mode 0 this gives 0400 until the read is done.
    if (file.ownFile) ::chmod(path.c_str(), file.mode | S_IRUSR);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (file.ownFile) ::chmod(path.c_str(), file.mode);
    return bytes.str();
}

}  // namespace zeltest
