#pragma once
// Helpers of the logging tests: a recording appender on the process logger, and log file checks.
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Logger.h"

namespace logtest {

class RecordingAppender : public zlog::Appender {
public:
    void write(const zlog::Record& record) noexcept override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    std::vector<zlog::Record> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<zlog::Record> records_;
};

// The process logger (created at the given severity when this process has none yet) with one
// recording appender attached; the severity is set and earlier records are dropped.
inline RecordingAppender& recordProcessLog(zlog::Severity severity = zlog::verbose) {
    static RecordingAppender* const recorder = [] {
        auto* created = new RecordingAppender();
        zlog::createLogger(zlog::verbose).addAppender(created);
        return created;
    }();
    zlog::processLogger()->setMaxSeverity(severity);
    recorder->take();
    return *recorder;
}

// When the line starts with the log line prefix
// ^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (FATAL|ERROR|WARN |INFO |DEBUG|VERB |NONE ) \[\d+\] ,
// the message after it. (Checked by hand: std::regex trips a false warning of the sanitizer builds.)
inline std::optional<std::string> messageAfterPrefix(std::string_view line) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < shape.size() + 9) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return std::nullopt;
    }
    line.remove_prefix(shape.size());
    bool known = false;
    for (std::string_view name : {"FATAL ", "ERROR ", "WARN  ", "INFO  ", "DEBUG ", "VERB  ", "NONE  "})
        known = known || line.substr(0, 6) == name;
    if (!known || line[6] != '[') return std::nullopt;
    line.remove_prefix(7);
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) != 0) ++digits;
    if (digits == 0 || line.substr(digits, 2) != "] ") return std::nullopt;
    return std::string(line.substr(digits + 2));
}

inline bool hasLinePrefix(std::string_view line) { return messageAfterPrefix(line).has_value(); }

// Splits a log file's bytes (after the byte-order mark) into lines ended by CR LF. A line feed
// without a carriage return before it, or text after the last line end, is reported in *bad.
inline std::vector<std::string> crlfLines(const std::string& bytes, std::string* bad) {
    std::vector<std::string> lines;
    std::size_t start = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string::npos) {
            if (bad) *bad += "unterminated tail; ";
            break;
        }
        if (lf == start || bytes[lf - 1] != '\r') {
            if (bad) *bad += "bare line feed; ";
            lines.push_back(bytes.substr(start, lf - start));
        } else {
            lines.push_back(bytes.substr(start, lf - 1 - start));
        }
        start = lf + 1;
    }
    return lines;
}

}  // namespace logtest
