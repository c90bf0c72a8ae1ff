#pragma once
// Stand-ins for GetCurrentThreadId and GetCurrentProcessorNumber.
#include <cstdint>

std::uint32_t currentThreadId();     // gettid()
int currentProcessorNumber();        // sched_getcpu(); -1 when unknown
