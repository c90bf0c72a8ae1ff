/*
 * Forwards each line to one process-wide sink, loaded once so that check and call agree.
 */
#include "wxUI/wxUiLog.h"

#include <atomic>

namespace {
std::atomic<WxUiLogSink> logSink{nullptr};
}

void setWxUiLogSink(WxUiLogSink sink) { logSink.store(sink); }

void wxUiLog(WxUiLogLevel level, const char* function, const std::string& message) {
    if (const WxUiLogSink sink = logSink.load()) sink(level, function, message);
}
