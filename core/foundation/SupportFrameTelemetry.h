#pragma once
// Support frame telemetry: when debug logs are on, one JSON line per delivered frame is appended
// to an NDJSON file in the user data folder's "Telemetry" sub-folder, named after the host,
// limited in size and kept in a few generations. This writer owns the files, the common envelope
// of every line and its own event lines (session start and end, segment start, dropped events).
//
// Several host processes with the same name append to the same file: every line goes out with a
// single write() on an O_APPEND descriptor, so lines never interleave, and before the writer
// shifts the generations it locks file 0 and re-reads its size and identity, so a file that
// another process already rotated is not rotated twice.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

class SupportFrameTelemetryWriter {
public:
    static constexpr std::uint64_t defaultMaxBytes = 0x1400000;  // 20 MiB
    static constexpr std::uint64_t defaultMaxFiles = 3;
    static constexpr std::chrono::nanoseconds flushInterval{250'000'000};

    SupportFrameTelemetryWriter();
    // Ends the session ("static_destructor") under the mutex.
    ~SupportFrameTelemetryWriter();
    SupportFrameTelemetryWriter(const SupportFrameTelemetryWriter&) = delete;
    SupportFrameTelemetryWriter& operator=(const SupportFrameTelemetryWriter&) = delete;

    // The process-wide writer; its session ends at process exit.
    static SupportFrameTelemetryWriter& instance();

    // Takes the mutex: a changed folder or label ends an open session ("destination_changed")
    // and switches off; then the limits are reset and the switch set.
    void setDestination(bool on, std::string folder, std::string hostLabel);

    // The operations below expect the mutex held.
    void setEnabled(bool on);
    bool openLocked();
    bool rotateLocked();
    bool restartSegmentLocked(const char* reason);
    void writeDroppedEventsLocked();
    void closeLocked(const char* reason);
    // Adds one record line built from body (members without braces); a line that cannot be
    // written counts as dropped and is reported by the next dropped_events line.
    void writeRecordLocked(const std::string& body);

    std::string makeLine(const std::string& body) const;
    std::string makeEventBody(const char* type, const char* reason) const;
    // File n of the generations: 0 is the newest ("<label> Frame Telemetry.ndjson").
    std::filesystem::path filePath(std::uint64_t n) const;
    bool isOpen() const { return fd >= 0; }

    std::mutex mutex;
    std::atomic<bool> enabled{false};  // also read without the mutex as a quick test
    int fd = -1;                       // file 0, opened for appending
    std::string folder;
    std::string hostLabel;
    std::string sessionId;
    std::chrono::steady_clock::time_point sessionStart;
    std::chrono::steady_clock::time_point lastFlush;
    std::uint64_t maxBytes = defaultMaxBytes;
    std::uint64_t maxFiles = defaultMaxFiles;
    std::uint64_t bytesWritten = 0;
    std::uint64_t droppedEvents = 0;

private:
    bool openFileZeroLocked();
    bool writeLineLocked(const std::string& line);
    bool needsRotationLocked(std::uint64_t lineLength);
    bool reattachLocked();
    void closeFileLocked();
    void recheckFileZeroLocked();

    bool shutDown_ = false;
    friend void endSupportFrameTelemetryAtExit(SupportFrameTelemetryWriter& writer);
};

// JSON string escaping of the telemetry lines (without the quotation marks).
std::string appendJsonEscapedTelemetry(std::string text);

// The user data folder's "Telemetry" sub-folder (created), empty when unavailable.
std::string supportTelemetryFolder();

// Sets the process-wide writer's destination and switch.
void configureSupportFrameTelemetry(bool enabled, std::string folder, std::string hostLabel);

// Ends the process-wide writer's session ("imShutdown") and switches it off.
void shutdownSupportFrameTelemetry();

// Ends the session at process exit ("static_destructor"); the writer stays off afterwards.
void endSupportFrameTelemetryAtExit(SupportFrameTelemetryWriter& writer);
