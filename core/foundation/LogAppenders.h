#pragma once
// The two appenders of the process logger: the rolling log file and the debugger output.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Logger.h"

// Writes formatted lines to a log file that rolls by size.
// - The file is opened at the first write, appending, and locked exclusively (flock), so that a
//   second process cannot write to it or roll it; when it cannot be opened or locked, lines are
//   dropped (the debugger output still has them) and opening is tried again after a while.
// - A new, empty file starts with the UTF-8 byte-order mark; every line feed is written as CR LF.
// - Before each write, when filesKept > 0 and the file is already larger than the maximum, the
//   files roll: "Name.log" becomes "Name.1.log" (and so on up to filesKept - 1, the oldest being
//   deleted) and a new "Name.log" starts. filesKept 0 keeps one file that never rolls.
class RollingFileAppender : public zlog::Appender {
public:
    // maxFileSize below 1000 is raised to 1000.
    RollingFileAppender(std::filesystem::path path, std::int64_t maxFileSize, int filesKept);
    ~RollingFileAppender() override;
    RollingFileAppender(const RollingFileAppender&) = delete;
    RollingFileAppender& operator=(const RollingFileAppender&) = delete;

    void write(const zlog::Record& record) noexcept override;

    const std::filesystem::path& path() const { return path_; }
    std::int64_t maxFileSize() const { return maxFileSize_; }
    int filesKept() const { return filesKept_; }
    // True while the file is open and locked by this appender.
    bool isOpen() const;

private:
    bool openLocked();
    void closeLocked();
    void rollLocked();
    void writeLocked(std::string_view bytes);
    std::filesystem::path rolledPath(int index) const;

    const std::filesystem::path path_;
    const std::int64_t maxFileSize_;
    const int filesKept_;

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    bool opened_once_ = false;
    std::chrono::steady_clock::time_point nextOpenAttempt_{};
};

// Copies every line to the debugger output (see platform/DebugOutput.h).
class DebugOutputAppender : public zlog::Appender {
public:
    void write(const zlog::Record& record) noexcept override;
};

// Converts every line feed to carriage return and line feed.
std::string toCrLf(std::string_view text);
