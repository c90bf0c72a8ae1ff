/*
 * Answers questions about one process id from kill and from its /proc stat text. Both lookups
 * reject ids that pid_t cannot hold before going to the system. platformProcessStartTime reads the
 * text and parseProcessStartTime picks the number out, with 0 standing for every failure.
 */
#include "platform/ProcessInfo.h"

#include <sys/types.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

std::uint64_t platformCurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

bool platformProcessAlive(std::int64_t pid) {
    // kill(0 or negative) would address process groups; never treat those as one process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // EPERM means the process exists but may not be signalled by us.
    return errno == EPERM;
}

std::uint64_t parseProcessStartTime(const std::string& statText) {
    // For 7 (a) b) S 1 the last ) is the one after b, so field 3 is S.
    const std::size_t close = statText.rfind(')');
    if (close == std::string::npos) return 0;
    // After the command name come field 3 (state), 4, 5 ...; the start time is field 22.
    std::istringstream fields(statText.substr(close + 1));
    std::string token;
    for (int field = 3; field <= 22; ++field) {
        if (!(fields >> token)) return 0;
    }
    std::uint64_t value = 0;
    const char* last = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), last, value);
    // A token such as 12x, or one too large for 64 bits, gives 0.
    if (ec != std::errc() || ptr != last) return 0;
    return value;
}

std::uint64_t platformProcessStartTime(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    if (!in) return 0;
    std::ostringstream text;
    text << in.rdbuf();
    return parseProcessStartTime(text.str());
}
