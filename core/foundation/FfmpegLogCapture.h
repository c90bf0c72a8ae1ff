#pragma once
// FFmpeg's av_log output: routed into the process log as whole lines with the program's
// severities and without floods of repeated lines, or captured into a text by the calling thread
// (used to obtain FFmpeg's description of a media file).
#include <array>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/Logger.h"
#include "foundation/NrResult.h"

// The av_log callback, installed while the library loads.
void ffmpegLogCallback(void* context, int level, const char* format, va_list args);

// The severity of an FFmpeg log level; none (0) for AV_LOG_QUIET, which is dropped.
zlog::Severity ffmpegLevelSeverity(int level) noexcept;

// The capture of one thread.
struct FfmpegLogCapture {
    static constexpr std::size_t maxCapturedBytes = 5242826;
    static constexpr const char truncationNote[] = "\n[Zelkor: FFmpeg file description truncated at 5 MiB]\n";

    bool active = false;
    bool truncated = false;
    int error = nrOk;
    std::string text;

    // Empties the text and releases its memory.
    void clear();
    // Sets the error code and empties the text.
    void fail(int code);
    // Appends the note and marks the capture truncated.
    void markTruncated();
};

// Starts a capture on the calling thread (a running one is discarded): from now on FFmpeg output
// of this thread at AV_LOG_INFO and below goes into the capture, and nothing of it is logged.
void beginFfmpegLogCapture();
// Ends the capture of the calling thread and appends its text to *out. Returns code 1 without an
// active capture (nothing changes), when the capture failed or out is null; 4 when appending runs
// out of memory. The capture is reset in every case where one was active.
NrResult endFfmpegLogCapture(std::string* out);
// The capture sink of the callback.
void captureFfmpegLogLine(int level, const char* format, va_list args);

// Collapses repeated FFmpeg lines: 16 slots of recent distinct lines, filled round-robin. A line
// seen again is counted instead of logged; its count is reported as a summary at the 1000th
// repeat, or at a repeat 30 s or more after the slot was filled or last reported, or when the
// slot is taken over by another line.
class RepeatedLineFilter {
public:
    using Clock = std::int64_t (*)();  // milliseconds of a steady clock
    static constexpr std::size_t slotCount = 16;
    static constexpr std::uint64_t reportEvery = 1000;
    static constexpr std::int64_t reportAfterMs = 30000;

    struct Outcome {
        bool hasSummary = false;
        zlog::Severity summarySeverity = zlog::none;
        std::string summary;  // "<line>  [repeated <n> times]"
        bool logLine = false;
    };

    explicit RepeatedLineFilter(Clock clock = steadyMilliseconds) : clock_(clock) {}
    Outcome accept(zlog::Severity severity, const std::string& line);

    static std::int64_t steadyMilliseconds();

private:
    struct Slot {
        std::string text;
        zlog::Severity severity = zlog::none;
        std::uint64_t count = 0;
        std::int64_t lastReportMs = 0;
        bool used = false;
    };
    static std::string summaryOf(const Slot& slot);

    Clock clock_;
    std::mutex mutex_;
    std::array<Slot, slotCount> slots_{};
    unsigned next_ = 0;
};

// Passes one whole FFmpeg line through the process-wide repeat filter and logs what it lets
// through (the summary first). Lines at error severity that contain a known harmless fragment are
// logged as warnings.
void logCollapsingRepeats(zlog::Severity severity, const std::string& line);
