/*
 * Collects log records in memory so that tests can read them back. The first takeLoggedLines call
 * attaches the appender to the logger, so it returns nothing logged earlier; later calls return
 * what has arrived since the one before.
 */
#include "LogCapture.h"

namespace configtest {
namespace {

class CapturingAppender : public zlog::Appender {
public:
    void write(const zlog::Record& record) noexcept override {
        // An exception leaving a noexcept function would end the process, so a line that cannot be
        // stored is dropped.
        try {
            std::lock_guard lock(mutex_);
            lines_.push_back({record.severity, record.function ? record.function : "", record.message});
        } catch (...) {
        }
    }
    std::vector<CapturedLine> take() {
        std::lock_guard lock(mutex_);
        // Hands over the lines and leaves an empty list under the same lock, so no line is lost or
        // returned twice.
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

CapturingAppender& appender() {
    static CapturingAppender* instance = [] {
        auto* created = new CapturingAppender;  // lives as long as the process logger
        zlog::createLogger(zlog::verbose).addAppender(created);
        return created;
    }();
    return *instance;
}

}  // namespace

std::vector<CapturedLine> takeLoggedLines() { return appender().take(); }

}  // namespace configtest
