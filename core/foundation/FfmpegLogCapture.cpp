/*
 * Receives every av_log call of the process and sends it one of two ways. If the calling thread
 * has a capture running, the message goes into that thread's text until endFfmpegLogCapture hands
 * it over. Otherwise the pieces are gathered per thread into whole lines, passed through one
 * repeat filter shared by all threads, and written to the process log. Capture state and
 * unfinished lines are thread-local and need no lock; the filter guards its slots with a mutex.
 */
#include "foundation/FfmpegLogCapture.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavutil/log.h>
}

namespace {
// Error lines that are harmless and logged as warnings.
constexpr const char* kBenignFragments[] = {"PPS id out of range"};

thread_local FfmpegLogCapture t_capture;

// Holds the unfinished line of one thread, so that pieces logged by several threads at once do not
// mix.
std::ostringstream& pendingLine() {
    thread_local std::ostringstream pending;
    return pending;
}

RepeatedLineFilter& processRepeatFilter() {
    // Never destroyed: FFmpeg's threads may still log while exit-time destructors run.
    static auto* const filter = new RepeatedLineFilter();
    return *filter;
}

// Formats with the C runtime's rules; false when measuring, allocating or formatting fails.
// The arguments are consumed twice (measure, then format), so the measurement uses a copy.
bool formatMessage(const char* format, va_list args, std::string& out) {
    if (format == nullptr) return false;
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    if (length < 0) return false;
    // The extra byte is for the terminating null that vsnprintf writes but does not count in its
    // result.
    auto buffer = std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
    if (!buffer) return false;
    const int written = std::vsnprintf(buffer.get(), static_cast<std::size_t>(length) + 1, format, args);
    if (written != length) return false;
    out.assign(buffer.get(), static_cast<std::size_t>(length));
    return true;
}

bool containsBenignFragment(const std::string& line) {
    for (const char* fragment : kBenignFragments)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

// Installs the callback while the library loads; nothing else changes it. FFmpeg's own callback
// is put back when the library's static objects go (at process exit: the library is never
// unmapped once loaded). The callback itself touches only objects that are never destroyed and
// the calling thread's own, so a thread that still enters it while the statics go is safe.
struct InstallFfmpegLogCallback {
    InstallFfmpegLogCallback() { av_log_set_callback(ffmpegLogCallback); }
    ~InstallFfmpegLogCallback() { av_log_set_callback(av_log_default_callback); }
};
const InstallFfmpegLogCallback installFfmpegLogCallback;
}  // namespace

zlog::Severity ffmpegLevelSeverity(int level) noexcept {
    switch (level) {
        case AV_LOG_QUIET: return zlog::none;
        case AV_LOG_PANIC:
        case AV_LOG_FATAL: return zlog::fatal;
        case AV_LOG_ERROR: return zlog::error;
        case AV_LOG_WARNING: return zlog::warning;
        case AV_LOG_INFO:
        case AV_LOG_VERBOSE: return zlog::debug;
        case AV_LOG_DEBUG:
        case AV_LOG_TRACE: return zlog::verbose;
        // A level without a name of its own counts as error up to AV_LOG_TRACE and as verbose
        // above it: 20 gives error, 57 gives verbose.
        default: return level > AV_LOG_TRACE ? zlog::verbose : zlog::error;
    }
}

// ---- repeat filter ----

std::int64_t RepeatedLineFilter::steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string RepeatedLineFilter::summaryOf(const Slot& slot) {
    return slot.text + "  [repeated " + std::to_string(slot.count) + " times]";
}

// Looks through all slots for the same severity and text before it takes one over. A match never
// sets logLine, so a repeat yields a summary at most; the same text at another severity is a
// different line with its own slot.
RepeatedLineFilter::Outcome RepeatedLineFilter::accept(zlog::Severity severity, const std::string& line) {
    Outcome outcome;
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    for (Slot& slot : slots_) {
        if (!slot.used || slot.severity != severity || slot.text != line) continue;
        ++slot.count;
        // The first sight of a line leaves count at 0. If repeats come quickly, numbers 1 to 999
        // are silent, and number 1000 yields "[repeated 1000 times]" and restarts the count. The
        // elapsed time is tested only when a repeat arrives, so no timer reports a line that has
        // stopped.
        if (slot.count >= reportEvery || now - slot.lastReportMs >= reportAfterMs) {
            outcome.hasSummary = true;
            outcome.summarySeverity = slot.severity;
            outcome.summary = summaryOf(slot);
            slot.count = 0;
            slot.lastReportMs = now;
        }
        return outcome;
    }
    // Slots are taken in the order they were filled, not by last use: after 16 newer distinct
    // lines even a line that still repeats has lost its slot, and its next sight is logged in
    // full.
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % slotCount;
    // Repeats of the old line that were not yet reported must be read out before the slot is
    // overwritten, or their count would be lost.
    if (slot.count > 0) {
        outcome.hasSummary = true;
        outcome.summarySeverity = slot.severity;
        outcome.summary = summaryOf(slot);
    }
    slot.text = line;
    slot.severity = severity;
    slot.count = 0;
    slot.lastReportMs = now;
    slot.used = true;
    outcome.logLine = true;
    return outcome;
}

void logCollapsingRepeats(zlog::Severity severity, const std::string& line) {
    // Lowering the severity comes before the accepts test and the filter, so that both see the
    // line as a warning and its summary carries the same severity.
    if (severity == zlog::error && containsBenignFragment(line)) severity = zlog::warning;
    if (!zlog::accepts(severity)) return;
    // Records are written after the filter's lock is released.
    RepeatedLineFilter::Outcome outcome = processRepeatFilter().accept(severity, line);
    // The summary may belong to a different line that was pushed out of its slot, so its own
    // severity is tested separately.
    if (outcome.hasSummary && zlog::accepts(outcome.summarySeverity))
        zlog::writeMessage(outcome.summarySeverity, "logCollapsingRepeats", __LINE__, std::move(outcome.summary));
    if (outcome.logLine) zlog::writeMessage(severity, "logCollapsingRepeats", __LINE__, line);
}

// ---- the callback ----

void ffmpegLogCallback(void*, int level, const char* format, va_list args) {
    try {
        // Tested before the logger and the severity, so a capture works without a process logger.
        // The return also keeps messages that the capture ignores out of the log.
        if (t_capture.active) {
            captureFfmpegLogLine(level, format, args);
            return;
        }
        if (zlog::processLogger() == nullptr) return;
        const zlog::Severity severity = ffmpegLevelSeverity(level);
        if (severity == zlog::none || !zlog::accepts(severity)) return;

        std::string text;
        if (!formatMessage(format, args, text) || text.empty()) return;
        std::ostringstream& pending = pendingLine();
        // FFmpeg may build one line from several calls: "size " followed by "10\n" is logged once
        // as "size 10". The line takes the severity of the piece that ends it.
        if (text.back() != '\n') {
            pending << text;
            return;
        }
        text.pop_back();
        pending << text;
        std::string line = pending.str();
        // Emptied before the line is passed on, so that an exception while logging cannot leave
        // the old text in front of the next line.
        pending.str(std::string());
        pending.clear();
        logCollapsingRepeats(severity, line);
    } catch (...) {
        // Nothing may reach FFmpeg.
    }
}

// ---- capture ----

void FfmpegLogCapture::clear() { std::string().swap(text); }

void FfmpegLogCapture::fail(int code) {
    error = code;
    clear();
}

// The note is 54 bytes long and maxCapturedBytes is 5242826, so a full text with its note comes to
// 5242880 bytes, exactly 5 MiB.
void FfmpegLogCapture::markTruncated() {
    text += truncationNote;
    truncated = true;
}

// The state is thread-local, so beginning, the FFmpeg calls and ending must happen on the same
// thread. Messages from FFmpeg's worker threads do not reach this capture.
void beginFfmpegLogCapture() {
    FfmpegLogCapture& capture = t_capture;
    capture.active = false;
    capture.truncated = false;
    capture.error = nrOk;
    capture.clear();
    capture.active = true;
    capture.text.reserve(2048);
}

void captureFfmpegLogLine(int level, const char* format, va_list args) {
    if (level > AV_LOG_INFO) return;
    FfmpegLogCapture& capture = t_capture;
    // After a truncation or an error the capture stays active but takes nothing more, so the first
    // error code is the one reported at the end.
    if (!capture.active || capture.truncated || capture.error != nrOk) return;
    if (format == nullptr) {
        capture.fail(nrError);
        return;
    }
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    if (length < 0) {
        capture.fail(nrError);
        return;
    }
    if (length == 0) return;
    const std::size_t measured = static_cast<std::size_t>(length);
    // A message that does not fit is left out whole, never cut; one that reaches the limit exactly
    // is still taken.
    if (capture.text.size() + measured > FfmpegLogCapture::maxCapturedBytes) {
        capture.markTruncated();
        return;
    }
    const std::size_t start = capture.text.size();
    // vsnprintf writes straight into the string and needs room for its terminating null, which the
    // second resize removes again.
    capture.text.resize(start + measured + 1);
    const int written = std::vsnprintf(capture.text.data() + start, measured + 1, format, args);
    capture.text.resize(start + measured);
    if (written != length) capture.fail(nrError);
}

NrResult endFfmpegLogCapture(std::string* out) {
    FfmpegLogCapture& capture = t_capture;
    if (!capture.active) return NrResult(nrError);
    int code = capture.error;
    // An error met during the capture wins over a null out, and in that case *out is not touched.
    if (code == nrOk) {
        if (out == nullptr) {
            code = nrError;
        } else {
            // Exceptions from the append become codes, so control always reaches the reset below
            // and the thread can begin a new capture.
            try {
                out->append(capture.text);
            } catch (const std::bad_alloc&) {
                code = nrOutOfMemory;
            } catch (const std::length_error&) {
                code = nrOutOfMemory;
            } catch (...) {
                code = nrError;
            }
        }
    }
    capture.active = false;
    capture.truncated = false;
    capture.error = nrOk;
    capture.clear();
    return NrResult(code);
}
