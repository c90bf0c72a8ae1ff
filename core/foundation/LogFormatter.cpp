/*
 * Turns a log record into one finished line of text: local time, padded severity name, thread id,
 * then the message unchanged and a line feed.
 */
#include "foundation/LogFormatter.h"

#include <ctime>
#include <iterator>

#include <fmt/format.h>

const char* severityName(zlog::Severity severity) noexcept {
    switch (severity) {
        case zlog::fatal: return "FATAL";
        case zlog::error: return "ERROR";
        case zlog::warning: return "WARN";
        case zlog::info: return "INFO";
        case zlog::debug: return "DEBUG";
        case zlog::verbose: return "VERB";
        default: return "NONE";
    }
}

std::string ZelLogFormatter::header() { return {}; }

std::string ZelLogFormatter::format(const zlog::Record& record) {
    std::tm local{};
    const std::time_t seconds = static_cast<std::time_t>(record.timeSeconds);
    // When the conversion fails, the zeroed tm prints as 1900-01-00 00:00:00 and the message is
    // still logged.
    if (::localtime_r(&seconds, &local) == nullptr) local = std::tm{};

    std::string line;
    // The prefix takes 38 characters with a five-digit thread id, so 40 also leaves room for the
    // line feed.
    line.reserve(40 + record.message.size());
    fmt::format_to(std::back_inserter(line), "{}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {:<5} [{}] ",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, record.milliseconds, severityName(record.severity), record.threadId);
    line += record.message;
    line += '\n';
    return line;
}
