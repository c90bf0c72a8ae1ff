/*
 * Wraps a recursive mutex so that lock and unlock calls leave a trace line when the process's
 * minimum level lets Trace lines through.
 */
#include "Utils/cvMutex.h"

#include "Utils/cvLogging.h"

namespace {
const char kSourceFile[] = "common\\Source\\Utils\\cvMutex.cpp";

// Tested first so that the text is not built for nothing: minimum 0 passes, 1 and above do not.
bool tracingLocks() { return traceState().minimumLevel < static_cast<int>(TraceLevel::Debug); }
}  // namespace

cvMutex::cvMutex(std::string name) : name_(std::move(name)) {}

void cvMutex::lock(const std::string& caller) {
    // Written before the wait, so the line marks the request and not the moment the lock is
    // obtained.
    if (tracingLocks()) traceLog("Mutex " + name_ + " " + caller + " locked", TraceLevel::Trace, kSourceFile, "lock");
    section_.lock();
}

void cvMutex::unlock() {
    if (tracingLocks()) traceLog("Mutex " + name_ + " unlocked", TraceLevel::Trace, kSourceFile, "unlock");
    section_.unlock();
}
