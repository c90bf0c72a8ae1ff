/*
 * Formats the current local time as text, or gives an empty string when the local time is
 * unavailable.
 */
#include "Utils/Timestamp.h"

#include <ctime>

std::string makeTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return {};
    char buffer[64] = {};
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(buffer, length);
}
