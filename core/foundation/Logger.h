#pragma once
// The process logger: one logger per process with an atomic maximum severity and a fixed list of
// appenders. Log calls go through the ZEL_LOG_* macros, which test the severity before any
// formatting work; a log call never throws and never fails.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace zlog {

enum Severity : int { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

// One log record: what the formatter prints (time, severity, thread id, message) and what stays in
// the record only (source line, function name).
struct Record {
    std::int64_t timeSeconds = 0;  // seconds since 1970
    int milliseconds = 0;
    Severity severity = none;
    std::uint32_t threadId = 0;    // gettid()
    int line = 0;
    const char* function = "";
    std::string message;           // UTF-8
};

class Appender {
public:
    virtual ~Appender() = default;
    virtual void write(const Record& record) noexcept = 0;
};

class Logger {
public:
    explicit Logger(Severity maxSeverity) noexcept : maxSeverity_(maxSeverity) {}

    Severity maxSeverity() const noexcept { return static_cast<Severity>(maxSeverity_.load(std::memory_order_relaxed)); }
    void setMaxSeverity(Severity severity) noexcept { maxSeverity_.store(severity, std::memory_order_relaxed); }
    bool checkSeverity(Severity severity) const noexcept { return severity <= maxSeverity(); }

    // Appenders are added while the logger is set up, then never change; they must outlive it.
    // At most maxAppenders are kept; further ones are ignored.
    Logger& addAppender(Appender* appender);
    // Hands the record to every appender, in the order they were added. Takes no lock of its
    // own: each appender serialises what it needs, so a slow file never holds up the others.
    void write(const Record& record) noexcept;

    static constexpr std::size_t maxAppenders = 8;

private:
    std::atomic<int> maxSeverity_;
    std::mutex addMutex_;  // serialises addAppender only
    std::array<std::atomic<Appender*>, maxAppenders> appenders_{};
    std::atomic<std::size_t> appenderCount_{0};
};

// The process logger; null until createLogger ran.
Logger* processLogger() noexcept;
// Creates the process logger once (later calls return the same logger unchanged).
Logger& createLogger(Severity maxSeverity);
// True when the process logger exists and accepts the severity.
bool accepts(Severity severity) noexcept;
// Builds a record (time and thread id now) and writes it through the process logger.
void writeMessage(Severity severity, const char* function, int line, std::string message) noexcept;

// The work that sets the process logger up (reading Config.toml for its level and file size) runs
// before the logger exists. While early capture is on and there is no logger yet, every record is
// kept (the first maxEarlyRecords); finishEarlyCapture writes them through the process logger, when
// there is one by then, and ends the capture.
void startEarlyCapture() noexcept;
void finishEarlyCapture() noexcept;
inline constexpr std::size_t maxEarlyRecords = 256;

template <typename... Args>
void writeFormatted(Severity severity, const char* function, int line, fmt::format_string<Args...> format,
                    Args&&... args) noexcept {
    try {
        writeMessage(severity, function, line, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
    }
}

}  // namespace zlog

// Writes a record that carries the given function name.
#define ZEL_LOG_FN(severity, function, ...)                                              \
    do {                                                                                 \
        if (::zlog::accepts(severity))                                                   \
            ::zlog::writeFormatted(severity, function, __LINE__, __VA_ARGS__);           \
    } while (0)
#define ZEL_LOG(severity, ...) ZEL_LOG_FN(severity, __func__, __VA_ARGS__)
#define ZEL_LOG_FATAL(...) ZEL_LOG(::zlog::fatal, __VA_ARGS__)
#define ZEL_LOG_ERROR(...) ZEL_LOG(::zlog::error, __VA_ARGS__)
#define ZEL_LOG_WARN(...) ZEL_LOG(::zlog::warning, __VA_ARGS__)
#define ZEL_LOG_INFO(...) ZEL_LOG(::zlog::info, __VA_ARGS__)
#define ZEL_LOG_DEBUG(...) ZEL_LOG(::zlog::debug, __VA_ARGS__)
#define ZEL_LOG_VERB(...) ZEL_LOG(::zlog::verbose, __VA_ARGS__)
