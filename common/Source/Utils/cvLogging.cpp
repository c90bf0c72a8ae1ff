/*
 * Turns trace calls into pipe-separated lines for a file and the debugger output, and finds or
 * creates two log folders. A call passes the level filter, is formatted on the calling thread, and
 * then goes to whichever sinks its TraceState has switched on. The process's state and the
 * logs-folder cache are built on first use and have separate locks. The folder functions trace
 * through the same log, so getLogFolder may take the trace lock while it holds the cache lock, and
 * that order must be kept.
 */
#include "Utils/cvLogging.h"

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>

#include "Utils/CommonAppInfo.h"
#include "Utils/FileOperations.h"
#include "Utils/StringBuilders.h"
#include "Utils/UserDataFolders.h"
#include "Utils/Utf8Text.h"
#include "platform/DebugOutput.h"
#include "platform/ThreadInfo.h"

namespace {

constexpr std::array<const char*, 6> kLevelNames = {"TRACE", "DEBUG", "INFO", "WARN", "ERR", "DESACTIVATED"};
constexpr std::size_t kFileFieldWidth = 15;
constexpr std::int64_t kThreadFieldWidth = 5;
const char kSourceFile[] = "common\\Source\\Utils\\cvLogging.cpp";

TraceState& processTraceState() {
    // Never destroyed, like every process-wide object that other threads reach.
    static TraceState& state = *new TraceState;
    return state;
}

// An empty folder string means that no lookup has succeeded yet. The mutex also makes callers that
// arrive together wait for one lookup.
struct LogsFolderCache {
    std::mutex mutex;
    std::string folder;
};

LogsFolderCache& logsFolderCache() {
    static LogsFolderCache& cache = *new LogsFolderCache;  // never destroyed
    return cache;
}

// Pads to five places and never cuts: 42 gets three spaces, while 123456 stays whole and widens
// the line.
std::string threadField(std::uint32_t threadId) {
    std::string field = std::to_string(threadId);
    const std::int64_t length = utf8Length(field);
    if (length < kThreadFieldWidth) field.append(static_cast<std::size_t>(kThreadFieldWidth - length), ' ');
    return field;
}

// Keeps two places for the number: 3 gives "~3 " and 12 gives "~12".
std::string processorField(int processor) {
    std::string field(1, '~');
    field += std::to_string(processor);
    if (processor < 10) field += ' ';
    return field;
}

// The base name between the last '\' and the last '.'; the count wraps to "up to the end" when
// there is no '.' after the last '\'.
std::string fileField(const std::string& sourceFile) {
    const std::int64_t lastSeparator = utf8FindLast(sourceFile, "\\");
    const std::int64_t lastDot = utf8FindLast(sourceFile, ".");
    // For this file's own path the last '\' is at 19 and the last '.' at 29, so 9 code points are
    // taken from 20 on: "cvLogging", then padded with 6 spaces. Without a '\' the index is -1 and
    // the start becomes 0.
    std::string field = utf8Substr(sourceFile, static_cast<std::uint64_t>(lastSeparator + 1),
                                   static_cast<std::uint64_t>(lastDot - lastSeparator - 1));
    if (field.size() <= kFileFieldWidth) return field.append(kFileFieldWidth - field.size(), ' ');
    return utf8Substr(field, 0, kFileFieldWidth);
}

// With a start time of 0 this is the steady clock's own reading. The division drops the remainder:
// 1999 ns gives 1.
std::int64_t elapsedMicroseconds(std::int64_t startTimeNs) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    return (now - startTimeNs) / 1000;
}

void appendToTraceFile(TraceState& state, const std::string& line) {
    std::lock_guard lock(state.mutex);
    std::ofstream file;
    openOutputFileStream(file, state.traceFilePath, std::ios::out | std::ios::app);
    file << line;
    file.close();  // a failed write or close loses the line silently
}

// The minimum itself passes: with 3, Warn and Err are written and Info is not.
bool enabledFor(const TraceState& state, TraceLevel level) { return static_cast<int>(level) >= state.minimumLevel; }

}  // namespace

const TraceState& traceState() { return processTraceState(); }

TraceMutex& traceLogMutex() { return processTraceState().mutex; }

bool traceLevelEnabled(TraceLevel level) { return enabledFor(processTraceState(), level); }

std::string formatTraceLine(std::int64_t elapsed, int level, std::uint32_t threadId, int processor,
                            const std::string& sourceFile, const std::string& function, const std::string& message) {
    // Guards the index into kLevelNames; traceLogTo takes the empty result as nothing to write.
    if (level < 0 || level >= static_cast<int>(kLevelNames.size())) return {};
    std::string line = std::to_string(elapsed);
    line += '|';
    line += kLevelNames[static_cast<std::size_t>(level)];
    // For example 1500 microseconds, level 2, thread 42 and processor 3 start the line as
    // "1500|INFO|42   |~3 |", before the file field.
    line += '|' + threadField(threadId) + '|' + processorField(processor) + '|' + fileField(sourceFile) + "| ";
    line += cutAtNul(function) + '|' + cutAtNul(message) + '\n';
    return line;
}

void traceLogTo(TraceState& state, const std::string& message, TraceLevel level, const std::string& sourceFile,
                const std::string& function) {
    if (!enabledFor(state, level)) return;
    const std::string line = formatTraceLine(elapsedMicroseconds(state.startTimeNs), static_cast<int>(level),
                                             currentThreadId(), currentProcessorNumber(), sourceFile, function,
                                             message);
    if (line.empty()) return;
    // The file sink needs its switch on and its block off; the debugger sink is independent and
    // runs outside the trace lock.
    if (state.fileSinkOn && !state.fileSinkBlocked) appendToTraceFile(state, line);
    if (state.debuggerSinkOn) outputDebugString(line);
}

void traceLog(const std::string& message, TraceLevel level, const std::string& sourceFile, const std::string& function) {
    traceLogTo(processTraceState(), message, level, sourceFile, function);
}

void traceLogError(const std::string& message, const std::string& sourceFile, const std::string& function) {
    traceLog(message, TraceLevel::Err, sourceFile, function);
}

OperationResult getLogFolder(std::string& out) {
    LogsFolderCache& cache = logsFolderCache();
    std::lock_guard lock(cache.mutex);
    if (!cache.folder.empty()) {
        out = cache.folder;
        return {};
    }
    if (traceLevelEnabled(TraceLevel::Info)) traceLog("Log folder not set yet", TraceLevel::Info, kSourceFile, "getLogFolder");
    std::string folder;
    const OperationResult result = getUserLogsFolder(folder, commonAppInfo().logsSubFolderName);
    // A failure is not cached, so the next call looks the folder up again.
    if (result.failed) {
        if (traceLevelEnabled(TraceLevel::Err)) traceLog(operationMessage(result), TraceLevel::Err, kSourceFile, "getLogFolder");
        out.clear();
        return result;
    }
    if (traceLevelEnabled(TraceLevel::Info)) traceLog("Log folder exists now", TraceLevel::Info, kSourceFile, "getLogFolder");
    cache.folder = folder;
    out = cache.folder;
    return {};
}

OperationResult getFinalLogFolder(std::string& out) {
    std::string home;
    const OperationResult result = getUserHomeFolder(home);
    if (result.failed) {
        out.clear();
        if (traceLevelEnabled(TraceLevel::Err)) {
            traceLog("Final log folder (cache folder) neither found nor created : " + operationMessage(result),
                     TraceLevel::Err, kSourceFile, "getFinalLogFolder");
        }
        return result;
    }
    out = home + "\\" + "Final_Zip_To_Send";
    // Nothing is cached here, so a folder deleted between two calls is created again.
    if (pathExists(out)) return {};
    const OperationResult created = createDirectory(out);
    if (created.failed && traceLevelEnabled(TraceLevel::Err)) {
        traceLog("Impossible to create Final Log Zip Folder : " + operationMessage(created), TraceLevel::Err,
                 kSourceFile, "getFinalLogFolder");
    }
    // The path stays in out even when the creation failed, so callers must go by the result.
    return created;
}
