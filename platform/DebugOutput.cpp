/*
 * Writes text to standard error if an environment switch, read once and then cached, is on.
 */
#include "platform/DebugOutput.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {
bool readDebugOutputSwitch() {
    const char* value = std::getenv("ZELKOR_DEBUG_OUTPUT");
    if (value == nullptr) return false;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}
}  // namespace

bool debugOutputEnabled() noexcept {
    static const bool enabled = [] {
        try {
            return readDebugOutputSwitch();
        } catch (...) {
            // A failed string allocation counts as off; leaving this noexcept function by an
            // exception would end the process.
            return false;
        }
    }();
    return enabled;
}

void outputDebugString(std::string_view text) noexcept {
    if (!debugOutputEnabled()) return;
    // One write call per line, so that lines of several threads never mix on a pipe.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write may take only part of the text, so the loop resumes at the first byte not taken;
        // an interrupted call is repeated.
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}
