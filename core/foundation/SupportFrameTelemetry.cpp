/*
 * Appends one JSON line per record to a size-limited file and shifts full files through numbered
 * generations. A record enters through writeRecordLocked, which opens the file if needed, reports
 * earlier losses, makes room and passes the finished line to writeLineLocked. Near the limit,
 * needsRotationLocked decides under a file lock whether the generations move, and
 * restartSegmentLocked moves them and starts the new file. The mutex guards the descriptor, the
 * byte count and the drop counter; setEnabled and the Locked methods rely on the caller holding
 * it.
 */
#include "foundation/SupportFrameTelemetry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <locale>
#include <sstream>
#include <system_error>

#include "Utils/UserDataFolders.h"
#include "foundation/Logger.h"
#include "foundation/UnixClock.h"

namespace {

int openForAppend(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// True when the descriptor still names the file at path (no other process moved it away).
bool descriptorIsPath(int fd, const std::filesystem::path& path, struct stat& fdStat) {
    struct stat pathStat {};
    if (::fstat(fd, &fdStat) != 0) return false;
    if (::stat(path.c_str(), &pathStat) != 0) return false;
    return fdStat.st_dev == pathStat.st_dev && fdStat.st_ino == pathStat.st_ino;
}

void lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::string appendJsonEscapedTelemetry(std::string text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

SupportFrameTelemetryWriter::SupportFrameTelemetryWriter()
    : sessionStart(std::chrono::steady_clock::now()), lastFlush(sessionStart) {}

SupportFrameTelemetryWriter::~SupportFrameTelemetryWriter() {
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked("static_destructor");
    enabled = false;
}

SupportFrameTelemetryWriter& SupportFrameTelemetryWriter::instance() {
    // Never destroyed: host threads may still deliver frames while exit-time destructors run.
    // The ender below ends the session at exit instead, under the mutex.
    static SupportFrameTelemetryWriter* writer = new SupportFrameTelemetryWriter();
    struct Ender {
        ~Ender() { endSupportFrameTelemetryAtExit(*writer); }
    };
    static Ender ender;
    return *writer;
}

void endSupportFrameTelemetryAtExit(SupportFrameTelemetryWriter& writer) {
    std::lock_guard<std::mutex> lock(writer.mutex);
    writer.closeLocked("static_destructor");
    writer.enabled = false;
    writer.shutDown_ = true;
}

// Separators in the label become underscores so that it stays one file name: label "A/B" gives
// "A_B Frame Telemetry.ndjson" for n = 0 and "A_B Frame Telemetry.2.ndjson" for n = 2.
std::filesystem::path SupportFrameTelemetryWriter::filePath(std::uint64_t n) const {
    std::string label = hostLabel;
    for (char& c : label) {
        if (c == '/' || c == ':' || c == '\\') c = '_';
    }
    if (label.empty()) label = "Unknown";
    std::string name = label + " Frame Telemetry";
    if (n > 0) {
        name += '.';
        name += std::to_string(n);
    }
    name += ".ndjson";
    return std::filesystem::path(folder) / name;
}

// body must already be valid JSON members, since it goes in unescaped after the common fields. The
// closing newline is part of the returned string, so a record and its line end leave in the same
// write.
std::string SupportFrameTelemetryWriter::makeLine(const std::string& body) const {
    const auto elapsed = std::chrono::steady_clock::now() - sessionStart;
    std::ostringstream line;
    // A host may install a global locale with decimal commas or digit grouping, which would break
    // the JSON numbers.
    line.imbue(std::locale::classic());
    line << "{\"schema_version\":1,\"time_unix_ms\":" << nowUnixMs() << ",\"session_elapsed_ms\":"
         << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000.0 << ",\"session_id\":\""
         << appendJsonEscapedTelemetry(sessionId) << '"';
    if (!body.empty()) line << ',' << body;
    line << "}\n";
    return line.str();
}

std::string SupportFrameTelemetryWriter::makeEventBody(const char* type, const char* reason) const {
    std::string body = "\"source\":\"zelkor\",\"type\":\"";
    body += type;
    body += "\",\"host\":\"";
    body += appendJsonEscapedTelemetry(hostLabel);
    body += "\",\"reason\":\"";
    body += appendJsonEscapedTelemetry(reason ? reason : "unknown");
    body += '"';
    return body;
}

void SupportFrameTelemetryWriter::setDestination(bool on, std::string newFolder, std::string newHostLabel) {
    std::lock_guard<std::mutex> lock(mutex);
    if (newFolder != folder || newHostLabel != hostLabel) {
        // Closing comes before the new values are stored, because the session_end line and any
        // rotation still use the old folder and label. With the same destination and the switch
        // already on, setEnabled returns early and the running session goes on.
        if (isOpen()) closeLocked("destination_changed");
        enabled = false;
    }
    folder = std::move(newFolder);
    hostLabel = std::move(newHostLabel);
    maxBytes = defaultMaxBytes;
    maxFiles = defaultMaxFiles;
    setEnabled(on);
}

// Switching on sets a new session id and start time before openLocked writes them into the
// session_start line. A failed open switches off again, so records are then ignored, not counted
// as dropped, until telemetry is switched on anew.
void SupportFrameTelemetryWriter::setEnabled(bool on) {
    if (!on) {
        if (enabled) closeLocked("disabled");
        enabled = false;
        return;
    }
    if (enabled || shutDown_) return;
    sessionStart = lastFlush = std::chrono::steady_clock::now();
    sessionId = std::to_string(nowUnixMs());
    enabled = true;
    if (!openLocked()) enabled = false;
}

bool SupportFrameTelemetryWriter::openFileZeroLocked() {
    fd = openForAppend(filePath(0));
    if (fd < 0) {
        ZEL_LOG_WARN("[TELEMETRY] failed to open support frame telemetry file='{}'", filePath(0).string());
        return false;
    }
    return true;
}

void SupportFrameTelemetryWriter::closeFileLocked() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool SupportFrameTelemetryWriter::writeLineLocked(const std::string& line) {
    if (fd < 0) return false;
    // One write per line: with O_APPEND the kernel places the whole line at the end of the file,
    // so lines of other processes never land inside it.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) return false;
    bytesWritten += line.size();
    return true;
}

bool SupportFrameTelemetryWriter::reattachLocked() {
    closeFileLocked();
    if (!openFileZeroLocked()) return false;
    struct stat st {};
    bytesWritten = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

bool SupportFrameTelemetryWriter::needsRotationLocked(std::uint64_t lineLength) {
    // Another process may have rotated the files already, or appended its own lines: look at the
    // file itself before shifting generations. On true, file 0 stays locked until the rotation
    // has put the new file 0 in place (closing the descriptor releases the lock).
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (fd < 0 && !reattachLocked()) return true;
        lockExclusive(fd);
        struct stat st {};
        // While this process waited for the lock, the previous holder may have renamed the file.
        // The lock is then on an old generation, so the current file 0 is opened and the check
        // repeated.
        if (!descriptorIsPath(fd, filePath(0), st)) {
            if (!reattachLocked()) return true;
            continue;
        }
        bytesWritten = static_cast<std::uint64_t>(st.st_size);
        // A line that fills the file exactly still fits. With a limit of 1000, 900 bytes present
        // and a 100-byte line give 1000 and no rotation; a 101-byte line rotates.
        if (bytesWritten + lineLength <= maxBytes) {
            ::flock(fd, LOCK_UN);
            return false;
        }
        return true;
    }
    return true;
}

void SupportFrameTelemetryWriter::recheckFileZeroLocked() {
    if (fd < 0) return;
    struct stat st {};
    if (!descriptorIsPath(fd, filePath(0), st)) reattachLocked();
}

// Also runs from writeRecordLocked after an earlier failure closed the file, so one session id can
// have several session_start lines. The size that counts is the one needsRotationLocked reads from
// the file, not the 0 set before it.
bool SupportFrameTelemetryWriter::openLocked() {
    if (isOpen()) return true;
    if (folder.empty() || hostLabel.empty()) return false;
    try {
        std::filesystem::create_directories(std::filesystem::path(folder));
        if (!openFileZeroLocked()) return false;
        const std::string line = makeLine(makeEventBody("session_start", "enabled"));
        bytesWritten = 0;
        if (needsRotationLocked(line.size())) {
            // Taking the descriptor out of fd keeps rotateLocked from closing it, which would
            // release the lock before the new file 0 is in place.
            const int locked = fd;
            fd = -1;
            const bool rotated = rotateLocked();
            const bool reopened = rotated && openFileZeroLocked();
            bool good = false;
            if (reopened) {
                bytesWritten = 0;
                good = writeLineLocked(line);
            }
            if (locked >= 0) ::close(locked);
            if (!good) closeFileLocked();
            return good;
        }
        if (!writeLineLocked(line)) {
            closeFileLocked();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        ZEL_LOG_WARN("[TELEMETRY] failed to open support frame telemetry: {}", e.what());
        closeFileLocked();
        return false;
    }
}

// Moves from the oldest down so that no rename lands on a file still needed: with maxFiles 3, file
// 2 is removed, 1 becomes 2 and 0 becomes 1. File 0 is then missing and the caller must open it.
// With maxFiles below 2, file 0 is simply removed.
bool SupportFrameTelemetryWriter::rotateLocked() {
    closeFileLocked();
    try {
        if (maxFiles < 2) {
            if (std::filesystem::exists(filePath(0))) std::filesystem::remove(filePath(0));
        } else {
            if (std::filesystem::exists(filePath(maxFiles - 1))) std::filesystem::remove(filePath(maxFiles - 1));
            for (std::uint64_t i = maxFiles - 1; i >= 1; --i) {
                const std::filesystem::path from = filePath(i - 1);
                const std::filesystem::path to = filePath(i);
                if (from != to && std::filesystem::exists(from)) std::filesystem::rename(from, to);
            }
        }
        bytesWritten = 0;
        return true;
    } catch (const std::exception& e) {
        ZEL_LOG_WARN("[TELEMETRY] failed to rotate support frame telemetry: {}", e.what());
        // The error_code overloads keep this handler from throwing. If the size is unreadable and
        // file 0 exists or may exist, the count is set to the limit, so the file is treated as
        // full.
        std::error_code ec;
        const auto size = std::filesystem::file_size(filePath(0), ec);
        if (!ec) {
            bytesWritten = static_cast<std::uint64_t>(size);
        } else {
            bytesWritten = std::filesystem::exists(filePath(0), ec) || ec ? maxBytes : 0;
        }
        return false;
    }
}

// Call it only right after needsRotationLocked returned true. On success file 0 is open and
// bytesWritten already counts the segment_start line; on failure no file is open and the next
// record tries openLocked.
bool SupportFrameTelemetryWriter::restartSegmentLocked(const char* reason) {
    // Keep the old file 0 locked until the new one holds its segment_start line, so that another
    // process waiting to rotate finds the fresh file and leaves it alone.
    const int locked = fd;
    fd = -1;
    bool good = rotateLocked() && openFileZeroLocked();
    if (good) {
        bytesWritten = 0;
        good = writeLineLocked(makeLine(makeEventBody("segment_start", reason)));
        if (!good) closeFileLocked();
    }
    if (locked >= 0) ::close(locked);
    return good;
}

// The count is taken and zeroed first, and put back wherever the line cannot be written, so a loss
// is reported by a later line instead of vanishing.
void SupportFrameTelemetryWriter::writeDroppedEventsLocked() {
    if (droppedEvents == 0) return;
    const std::uint64_t n = droppedEvents;
    droppedEvents = 0;
    const std::string line =
        makeLine("\"source\":\"zelkor\",\"type\":\"dropped_events\",\"count\":" + std::to_string(n));
    if (line.size() > maxBytes) {
        droppedEvents = n;
        return;
    }
    // The sum in memory is tested first, so the file lock is taken only near the limit.
    // needsRotationLocked may still say no when another process has already rotated, and the line
    // then goes into that newer file.
    if (bytesWritten + line.size() > maxBytes && needsRotationLocked(line.size()) &&
        !restartSegmentLocked("rotation")) {
        droppedEvents = n;
        return;
    }
    if (!writeLineLocked(line)) {
        droppedEvents = n;
        closeFileLocked();
    }
}

void SupportFrameTelemetryWriter::closeLocked(const char* reason) {
    if (!isOpen()) return;
    writeDroppedEventsLocked();
    const std::string line = makeLine(makeEventBody("session_end", reason));
    if (bytesWritten + line.size() > maxBytes && needsRotationLocked(line.size()))
        restartSegmentLocked("size_limit_on_close");
    if (isOpen()) writeLineLocked(line);
    closeFileLocked();
    bytesWritten = 0;
}

void SupportFrameTelemetryWriter::writeRecordLocked(const std::string& body) {
    if (!enabled) return;
    if (!openLocked()) {
        ++droppedEvents;
        return;
    }
    writeDroppedEventsLocked();
    const std::string line = makeLine(body);
    if (line.size() > maxBytes) {
        ++droppedEvents;
        return;
    }
    if (bytesWritten + line.size() > maxBytes && needsRotationLocked(line.size())) {
        // The new file already holds its segment_start line. With a limit of 1000, a 950-byte
        // record passes the test above, but after a 100-byte segment_start line it would reach
        // 1050 and is dropped.
        if (!restartSegmentLocked("size_limit") || bytesWritten + line.size() > maxBytes) {
            ++droppedEvents;
            return;
        }
    }
    if (!writeLineLocked(line)) {
        ++droppedEvents;
        closeFileLocked();
        return;
    }
    // Lines are written straight through; every flush interval the writer checks that file 0 is
    // still the file it holds (another process may have rotated it).
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush >= flushInterval) {
        recheckFileZeroLocked();
        lastFlush = now;
    }
}

std::string supportTelemetryFolder() {
    const std::filesystem::path folder = getAppDataFolder("Telemetry");
    return folder.empty() ? std::string() : folder.string();
}

void configureSupportFrameTelemetry(bool enabled, std::string folder, std::string hostLabel) {
    SupportFrameTelemetryWriter::instance().setDestination(enabled, std::move(folder), std::move(hostLabel));
}

// Leaves shutDown_ unset, unlike the exit path, so configureSupportFrameTelemetry can start a new
// session later in the same process.
void shutdownSupportFrameTelemetry() {
    SupportFrameTelemetryWriter& writer = SupportFrameTelemetryWriter::instance();
    std::lock_guard<std::mutex> lock(writer.mutex);
    writer.closeLocked("imShutdown");
    writer.enabled = false;
}
