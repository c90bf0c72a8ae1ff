/*
 * Asks the system afresh each time; the processor number can change right after the call.
 */
#include "platform/ThreadInfo.h"

#include <sched.h>
#include <unistd.h>

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

int currentProcessorNumber() { return ::sched_getcpu(); }
