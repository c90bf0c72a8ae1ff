#pragma once
// cvLogging: the common utilities' own trace log, separate from the process logger. One
// pipe-separated line per call to a trace file and to the debugger output, filtered by a
// process-wide minimum level. In this system it is present but silent: the minimum level stays at
// Desactivated and both sinks stay off, so every trace call costs one comparison. Callers test
// traceLevelEnabled() before they build a trace text.
#include <cstdint>
#include <mutex>
#include <string>

#include "Utils/OperationResult.h"

enum class TraceLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Err = 4, Desactivated = 5 };

// The trace log's lock: serialises the trace file's open, write and close. Locking is skipped
// when skipLocking is set. The desktop program's log export holds it while it packs the logs.
class TraceMutex {
public:
    void lock() {
        if (!skipLocking) mutex_.lock();
    }
    void unlock() {
        if (!skipLocking) mutex_.unlock();
    }
    bool skipLocking = false;

private:
    std::mutex mutex_;
};

// The trace state of one program; the process's own one keeps its start values.
struct TraceState {
    int minimumLevel = static_cast<int>(TraceLevel::Desactivated);
    std::int64_t startTimeNs = 0;  // steady clock
    bool fileSinkOn = false;
    bool fileSinkBlocked = false;
    bool debuggerSinkOn = false;
    std::string traceFilePath;     // UTF-8
    TraceMutex mutex;
};

const TraceState& traceState();
TraceMutex& traceLogMutex();

// True when a line of this level passes the process's minimum level.
bool traceLevelEnabled(TraceLevel level);

// One trace line: elapsed|LEVEL|thread|~processor|file| function|message, ending with "\n".
// The file field is the source path's base name between the last '\' and the last '.', padded
// to 15 bytes or cut to 15 code points. A level outside 0 to 5 gives an empty line.
std::string formatTraceLine(std::int64_t elapsedMicroseconds, int level, std::uint32_t threadId, int processor,
                            const std::string& sourceFile, const std::string& function, const std::string& message);

// Writes one line through the given state's sinks when the level passes its minimum.
void traceLogTo(TraceState& state, const std::string& message, TraceLevel level, const std::string& sourceFile,
                const std::string& function);

void traceLog(const std::string& message, TraceLevel level, const std::string& sourceFile, const std::string& function);
// traceLog at level Err.
void traceLogError(const std::string& message, const std::string& sourceFile, const std::string& function);

// The logs folder of the user-home road (CommonAppInfo's logs sub-folder name, "Logs" by
// default), created when missing and kept after the first success.
OperationResult getLogFolder(std::string& out);
// The user-home folder's "Final_Zip_To_Send", created when missing.
OperationResult getFinalLogFolder(std::string& out);
