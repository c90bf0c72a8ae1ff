/*
 * Carries log records to the appenders of the one process logger, or into a bounded buffer while
 * there is no logger. A log call first asks accepts; writeMessage then stamps the time and thread
 * id and picks one of the two ways. Both decisions read g_logger and the capture flag without a
 * lock. Appenders have to be attached before finishEarlyCapture runs, because it empties the
 * buffer whether or not anything receives the records.
 */
#include "foundation/Logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace zlog {

namespace {
std::atomic<Logger*> g_logger{nullptr};

// Records kept before the logger exists (startEarlyCapture).
struct EarlyRecords {
    std::atomic<bool> on{false};
    std::mutex mutex;
    std::vector<Record> records;
};
EarlyRecords& earlyRecords() {
    static EarlyRecords* const early = new EarlyRecords();  // never destroyed, like the logger
    return *early;
}

void keepEarlyRecord(Record record) noexcept {
    try {
        EarlyRecords& early = earlyRecords();
        std::lock_guard lock(early.mutex);
        // The flag is tested again under the mutex: a thread that passed the check in writeMessage
        // just before the capture ended would otherwise add a record after the swap, where nothing
        // picks it up.
        if (early.on.load(std::memory_order_relaxed) && early.records.size() < maxEarlyRecords)
            early.records.push_back(std::move(record));
    } catch (...) {
    }
}
}  // namespace

Logger& Logger::addAppender(Appender* appender) {
    if (appender == nullptr) return *this;
    std::lock_guard lock(addMutex_);
    const std::size_t count = appenderCount_.load(std::memory_order_relaxed);
    if (count >= maxAppenders) return *this;
    // The slot is filled before the count is released, so a writer that acquires a count of 1 is
    // sure to find slot 0 set.
    appenders_[count].store(appender, std::memory_order_relaxed);
    appenderCount_.store(count + 1, std::memory_order_release);
    return *this;
}

void Logger::write(const Record& record) noexcept {
    // Replayed early records were kept without knowing the maximum, so this test drops, for
    // example, a debug record (5) when the maximum is info (4).
    if (!checkSeverity(record.severity)) return;
    const std::size_t count = appenderCount_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) appenders_[i].load(std::memory_order_relaxed)->write(record);
}

Logger* processLogger() noexcept { return g_logger.load(std::memory_order_acquire); }

Logger& createLogger(Severity maxSeverity) {
    // Never destroyed: host and decoder threads may still log while exit-time destructors run.
    static Logger* const logger = [maxSeverity] {
        auto* created = new Logger(maxSeverity);
        g_logger.store(created, std::memory_order_release);
        return created;
    }();
    return *logger;
}

bool accepts(Severity severity) noexcept {
    const Logger* logger = processLogger();
    if (logger == nullptr) return severity != none && earlyRecords().on.load(std::memory_order_acquire);
    return logger->checkSeverity(severity);
}

void writeMessage(Severity severity, const char* function, int line, std::string message) noexcept {
    Logger* logger = processLogger();
    if (logger == nullptr && !earlyRecords().on.load(std::memory_order_acquire)) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    Record record;
    // 5042 ms is split into 5 seconds and 42 milliseconds, which the formatter pads to "042".
    record.timeSeconds = ms / 1000;
    record.milliseconds = static_cast<int>(ms % 1000);
    record.severity = severity;
    record.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    record.line = line;
    record.function = function;
    record.message = std::move(message);
    if (logger == nullptr)
        keepEarlyRecord(std::move(record));
    else
        logger->write(record);
}

void startEarlyCapture() noexcept { earlyRecords().on.store(true, std::memory_order_release); }

void finishEarlyCapture() noexcept {
    EarlyRecords& early = earlyRecords();
    // The records are swapped out and written after the mutex is released, so threads that still
    // saw no logger do not wait for file output.
    std::vector<Record> records;
    {
        std::lock_guard lock(early.mutex);
        early.on.store(false, std::memory_order_release);
        records.swap(early.records);
    }
    if (Logger* logger = processLogger())
        for (const Record& record : records) logger->write(record);
}

}  // namespace zlog
