/*
 * Keeps log records in memory through an appender that joins the logger at the first take and
 * stays there. Writing and taking share one mutex, so threads may log while a test collects.
 */
#include "support/LogCapture.h"

#include <mutex>
#include <utility>

namespace zeltest {
namespace {

class CapturingAppender : public zlog::Appender {
public:
    void write(const zlog::Record& record) noexcept override {
        try {
            // This function is noexcept: an exception leaving it would end the process, so a line
            // that can't be stored is dropped.
            std::lock_guard lock(mutex_);
            lines_.push_back({record.severity, record.function ? record.function : "", record.message});
        } catch (...) {
        }
    }
    std::vector<CapturedLine> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

}  // namespace

std::vector<CapturedLine> takeLoggedLines(zlog::Severity loggerMaximum) {
    // The initializer runs once, so loggerMaximum has an effect in the first call only.
    static CapturingAppender* const appender = [loggerMaximum] {
        auto* created = new CapturingAppender;  // lives as long as the process logger
        zlog::createLogger(loggerMaximum).addAppender(created);
        return created;
    }();
    return appender->take();
}

std::vector<std::string> takeLoggedMessages(zlog::Severity loggerMaximum) {
    std::vector<std::string> messages;
    for (CapturedLine& line : takeLoggedLines(loggerMaximum)) messages.push_back(std::move(line.message));
    return messages;
}

}  // namespace zeltest
